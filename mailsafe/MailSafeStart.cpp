/*
 * Carries a KvMailSafe start from the raw command line to an initialised TMailSafe, and does the
 * whole run when there is no window. Both main functions filter their arguments with
 * ProgramArguments and answer IsUsageRequest with the MailSafeUsage text before any application
 * object exists. RunWithoutWindow then builds a TMailSafe, passes it through StartMailSafe and
 * only afterwards reports the move note or starts the backup.
 */
#include "mailsafe/MailSafeStart.h"

#include "foundation/program/CompanionRoutines.h"
#include "foundation/program/KvUtils.h"
#include "foundation/system/InitProg.h"
#include "taskeditor/model/MailClient.h"

#include <QDir>

namespace kv {

// The match is exact and case-sensitive: "kvmailsafe -platform offscreen -force" gives just
// "-force". A "-platform" at the very end has no value to skip; the extra increment then simply
// ends the loop.
QStringList ProgramArguments(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("-platform") || arg == QLatin1String("--platform")) {
            ++i;   // its value goes with it
            continue;
        }
        args.append(arg);
    }
    return args;
}

bool IsUsageRequest(const QStringList &Args)
{
    // Only a whole argument counts, in either case: "-HELP" asks for the text, "-hel" does not.
    for (const QString &arg : Args) {
        for (const char *ask : {"-h", "-?", "/?", "-help", "--help"}) {
            if (arg.compare(QLatin1String(ask), Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    return false;
}

QString MailSafeUsage()
{
    // Option names and exit codes are repeated here by hand, so a change to either needs the same
    // change in this text.
    return QStringLiteral(
        "Usage: kvmailsafe [profile] [options]\n"
        "Backs up and restores the mail client's profiles (~/.thunderbird, or the Snap or Flatpak package's) through kelvex.\n"
        "Without \"-force\" the window opens (a display is needed).\n"
        "\n"
        "Options (\"-\" or \"/\", abbreviations accepted):\n"
        "  -force                 back the profile (else the default profile) up unattended: no\n"
        "                         window, no display needed; messages go to standard error and\n"
        "                         the system log\n"
        "  -ini:FILE|FOLDER       own settings file\n"
        "  -taskdir:FOLDER        task folder\n"
        "  -backupdir:FOLDER      backup directory of an unattended run\n"
        "  -logmode:N             log mode of an unattended run\n"
        "  -logdir:FOLDER         log folder of the runs\n"
        "  -dark                  dark style\n"
        "  -exclude:MASK,...      more folders to leave out\n"
        "  -end:shutdown|lockdown|logoff|restart|poweroff   after an unattended run\n"
        "  -suspend:standby|hibernate                       after an unattended run\n"
        "  -wait:SECONDS          status display time of kelvex\n"
        "  -prompt:wait|delay|quiet|error|silent            status window of kelvex\n"
        "  -h, -?, --help         this text\n"
        "\n"
        "Exit codes of \"-force\": 0 success; 1 the backup could not start (no profile, no\n"
        "kelvex, no backup directory, task not written); 2 to 6 kelvex's own codes (2 destination\n"
        "not found, 3 source folder not found, 4 errors during the backup, 5 aborted, 6 invalid\n"
        "task); 5 also when SIGTERM, SIGINT or SIGHUP stopped it (kelvex is stopped with it) or a\n"
        "signal ended kelvex.\n"
        "The window ends on SIGTERM, SIGINT or SIGHUP in every state: with 5 when it stopped a\n"
        "running kelvex (waited for), else with 0.\n");
}

void StartMailSafe(TMailSafe &ASafe)
{
    QString title, date;
    InitProgVersion(QStringLiteral("KvMailSafe"), QStringLiteral(" - Vers. 4.8"), QString(), 3, title, date);
    QString appData, documents, programFiles;
    GetUserDirs(appData, documents, programFiles);
    const QString settingsDir = ReadRegIniPath(appData);
    // Creates missing parent folders too and accepts an existing one, so that Init gets a folder
    // that is already there on a first start.
    QDir().mkpath(settingsDir);
    ASafe.Init(settingsDir, documents, MailClientAppFolder(), FindMainProgram());
    ASafe.ProgVersDate = date;
}

int RunWithoutWindow(const TMailSafeCommandLine &CmdLine)
{
    // Only the process hook is set. The folder and profile choosers that the window program adds
    // stay unset, as a run without a window has nobody to ask.
    TMailSafeHooks hooks;
    hooks.RunProcess = StartAndWait;
    TMailSafe safe(CmdLine, hooks);
    StartMailSafe(safe);
    safe.ReportMoveNote();
    // After the start-up: a move that a stop interrupts there is finished or rolled back by the
    // next start.
    if (CmdLine.Force) {
        InstallStopSignals();
        return safe.CheckForce();
    }
    // Reached only without "-force"; the 1 is the same code as for a backup that could not start.
    safe.ShowError(QStringLiteral("No display: the window cannot open; \"-force\" backs the profile up unattended."));
    return 1;
}

} // namespace kv
