/*
 * Mounts and unmounts SMB shares by running gio as a child process and answering the prompts it
 * prints. Both public calls build the share's URL and hand it to one loop, which polls the output,
 * compares the last unfinished line with three known prompts and answers each at most once. The
 * outcome is a Windows error code taken from the exit code, from a password prompt left unanswered
 * or from words in gio's error text.
 */
#include "platform/ShareMount.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace kv::sys {

namespace {

constexpr int kNotSupported = 50;
constexpr int kBadNetPath = 53;
constexpr int kNetNameDeleted = 64;
constexpr int kLogonFailure = 1326;

QString shareUrl(const QString &server, const QString &share, const QString &user)
{
    QString userPart;
    if (!user.isEmpty()) {
        // A Windows account "DOMAIN\user" is written "DOMAIN;user" in an smb URL.
        QString u = user;
        u.replace(QLatin1Char('\\'), QLatin1Char(';'));
        userPart = QString::fromUtf8(QUrl::toPercentEncoding(u, ";")) + QLatin1Char('@');
    }
    return QStringLiteral("smb://") + userPart + server + QLatin1Char('/') + share;
}

ShareMountResult failure(int code, const QString &message)
{
    return ShareMountResult{code, message};
}

int codeOfGioError(const QString &text)
{
    // The first match wins, so the order of the tests matters; text without a known phrase, empty
    // text included, ends as 53.
    const QString t = text.toLower();
    if (t.contains(QLatin1String("already mounted")))
        return 0;
    // gio without the gvfs daemons: "volume doesn't implement mount".
    if (t.contains(QLatin1String("implement mount")) || t.contains(QLatin1String("not supported")))
        return kNotSupported;
    if (t.contains(QLatin1String("denied")) || t.contains(QLatin1String("password"))
        || t.contains(QLatin1String("logon")) || t.contains(QLatin1String("login"))
        || t.contains(QLatin1String("authenticat")))
        return kLogonFailure;
    if (t.contains(QLatin1String("timed out")))
        return kNetNameDeleted;
    return kBadNetPath;
}

ShareMountResult runGio(const QStringList &args, const QString &user, const QString *password, int timeoutMs)
{
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (gio.isEmpty())
        return failure(kNotSupported, QStringLiteral("Network shares cannot be mounted: the program \"gio\" "
                                                     "(package libglib2.0-bin, with gvfs) is not installed"));
    QProcess proc;
    proc.setProgram(gio);
    proc.setArguments(args);
    proc.start();
    if (!proc.waitForStarted(10000))
        return failure(kNotSupported, QStringLiteral("\"gio\" could not be started: ") + proc.errorString());

    QByteArray prompts;
    bool userAnswered = false, domainAnswered = false, passwordAnswered = false, passwordDenied = false;
    QElapsedTimer timer;
    timer.start();
    while (proc.state() != QProcess::NotRunning) {
        if (timer.elapsed() > timeoutMs) {
            proc.kill();
            proc.waitForFinished(5000);
            return failure(kNetNameDeleted, QStringLiteral("\"gio mount\" did not finish in time"));
        }
        // The short wait lets the loop notice the time limit and the end of gio even while nothing
        // is printed.
        proc.waitForReadyRead(100);
        prompts += proc.readAllStandardOutput();
        // gio prints each prompt ("User [alice]: ", "Domain [WORKGROUP]: ", "Password: ") and
        // waits for a line; an empty line takes the default in brackets.
        const qsizetype lineStart = prompts.lastIndexOf('\n') + 1;
        // A prompt has no line end, so only the text after the last newline counts. One that has
        // arrived in part, such as "Passw", fails the tests below and stays in prompts until the
        // rest comes.
        const QByteArray pending = prompts.mid(lineStart).trimmed();
        const bool askUser = pending.startsWith("User") && pending.endsWith(':');
        const bool askDomain = pending.startsWith("Domain") && pending.endsWith(':');
        const bool askPassword = pending.startsWith("Password") && pending.endsWith(':');
        if (!askUser && !askDomain && !askPassword)
            continue;
        // Without this the same prompt would match again in the next round and be taken for a
        // second question.
        prompts.clear();
        // For "DOM\ann" the user prompt gets "ann" and the domain prompt "DOM"; without a
        // backslash the user prompt gets the whole name and the domain prompt an empty line.
        const qsizetype sep = user.indexOf(QLatin1Char('\\'));
        QByteArray answer;
        if (askUser && !userAnswered) {
            answer = (sep >= 0 ? user.mid(sep + 1) : user).toUtf8();
            userAnswered = true;
        } else if (askDomain && !domainAnswered) {
            answer = sep >= 0 ? user.left(sep).toUtf8() : QByteArray();
            domainAnswered = true;
        } else if (askPassword && password && !passwordAnswered) {
            answer = password->toUtf8();
            passwordAnswered = true;
        } else {
            // No password to give, or gio asks again after a refused one: end of input makes
            // it fail instead of waiting for a user who is not there.
            passwordDenied = passwordDenied || askPassword;
            proc.closeWriteChannel();
            continue;
        }
        proc.write(answer + '\n');
        // Overwrites this copy of the answer, which may be the password, before its memory is
        // given back.
        answer.fill('\0');
    }
    if (proc.exitStatus() == QProcess::NormalExit && proc.exitCode() == 0)
        return {};
    const QString err = QString::fromLocal8Bit(proc.readAllStandardError()).trimmed();
    // A password prompt that got no answer settles the code by itself; the words of the error text
    // are searched only otherwise.
    const int code = passwordDenied ? kLogonFailure : codeOfGioError(err);
    if (code == kNotSupported)
        return failure(code, QStringLiteral("Network shares cannot be mounted: gvfs with its SMB backend is not running (")
                                 + err + QLatin1Char(')'));
    // Code 0 comes here from a gio that failed because the share was mounted already, which counts
    // as success.
    return code == 0 ? ShareMountResult{} : failure(code, err.isEmpty() ? QStringLiteral("\"gio mount\" failed") : err);
}

} // namespace

ShareMountResult mountShare(const QString &server, const QString &share, const QString &user,
                            const QString *password, int timeoutMs)
{
    return runGio({QStringLiteral("mount"), shareUrl(server, share, user)}, user, password, timeoutMs);
}

ShareMountResult unmountShare(const QString &server, const QString &share)
{
    // The URL carries no user and no password is passed, so a password prompt closes gio's input
    // at once.
    return runGio({QStringLiteral("mount"), QStringLiteral("-u"), shareUrl(server, share, QString())}, QString(), nullptr,
                  60000);
}

} // namespace kv::sys
