#include "shell/SessionActions.h"

#include "foundation/WinApiUtils.h"
#include "platform/SessionCommand.h"

#include <QStringList>

namespace kv {

namespace {

// Runs one session command; on failure Error names the command and its exit code.
bool runCommand(const QString &Program, const QStringList &Arguments, const QString &Heading, QString *Error)
{
    const int code = sys::sessionCommandRunner().run(Program, Arguments);
    if (code == 0)
        return true;
    if (Error) {
        const QString command = Program + QLatin1Char(' ') + Arguments.join(QLatin1Char(' '));
        *Error = Heading + QStringLiteral("\r\n")
                 + (code < 0 ? QStringLiteral("\"%1\" could not be started.").arg(command)
                             : QStringLiteral("\"%1\" ended with exit code %2.").arg(command).arg(code));
    }
    return false;
}

QStringList sessionArguments(const QString &Verb, const QString &UserVerb)
{
    const QString session = qEnvironmentVariable("XDG_SESSION_ID");
    if (!session.isEmpty())
        return {Verb, session};
    return {UserVerb, GetCurrentUserName()};
}

} // namespace

bool ShutdownSystem(TDownMode Mode, QString *Error)
{
    const QString heading = QStringLiteral("Error on shutting down or logging off!");
    switch (Mode) {
    case dmNone:
        // The Windows call for "no action" logged the user off; nothing is the only sound meaning.
        return true;
    case dmIdleOff:
        // Only when nobody else is logged on; an unknown count (-1) prevents it too.
        if (GetLogonSessionCount() != 0)
            return true;
        [[fallthrough]];
    case dmShutdown:
    case dmPowerOff:
    case dmHybrid:
        return runCommand(QStringLiteral("systemctl"), {QStringLiteral("poweroff")}, heading, Error);
    case dmRestart:
        return runCommand(QStringLiteral("systemctl"), {QStringLiteral("reboot")}, heading, Error);
    case dmLogOff:
        return runCommand(QStringLiteral("loginctl"),
                          sessionArguments(QStringLiteral("terminate-session"), QStringLiteral("terminate-user")),
                          heading, Error);
    }
    return true;
}

bool SuspendSystem(TSuspendMode Mode, QString *Error)
{
    if (Mode == smNone)
        return true;
    const bool hibernate = Mode == smHibernate;
    if (CallSetSuspendState(hibernate, false, false))
        return true;
    if (Error)
        *Error = QStringLiteral("Error on suspending system!\r\n\"systemctl %1\" failed.")
                     .arg(hibernate ? QStringLiteral("hibernate") : QStringLiteral("suspend"));
    return false;
}

bool LockWorkstation()
{
    const QString session = qEnvironmentVariable("XDG_SESSION_ID");
    QStringList arguments{QStringLiteral("lock-session")};
    if (!session.isEmpty())
        arguments << session;
    return sys::sessionCommandRunner().run(QStringLiteral("loginctl"), arguments) == 0;
}

} // namespace kv
