#include "platform/LogonProcess.h"

#include "platform/WinErrors.h"

#include <QElapsedTimer>

#include <pwd.h>
#include <unistd.h>

namespace kv::sys {
namespace {

constexpr char StartedMarker[] = "KvLogonStarted";

QStringList withoutDisplay(LogonDisplay display)
{
    if (display == LogonDisplay::Keep)
        return {};
    return {QStringLiteral("-u"), QStringLiteral("DISPLAY"),
            QStringLiteral("-u"), QStringLiteral("WAYLAND_DISPLAY"),
            QStringLiteral("-u"), QStringLiteral("XAUTHORITY")};
}

// HOME, USER and LOGNAME of the target; the caller's XDG folders would point the program at the
// wrong settings.
QStringList environmentFor(const QString &user, const QString &home, LogonDisplay display)
{
    return QStringList{QStringLiteral("env"),
                       QStringLiteral("-u"), QStringLiteral("XDG_CONFIG_HOME"),
                       QStringLiteral("-u"), QStringLiteral("XDG_DATA_HOME"),
                       QStringLiteral("-u"), QStringLiteral("XDG_CACHE_HOME"),
                       QStringLiteral("-u"), QStringLiteral("XDG_RUNTIME_DIR")}
           + withoutDisplay(display)
           + QStringList{QStringLiteral("HOME=") + home,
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

// SIGTERM as the parent death signal of what setpriv starts; runuser and the guard shell of sudo
// keep it (neither is set-user-ID when it starts), and both pass SIGTERM on to the program.
QStringList parentDeathSignal(LogonLifetime lifetime)
{
    const QString setpriv = findProgram(QStringLiteral("setpriv"));
    if (lifetime == LogonLifetime::Independent || setpriv.isEmpty())
        return {};
    return {setpriv, QStringLiteral("--pdeathsig"), QStringLiteral("TERM"), QStringLiteral("--")};
}

// sudo is set-user-ID, which clears a parent death signal: a shell of the caller's stays
// between, holds the signal and hands SIGTERM to sudo, which relays it to the program.
constexpr char SudoGuard[] = R"("$@" & p=$!
trap 'kill -TERM "$p" 2>/dev/null' TERM
while wait "$p"; r=$?; [ "$r" -gt 128 ] && kill -0 "$p" 2>/dev/null; do :; done
exit "$r")";

int startWithRunUser(ChildProcess &child, const QString &user, const QString &home, const QStringList &arguments,
                     const QString &workDir, LogonDisplay display, LogonLifetime lifetime)
{
    if (findProgram(QStringLiteral("runuser")).isEmpty())
        return ERROR_FILE_NOT_FOUND;
    ChildStartInfo info;
    info.arguments = parentDeathSignal(lifetime)
                     + QStringList{QStringLiteral("runuser"), QStringLiteral("-u"), user, QStringLiteral("--")}
                     + environmentFor(user, home, display) + arguments;
    info.workDir = workDir;
    return child.start(info);
}

// sudo resets the environment itself (HOME and the names of the target, the caller's XDG folders
// dropped); the rule names the program, so no env may stand in front of it on sudo's side.
int startWithSudo(ChildProcess &child, const QString &user, const QStringList &arguments, const QString &workDir,
                  LogonDisplay display, LogonLifetime lifetime)
{
    if (findProgram(QStringLiteral("sudo")).isEmpty())
        return ERROR_FILE_NOT_FOUND;
    const QStringList guard = parentDeathSignal(lifetime);
    ChildStartInfo info;
    if (!guard.isEmpty())
        info.arguments = guard + QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"), QLatin1String(SudoGuard),
                                             QStringLiteral("sh")};
    info.arguments += QStringList{QStringLiteral("env")} + withoutDisplay(display)
                      + QStringList{QStringLiteral("sudo"), QStringLiteral("-n"), QStringLiteral("-H"),
                                    QStringLiteral("-u"), user, QStringLiteral("--"), findProgram(arguments.first())}
                      + arguments.mid(1);
    info.workDir = workDir;
    return child.start(info);
}

// The command su hands to /bin/sh. Tied to the caller, the program runs beside a watcher that
// reads su's terminal: the read fails once the caller's side of the terminal is closed (the
// caller ended, however), and the watcher then ends the program. su itself ignores that hang-up,
// and the caller may not signal a program of another account.
QString suCommand(const QStringList &program, LogonLifetime lifetime)
{
    const QString started = QStringLiteral("printf '%s\\n' ") + QLatin1String(StartedMarker) + QStringLiteral("; ");
    if (lifetime == LogonLifetime::Independent)
        return started + QStringLiteral("exec ") + shellQuoteArguments(program);
    return started + QStringLiteral("exec 3<&0 </dev/null; ") + shellQuoteArguments(program)
           + QStringLiteral(" & p=$!; (while read -r line <&3; do :; done; kill -TERM \"$p\" 2>/dev/null) & w=$!; "
                            "exec 3<&-; wait \"$p\"; r=$?; kill \"$w\" 2>/dev/null; exit \"$r\"");
}

int startWithSu(ChildProcess &child, const QString &user, const QString &password, const QString &home,
                const QStringList &arguments, const QString &workDir, int timeoutMs, LogonDisplay display,
                LogonLifetime lifetime)
{
    if (findProgram(QStringLiteral("su")).isEmpty())
        return ERROR_FILE_NOT_FOUND;
    int master = -1;
    QString slave;
    if (!openPseudoTerminal(&master, &slave))
        return lastWinError();
    const QString command = suCommand(environmentFor(user, home, display) + arguments, lifetime);
    ChildStartInfo info;
    // The quoting is for a POSIX shell, whatever the account's login shell is.
    info.arguments = QStringList{QStringLiteral("su"), QStringLiteral("-s"), QStringLiteral("/bin/sh"), user,
                                 QStringLiteral("-c"), command};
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

bool accountExists(const QString &user)
{
    QString home;
    return lookUpUser(user, &home);
}

bool sudoAllowsWithoutPassword(const QString &user, const QString &program)
{
    if (program.isEmpty() || findProgram(QStringLiteral("sudo")).isEmpty())
        return false;
    ChildProcess probe;
    ChildStartInfo info;
    info.arguments = {QStringLiteral("sudo"), QStringLiteral("-n"), QStringLiteral("-l"), QStringLiteral("-u"), user,
                      program};
    info.output = ChildOutput::CaptureWithError;
    if (probe.start(info) != ERROR_SUCCESS)
        return false;
    if (!probe.waitForFinished(10000)) {
        probe.kill();
        return false;
    }
    return probe.exitCode() == 0 && !probe.crashed();
}

bool logonNeedsPassword(const QString &user, const QString &program)
{
    if (geteuid() == 0 && !findProgram(QStringLiteral("runuser")).isEmpty())
        return false;
    return !sudoAllowsWithoutPassword(user, program);
}

int startAsUser(ChildProcess &child, const QString &user, const QString &password, const QStringList &arguments,
                const QString &workDir, LogonMethod method, int timeoutMs, LogonDisplay display, LogonLifetime lifetime)
{
    if (arguments.isEmpty())
        return ERROR_INVALID_PARAMETER;
    QString home;
    if (!lookUpUser(user, &home))
        return ERROR_LOGON_FAILURE;
    if (method == LogonMethod::Automatic) {
        if (geteuid() == 0 && !findProgram(QStringLiteral("runuser")).isEmpty())
            method = LogonMethod::RunUser;
        else if (sudoAllowsWithoutPassword(user, findProgram(arguments.first())))
            method = LogonMethod::Sudo;
        else
            method = LogonMethod::Su;
    } else if (method == LogonMethod::Sudo && !sudoAllowsWithoutPassword(user, findProgram(arguments.first()))) {
        return ERROR_LOGON_FAILURE;
    }
    switch (method) {
    case LogonMethod::RunUser:
        return startWithRunUser(child, user, home, arguments, workDir, display, lifetime);
    case LogonMethod::Sudo:
        return startWithSudo(child, user, arguments, workDir, display, lifetime);
    default:
        return startWithSu(child, user, password, home, arguments, workDir, timeoutMs, display, lifetime);
    }
}

} // namespace kv::sys
