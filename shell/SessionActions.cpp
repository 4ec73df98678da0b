#include "shell/SessionActions.h"

#include "foundation/run/WinUtils.h"
#include "foundation/system/WinApiUtils.h"

namespace kv {

namespace {

bool sessionFailed(const QString &Heading, QString *Error)
{
    if (Error)
        *Error = Heading + QStringLiteral("\r\n") + LastSessionCommandError();
    return false;
}

} // namespace

bool ShutdownSystem(TDownMode Mode, QString *Error)
{
    // Never forced: no EWX_FORCE, so the inhibitors of other programs are honoured.
    bool done = true;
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
        done = ShutdownWithPrompt(QString(), false, 0);
        break;
    case dmRestart:
        done = ShutdownWithPrompt(QString(), true, 0);
        break;
    case dmLogOff:
        done = ExitWindowsWithPrompt(QString(), EWX_LOGOFF | EWX_FORCEIFHUNG, 0);
        break;
    }
    return done || sessionFailed(QStringLiteral("Error on shutting down or logging off!"), Error);
}

bool SuspendSystem(TSuspendMode Mode, QString *Error)
{
    if (Mode == smNone)
        return true;
    return SuspendComputer(Mode == smHibernate) || sessionFailed(QStringLiteral("Error on suspending system!"), Error);
}

} // namespace kv
