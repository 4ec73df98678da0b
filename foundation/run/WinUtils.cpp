/*
 * Answers two text questions for the dialogs and turns requests to end, suspend or lock the
 * session into systemctl and loginctl commands. A call that ends the session passes the prompt,
 * then the privilege, then runs one command, whose exit code becomes the result and the thread's
 * error text. A No at the prompt returns before that, so the error text of an earlier call stays.
 */
#include "foundation/run/WinUtils.h"

#include "foundation/run/DialogService.h"
#include "foundation/system/WinApiUtils.h"
#include "platform/SessionCommand.h"

#include <QStringList>

namespace kv {

int CountTextLines(const QString &Text)
{
    // Empty text counts as 1 and "a\r\nb" as 2; a lone line feed adds nothing.
    return 1 + int(Text.count(QStringLiteral("\r\n")));
}

int FindFilterIndex(const QString &Filter, const QString &Ext)
{
    const QStringList parts = Filter.split(QLatin1Char('|'));
    int pairs = 0;
    // "Text|*.txt|All|*.*" gives two pairs: ".TXT" returns 1, ".doc" matches neither and returns
    // 2. A last part without a partner is ignored.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        // A closing "||" splits into two blank parts, which end the list without being counted.
        if (parts.at(i).isEmpty() && parts.at(i + 1).isEmpty())
            break;
        ++pairs;
        if (parts.at(i + 1).contains(Ext, Qt::CaseInsensitive))
            return pairs;
    }
    return pairs;
}

namespace {

bool confirmed(const QString &prompt)
{
    if (prompt.isEmpty())
        return true;
    return MessageDlgWithTitle(QString(), prompt, mtConfirmation, mbYes | mbNo, DefaultPos, 0, dmActiveForm) == mrYes; // only an explicit Yes ends the session
}

// Kept per thread, so a caller must ask for the error in the thread that made the call.
thread_local QString lastSessionCommandError;

// Runs one session command; a failure is kept for LastSessionCommandError.
bool runSessionCommand(const QString &program, const QStringList &arguments)
{
    const int code = sys::sessionCommandRunner().run(program, arguments);
    // Joined for the message only; the runner gets the program and its arguments separately.
    const QString command = (QStringList{program} + arguments).join(QLatin1Char(' '));
    if (code == 0)
        lastSessionCommandError.clear();
    else if (code < 0)
        lastSessionCommandError = QStringLiteral("\"%1\" could not be started.").arg(command);
    else
        lastSessionCommandError = QStringLiteral("\"%1\" ended with exit code %2.").arg(command).arg(code);
    return code == 0;
}

} // namespace

bool EnableShutdownPrivilege()
{
    return SetPrivilege(QStringLiteral("SeShutdownPrivilege"), true);
}

bool ExitWindowsWithPrompt(const QString &Prompt, unsigned Flags, unsigned Reason)
{
    Q_UNUSED(Reason);
    if (!confirmed(Prompt) || !EnableShutdownPrivilege())
        return false;
    // Tested first, so EWX_REBOOT combined with EWX_SHUTDOWN (0x3) restarts.
    if (Flags & EWX_REBOOT)
        return runSessionCommand(QStringLiteral("systemctl"), {QStringLiteral("reboot")});
    if (Flags & (EWX_SHUTDOWN | EWX_POWEROFF))
        return runSessionCommand(QStringLiteral("systemctl"), {QStringLiteral("poweroff")});
    // EWX_LOGOFF is 0 and can't be tested as a bit: log off is what remains when no restart or
    // power-off flag is set, also for EWX_FORCE alone.
    const QString session = qEnvironmentVariable("XDG_SESSION_ID");
    if (!session.isEmpty())
        return runSessionCommand(QStringLiteral("loginctl"), {QStringLiteral("terminate-session"), session});
    return runSessionCommand(QStringLiteral("loginctl"), {QStringLiteral("terminate-user"), GetCurrentUserName()});
}

bool ShutdownWithPrompt(const QString &Prompt, bool Reboot, unsigned Reason)
{
    Q_UNUSED(Reason);
    if (!confirmed(Prompt) || !EnableShutdownPrivilege())
        return false;
    return runSessionCommand(QStringLiteral("systemctl"), {Reboot ? QStringLiteral("reboot") : QStringLiteral("poweroff")});
}

bool SuspendComputer(bool Hibernate)
{
    if (!EnableShutdownPrivilege())
        return false;
    // Not forced, wake events kept.
    if (CallSetSuspendState(Hibernate, false, false)) {
        lastSessionCommandError.clear();
        return true;
    }
    // Only a bool comes back here, so the text can't name an exit code as runSessionCommand does.
    lastSessionCommandError = QStringLiteral("\"systemctl %1\" failed.").arg(Hibernate ? u"hibernate" : u"suspend");
    return false;
}

bool LockWorkStation()
{
    QStringList arguments{QStringLiteral("lock-session")};
    const QString session = qEnvironmentVariable("XDG_SESSION_ID");
    // Without an id, loginctl locks the session of its caller.
    if (!session.isEmpty())
        arguments << session;
    return runSessionCommand(QStringLiteral("loginctl"), arguments);
}

QString LastSessionCommandError()
{
    return lastSessionCommandError;
}

} // namespace kv
