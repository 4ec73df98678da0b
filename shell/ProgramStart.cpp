#include "shell/ProgramStart.h"

#include "copyengine/ExtFileTools.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvUtils.h"
#include "foundation/program/Placeholders.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/system/WinApiUtils.h"
#include "foundation/system/WinExecute.h"
#include "foundation/volumes/WinDevUtils.h"
#include "platform/InstanceManager.h"
#include "shell/AutoBackupService.h"
#include "shell/BackupRunEntries.h"
#include "shell/CommandLine.h"
#include "shell/ExitCode.h"
#include "shell/IniLocation.h"
#include "shell/MainWindowService.h"
#include "shell/ProgramSettings.h"
#include "shell/RunSignals.h"
#include "shell/SessionActions.h"
#include "shell/StartDispatch.h"
#include "shell/TrayRules.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace kv {

namespace {

// A run in progress finishes first (its own scope cancelled it and its loops write its end);
// then the window service ends the program.
void stopWhenNoRun(TMainWindowService &AWindow)
{
    if (TRunSignals::RunActive()) {
        QTimer::singleShot(100, qApp, [&AWindow] { stopWhenNoRun(AWindow); });
        return;
    }
    AWindow.StopRequested();
}

// How long a second start waits for the first instance to take its request.
constexpr int HandOverTimeoutMs = 5000;

// The first argument that is neither an option nor a task-list file.
QString taskArgument(const QStringList &AArguments)
{
    for (const QString &argument : AArguments) {
        if (!argument.startsWith(u'@') && !IsOptionArgument(argument))
            return argument;
    }
    return {};
}

bool tooLongForPath(const QString &AFileName)
{
    return QFile::encodeName(QDir::cleanPath(QFileInfo(AFileName).absoluteFilePath())).size() >= PATH_MAX;
}

void printError(const QString &AText)
{
    std::fputs(qPrintable(AText + QLatin1Char('\n')), stderr);
    std::fflush(stderr);
}

QString ignoredOptionText(const QString &AArgument)
{
    // A path read as an option can be very long; the start of it is enough to recognise it.
    constexpr qsizetype shownLength = 100;
    const QString shown = AArgument.size() > shownLength ? AArgument.left(shownLength) + QStringLiteral("...") : AArgument;
    return QStringLiteral("Kelvex: warning: unknown option \"%1\" ignored").arg(shown);
}

QString versionText()
{
    return QStringLiteral("Kelvex %1").arg(QCoreApplication::applicationVersion());
}

// The task file a start without a run option would open: as named, else as a backup task.
QString firstTaskFile(const TStartOptions &AOptions)
{
    const QStringList tasks = SplitTaskList(AOptions.CmdTasks);
    if (tasks.isEmpty())
        return {};
    const QString file = CommandLineTaskFile(tasks.first(), QString());
    return QFileInfo(file).isFile() ? file : CommandLineTaskFile(tasks.first(), QStringLiteral("buj"));
}

// A start that would show the main window, an editor or the start dialog, in a program that has
// none of them: it says what the program can do instead and ends without running anything.
// Exit code 1 when no task file was found to name, else 5.
int refuseWindowStart(const TStartOptions &AOptions, TRunMessages &AMessages)
{
    const QStringList tasks = SplitTaskList(AOptions.CmdTasks);
    const QString file = firstTaskFile(AOptions);
    int exitCode = ecTaskNotFound;
    if (tasks.isEmpty()) {
        AMessages.ShowError(QStringLiteral("Nothing was run: no task was given, and without a run option this start "
                                           "would open the main window, which this version of Kelvex does not have."),
                            iaPrompt);
    } else if (!QFileInfo(file).isFile()) {
        AMessages.ShowError(QStringLiteral("File\r\n\"%1\"\r\nnot found!").arg(file), iaPrompt);
    } else {
        exitCode = ecAborted;
        AMessages.ShowError(QStringLiteral("Nothing was run: without a run option this start would open \"%1\" in a "
                                           "window, which this version of Kelvex does not have.")
                                .arg(file),
                            iaPrompt);
    }
    printError(QStringLiteral("Kelvex runs tasks from the command line: -force (back up), -restore, -verify or -clean, "
                              "followed by the task file, for example\n  kelvex -force %1\n"
                              "\"kelvex --help\" lists the options and the exit codes.")
                   .arg(file.isEmpty() ? QStringLiteral("TASK.buj") : QuoteCommandArgument(file)));
    return exitCode;
}

// The text of "--help": the run kinds, the main options, the exit codes and the program's files.
QString usageText(const QString &AIniName)
{
    const TProgramEnvironmentPtr program = ProgramEnvironment();
    QString text = QStringLiteral(
        "Usage: kelvex [OPTION]... TASK...\n"
        "Runs Kelvane backup tasks from the command line.\n"
        "\n"
        "Runs:\n"
        "  kelvex -force TASK...            back up the task files, one after the other\n"
        "  kelvex -force -parallel TASK...  back up the task files at the same time\n"
        "  kelvex -force -directory:DIR TASK  back up the folder DIR with the settings of TASK\n"
        "  kelvex -restore TASK.rsj         run a restore task\n"
        "  kelvex -verify TASK.vfj          run a verify task\n"
        "  kelvex -clean TASK.cuj           run a cleanup task\n"
        "  kelvex -showlog [LOG]            print a log (without a name: the program's log)\n"
        "  kelvex @FILE                     read the arguments from FILE, one a line\n"
        "A relative task name is looked up in the current folder, then in the task folder;\n"
        "\".buj\" is added to a backup task's name that has no extension.\n"
        "\n"
        "Main options:\n"
        "  -prompt:quiet|wait|error|silent  what the run shows and asks (quiet: nothing)\n"
        "  -mode:full|differential|incremental  the kind of backup\n"
        "  -timeslot:VALUE                  back up only files of this time slot\n"
        "  -end:shutdown|poweroff|restart|logoff|standby|hibernate  after the run\n"
        "  -erractions:MASK                 no end action after exit code 1 (mask 1), 2 (2),\n"
        "                                   3 (4), 6 (8) or 4 (16)\n"
        "  -logdir:DIR, -taskdir:DIR, -tempdir:DIR  folders of this run\n"
        "  -ini:FILE, -portable             another program settings file\n"
        "  -dark                            show the windows in the dark style\n"
        "  -h, -?, --help                   this text\n"
        "  --version                        the program's version\n"
        "Options may be shortened (-f for -force) and written with one or two dashes.\n"
        "An unknown option is ignored with a warning on standard error.\n"
        "\n"
        "Exit codes:\n"
        "  0  success\n"
        "  1  task not found\n"
        "  2  destination not found\n"
        "  3  source folder not found\n"
        "  4  errors during the backup\n"
        "  5  aborted: by the user, a stop signal or an error, or nothing run since the start\n"
        "     needs a window\n"
        "  6  invalid task\n"
        "A run that does not succeed ends with a line on standard error that says what failed,\n"
        "what its exit code means and where its log is.\n"
        "\n");
    text += QStringLiteral("Files:\n  program settings  %1\n  task folder       %2\n  logs              %3")
                .arg(AIniName, program->TaskDir, GetLogDir());
    return text;
}

} // namespace

namespace {

// One line, what cron mails or a script reads: the line breaks of a message box become blanks,
// the indented lines of a list (a restore's errors, its log) " - " parts.
QString consoleLine(const QString &AText)
{
    QString text = AText;
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    static const QRegularExpression listBreak(QStringLiteral("\\s*\\n\\s*"));
    text.replace(listBreak, QStringLiteral(" - "));
    return text;
}

} // namespace

void TConsoleMessages::ShowError(const QString &AText, TInteraction AInterAct)
{
    ShowRunOutcome(AText);
    if (AInterAct == iaQuiet || AInterAct == iaQuietError) {
        WriteEventLog(QStringLiteral("Kelvane"), EVENTLOG_ERROR_TYPE, 0, 0xC000000E, {consoleLine(AText)});
        return;
    }
    // Started from a file manager or a desktop entry, standard error is read by nobody: a window
    // program shows the error in its box as well.
    if (AInterAct != iaDelay && processMessageSinkInstalled())
        processMessageSink().showError(QString(), AText);
}

void TConsoleMessages::ShowRunOutcome(const QString &AText)
{
    std::fputs(qPrintable(QStringLiteral("Kelvex: %1\n").arg(consoleLine(AText))), stderr);
    std::fflush(stderr);
}

void TConsoleMessages::ShowInfo(const QString &AText)
{
    std::fputs(qPrintable(AText + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

TInstanceStart InitInstanceManager(const QStringList &AArguments, const QString &ASettingsDir, TMainWindowService &AWindow)
{
    TInstanceStart start;
    QString rebuilt;
    start.StartFlags = PreScanCommandLine(AArguments, ASettingsDir, &rebuilt);
    if ((start.StartFlags & sfElevate) && RunAsAdmin(QCoreApplication::applicationFilePath(), rebuilt)) {
        start.EndNow = true;
        return start;
    }
    const QString task = taskArgument(AArguments);
    // An "end:" run used to close the first instance's manager, which left that instance unable to
    // take hand-overs; it now only skips the single instance like the other unattended runs.
    if (start.StartFlags & (sfBatch | sfEdit | sfEnd | sfOwnSettings))
        return start;
    auto manager = std::make_unique<sys::TInstanceManager>();
    if (manager->becomeFirst()) {
        start.Manager = std::move(manager);
        return start;
    }
    // A second instance: a task that cannot be one is refused here, before the start dialog, as
    // the first instance would refuse it.
    if (!(start.StartFlags & (sfAuto | sfStartHere))) {
        start.Error = InteractiveTaskError(task, start.ExitCode);
        if (!start.Error.isEmpty()) {
            start.EndNow = true;
            return start;
        }
    }
    if (!task.isEmpty() && QFileInfo(task).isFile()) {
        const QString fileName = QFileInfo(task).absoluteFilePath();
        const QString ext = QFileInfo(fileName).suffix().toLower();
        TModalResult result = TMainWindowService::StartEditTask;
        if (ext != u"rsj" && ext != u"cuj" && ext != u"vfj") {
            QString shown = fileName;
            shown.chop(ext.size());
            result = AWindow.ShowStartDialog(StartDialogTitle(QStringLiteral("Kelvane"), QCoreApplication::applicationVersion()), shown + QStringLiteral("buj"));
        }
        if (result == TMainWindowService::StartCancelled) {
            start.EndNow = true;
            return start;
        }
        if (result != TMainWindowService::StartEditTask && result != TMainWindowService::StartControlPanel) {
            start.StartFlags |= sfStartHere;
            return start;
        }
        if (!sys::TInstanceManager::handOver(result == TMainWindowService::StartControlPanel ? 1 : 0, fileName,
                                             HandOverTimeoutMs))
            return start; // the first instance is gone: this start carries on in its place
        if (start.StartFlags == 0)
            sys::TInstanceManager::requestShow(HandOverTimeoutMs);
        start.EndNow = true;
        return start;
    }
    if (start.StartFlags == 0 && !sys::TInstanceManager::requestShow(HandOverTimeoutMs))
        return start;
    // An automatic start stands for a logon: the running instance runs the slots due at start
    // for it. Where none takes it, this start runs them itself.
    if ((start.StartFlags & sfAuto) && !sys::TInstanceManager::handOverAutoStart(HandOverTimeoutMs))
        return start;
    start.EndNow = true;
    return start;
}

int ProgramMain(const QStringList &AArguments, TMainWindowService &AWindow, const TAutoBackupParts &AAutoBackups,
                const TRunDisplayFactory &AMakeRunDisplay, const TUpdateChecksFactory &AMakeUpdateChecks)
{
    TConsoleMessages messages;
    // The settings folder does not depend on the command line; the pre-scan needs it for "@" lists.
    QString appDataDir, programFilesDir;
    GetUserDirs(appDataDir, UserDocsDir, programFilesDir);
    TIniLoc settingsLoc = ilNormal;
    // A program started from a USB drive keeps its settings beside itself.
    const bool programOnUsb = IsUsbDrive(ProgramFolder());
    const QString settingsDir = SettingsFolder(appDataDir, ProgramFolder(), programOnUsb, ReadRegIniPath(QString()), &settingsLoc);

    // The command line, read before the single instance so that a start this program cannot serve
    // ends here, whatever instance runs.
    TStartOptions options;
    CommandLineContext context;
    context.SettingsDir = settingsDir;
    context.ShowError = [&messages](const QString &text) { messages.ShowError(text, iaPrompt); };
    context.IgnoredOption = [](const QString &argument) { printError(ignoredOptionText(argument)); };
    ParseCommandLine(AArguments, options, context);
    DeriveStartValues(options);

    const TIniLocation iniLocation = LocateStartFolders(options.IniName, programOnUsb).Ini;
    IniName = iniLocation.IniName;
    const QString iniDir = AddPathDelimiter(QFileInfo(IniName).absolutePath());

    TProgramIniEnvironment env;
    env.ProgramDir = ProgramFolder();
    env.IniLoc = iniLocation.IniLoc;
    env.DefaultTaskDir = UserDocsDir + QStringLiteral("Kelvex/");
    env.DefaultTempDir = GetProgramTempDir();
    if (!options.DirName.isEmpty())
        env.CmdTaskDir = AddPathDelimiter(ExpandRelativePath(QDir::currentPath(), ExpandPathPlaceholders(options.DirName)));
    if (!options.TDir.isEmpty())
        env.CmdTempDir = ExpandPathPlaceholders(options.TDir);
    if (!options.LDir.isEmpty())
        env.CmdLogDir = ExpandPathPlaceholders(options.LDir);
    else if (iniLocation.IniLoc == ilCommand) {
        // The root "/" plays the drive: sharing only it means sharing no folder.
        const QString common = GetCommonDir(iniDir, settingsDir);
        if (common.isEmpty() || common == u"/")
            env.CmdLogDir = iniDir;
    }
    env.MakeAutoTask = AAutoBackups.MakeAutoTask;
    TProgramIniState state;
    TProgramPaths paths;
    TKvSettings settings;
    LoadFromIni(IniName, env, settings, state, paths);
    const QString userName = GetCurrentUserName();
    // The runs of this program take their settings from here on.
    ChangeProgramEnvironment([&](TProgramEnvironment &e) {
        e.ProgramSettings = settings;
        e.IniName = IniName;
        e.IniDir = iniDir;
        e.TaskDir = paths.TaskDir;
        e.TempDir = paths.TempDir;
        e.DefaultLogName = paths.DefaultLogName;
        e.UserName = userName;
    });

    if (options.ShowVersion || options.ShowUsage) {
        messages.ShowInfo(options.ShowUsage ? usageText(IniName) : versionText());
        return ecSuccess;
    }
    const QString task = taskArgument(AArguments);
    if (!task.isEmpty() && tooLongForPath(task)) {
        // Cutting it would name another file.
        messages.ShowError(QStringLiteral("The task file name is too long for a path:\r\n%1").arg(task), iaPrompt);
        return ecTaskNotFound;
    }
    if (!AWindow.Exists() && StartShowsWindows(options) && !AWindow.CanEditTask(firstTaskFile(options)))
        return refuseWindowStart(options, messages);

    TInstanceStart start = InitInstanceManager(AArguments, settingsDir, AWindow);
    if (!start.Error.isEmpty())
        messages.ShowError(start.Error, iaPrompt);
    if (start.EndNow)
        return start.ExitCode;

    TEndState end;
    end.LogOffMode = options.LogOffMode;
    end.SuspendMode = options.SuspendMode;
    end.DownTask = options.DownTask;
    end.AllowAction = options.AllowAction;
    end.NoActionOnError = options.NoActionOnError;
    end.LastError = state.LastError;
    end.ExitCode = ecSuccess;

    TDispatchContext dispatchContext;
    dispatchContext.ProgramFile = QCoreApplication::applicationFilePath();
    dispatchContext.IniName = IniName;
    dispatchContext.CmdLogDir = env.CmdLogDir;
    dispatchContext.StartFlags = start.StartFlags;
    dispatchContext.IsBatch = IsBatchLogon(userName);
    dispatchContext.AutoTasksActive = state.AutoActive;
    dispatchContext.StartupDelay = settings.StartSettings.StartupDelay;

    // Runs show the progress window of the window program, else they report on the console.
    TConsoleRunDisplay console;
    TRunDisplayOptions displayOptions;
    displayOptions.Instance = options.KvInstance;
    displayOptions.Sound = options.SoundOn;
    displayOptions.WaitTime =
        options.MessageWaitTime >= 0 ? options.MessageWaitTime : settings.ViewSettings.AutoWaitTime;
    displayOptions.Dark = options.UseDarkMode || settings.ViewSettings.DarkStyle;
    displayOptions.FollowDesktopStyle = settings.ViewSettings.DarkMode;
    const std::unique_ptr<TRunDisplay> windowDisplay = AMakeRunDisplay ? AMakeRunDisplay(displayOptions) : nullptr;
    TRunDisplay &display = windowDisplay ? *windowDisplay : console;
    TProgramRunServices services(settingsDir, windowDisplay ? &AWindow : nullptr);
    TBackupRunEntries runs(messages, options, end, display, services);
    runs.SetLogViewer(&services);
    dispatchContext.Display = &display;
    std::unique_ptr<TUpdateChecks> updates;
    if (AMakeUpdateChecks)
        updates = AMakeUpdateChecks({ConfigFileFor(IniName), ProgramFolder(), QCoreApplication::applicationVersion(),
                                     options.UpdateCheck, settings.StartSettings.StartupDelay});
    dispatchContext.Updates = updates.get();
    TMainWindowParts windowParts;
    windowParts.IniName = IniName;
    windowParts.Env = &env;
    windowParts.Settings = &settings;
    windowParts.State = &state;
    windowParts.Paths = &paths;
    windowParts.Options = &options;
    TAutoBackupContext autoContext;
    autoContext.Slots = &state.AutoTasks;
    autoContext.IniName = IniName;
    autoContext.Runs = &runs;
    autoContext.End = &end;
    autoContext.Messages = &messages;
    autoContext.KeepResident = options.StayRun;
    autoContext.EditTask = [&AWindow](const QString &task) { AWindow.OpenTaskInEditor(task); };
    const std::unique_ptr<TAutoBackupService> autoBackups =
        AAutoBackups.MakeRunner ? AAutoBackups.MakeRunner(autoContext) : nullptr;
    windowParts.Runs = &runs;
    windowParts.End = &end;
    windowParts.AutoBackups = autoBackups.get();
    windowParts.Display = &display;
    AWindow.AttachProgram(windowParts);
    TStartDispatch dispatch(options, end, dispatchContext, runs, AWindow, messages);
    dispatch.SetAutoBackups(autoBackups.get());
    if (start.Manager) {
        QObject::connect(start.Manager.get(), &sys::TInstanceManager::taskHandedOver, start.Manager.get(),
                         [&dispatch](int mode, const QString &name) { dispatch.OpenHandedOverTask(mode, name); });
        QObject::connect(start.Manager.get(), &sys::TInstanceManager::showRequested, start.Manager.get(),
                         [&AWindow] { AWindow.ShowMainWindow(); });
        // Queued: the second start gets its answer at once, not after the backups.
        QObject::connect(start.Manager.get(), &sys::TInstanceManager::autoStartHandedOver, start.Manager.get(),
                         [&dispatch] { dispatch.RunHandedOverAutoStart(); }, Qt::QueuedConnection);
    }

    {
        // Ctrl+C or a stop request cancels a run cleanly; a resident instance, an editor or a
        // dialog of the start ends through the window service once no run is left.
        const TRunSignals runSignals;
        const TRunSignals::TListenerScope stopScope([&AWindow](int, int) {
            QMetaObject::invokeMethod(qApp, [&AWindow] { stopWhenNoRun(AWindow); }, Qt::QueuedConnection);
        });
        if (dispatch.Dispatch() && TRunSignals::Count() == 0)
            QCoreApplication::exec();
        if (TRunSignals::Count() > 0) {
            // A stop that came while the start was still dispatching (the splash, a run of the
            // command line) never reached an event loop: the settings are written all the same.
            AWindow.StopRequested();
            // A program stopped by a signal did not do what it was started for, whatever it got done;
            // like every start that ends with an error code, it says so on the console.
            if (end.ExitCode == ecSuccess) {
                end.ExitCode = ecAborted;
                printError(QStringLiteral("Kelvex: stopped by a signal before the start had ended: exit code %1 (%2)")
                               .arg(int(ecAborted))
                               .arg(ExitCodeText(ecAborted)));
            }
        }
    }
    start.Manager.reset();

    // The end of the program: the session action the run asked for comes last.
    if (end.DownTask) {
        QString error;
        if (!ShutdownSystem(end.LogOffMode, &error))
            messages.ShowError(error, options.InterActiveMode);
    }
    return end.ExitCode;
}

int LeaveProgram(int ACode)
{
    if (WorkerThread::AbandonedRunning() == 0)
        return ACode;
    std::fflush(nullptr);
    std::_Exit(ACode);
}

} // namespace kv
