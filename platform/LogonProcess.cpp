#include "platform/LogonProcess.h"

#include "platform/WinErrors.h"

#include <QElapsedTimer>

#include <pwd.h>
#include <unistd.h>

namespace kv::sys {
namespace {

constexpr char StartedMarker[] = "KvLogonStarted";

// HOME, USER and LOGNAME of the target; the caller's XDG folders would point the program at the
// wrong settings.
QStringList environmentFor(const QString &user, const QString &home)
{
    return {QStringLiteral("env"),
            QStringLiteral("-u"), QStringLiteral("XDG_CONFIG_HOME"),
            QStringLiteral("-u"), QStringLiteral("XDG_DATA_HOME"),
            QStringLiteral("-u"), QStringLiteral("XDG_CACHE_HOME"),
            QStringLiteral("-u"), QStringLiteral("XDG_RUNTIME_DIR"),
            QStringLiteral("HOME=") + home,
            QStringLiteral("USER=") + user,
            QStringLiteral("LOGNAME=") + user};
}

bool lookUpUser(const QString &user, QString *home)
{
    const QByteArray name = user.toLocal8Bit();
    struct passwd pw {};
    struct passwd *result = nullptr;
    char buffer[4096];
    if (user.isEmpty() || getpwnam_r(name.constData(), &pw, buffer, sizeof buffer, &result) != 0 || !result)
        return false;
    *home = QString::fromLocal8Bit(pw.pw_dir);
    return true;
}

int startWithRunUser(ChildProcess &child, const QString &user, const QString &home, const QStringList &arguments,
                     const QString &workDir)
{
    if (findProgram(QStringLiteral("runuser")).isEmpty())
        return ERROR_FILE_NOT_FOUND;
    ChildStartInfo info;
    info.arguments = QStringList{QStringLiteral("runuser"), QStringLiteral("-u"), user, QStringLiteral("--")}
                     + environmentFor(user, home) + arguments;
    info.workDir = workDir;
    return child.start(info);
}

int startWithSu(ChildProcess &child, const QString &user, const QString &password, const QString &home,
                const QStringList &arguments, const QString &workDir, int timeoutMs)
{
    if (findProgram(QStringLiteral("su")).isEmpty())
        return ERROR_FILE_NOT_FOUND;
    int master = -1;
    QString slave;
    if (!openPseudoTerminal(&master, &slave))
        return lastWinError();
    const QString command = QStringLiteral("printf '%s\\n' ") + QLatin1String(StartedMarker)
                            + QStringLiteral("; exec ") + shellQuoteArguments(environmentFor(user, home) + arguments);
    ChildStartInfo info;
    info.arguments = QStringList{QStringLiteral("su"), user, QStringLiteral("-c"), command};
    info.workDir = workDir;
    info.terminal = slave;
    child.setOutputDescriptor(master);
    const int rc = child.start(info);
    if (rc != ERROR_SUCCESS)
        return rc;

    bool passwordSent = false;
    QByteArray seen;
    QElapsedTimer timer;
    timer.start();
    while (true) {
        const bool ended = child.waitForFinished(50);
        seen += child.takeOutput();
        if (seen.contains(StartedMarker))
            return ERROR_SUCCESS;
        if (ended)
            return ERROR_LOGON_FAILURE;
        if (!passwordSent && seen.toLower().contains("password")) {
            QByteArray line = password.toLocal8Bit() + '\n';
            const bool written = child.writeInput(line);
            line.fill('\0');
            if (!written) {
                child.kill();
                return ERROR_LOGON_FAILURE;
            }
            passwordSent = true;
            seen.clear();
        }
        if (timer.elapsed() > timeoutMs) {
            child.kill();
            return ERROR_TIMEOUT;
        }
    }
}

} // namespace

QString shellQuoteArguments(const QStringList &arguments)
{
    QStringList quoted;
    for (QString a : arguments)
        quoted << u'\'' + a.replace(u'\'', QStringLiteral("'\\''")) + u'\'';
    return quoted.join(u' ');
}

int startAsUser(ChildProcess &child, const QString &user, const QString &password, const QStringList &arguments,
                const QString &workDir, LogonMethod method, int timeoutMs)
{
    if (arguments.isEmpty())
        return ERROR_INVALID_PARAMETER;
    QString home;
    if (!lookUpUser(user, &home))
        return ERROR_LOGON_FAILURE;
    if (method == LogonMethod::Automatic)
        method = geteuid() == 0 && !findProgram(QStringLiteral("runuser")).isEmpty() ? LogonMethod::RunUser
                                                                                     : LogonMethod::Su;
    if (method == LogonMethod::RunUser)
        return startWithRunUser(child, user, home, arguments, workDir);
    return startWithSu(child, user, password, home, arguments, workDir, timeoutMs);
}

} // namespace kv::sys
