#include "mainwindow/forms/ControlPanel.h"

#include "BackupTaskFixture.h"

#include "foundation/files/FileTimes.h"
#include "foundation/ini/IniFileUtils.h"
#include "foundation/program/BuConsts.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/run/ScriptedDialogService.h"
#include "mainwindow/autobackup/AutoRunner.h"
#include "mainwindow/autobackup/AutoTask.h"
#include "mainwindow/forms/AppListDlg.h"
#include "mainwindow/forms/BuMainForm.h"
#include "mainwindow/forms/StartScreen.h"
#include "mainwindow/forms/ToolsPage.h"
#include "shell/widgets/SettingsDlg.h"
#include "shell/widgets/WindowRunDisplay.h"
#include "ui/viewer/LineView.h"
#include "ui/viewer/ShowMemo.h"
#include "taskeditor/model/WizardRules.h"
#include "ui/dialogs/tests/DialogTestSupport.h"
#include "ui/controls/NumberEd.h"
#include "ui/widgets/NxButtons.h"
#include "mainwindow/model/RvcListPage.h"
#include "restore/cleanup/CleanupTask.h"
#include "restore/common/FileConfirmation.h"
#include "restore/restorerun/RestoreTask.h"
#include "restore/verify/VerifyTask.h"
#include "foundation/system/WinShell.h"
#include "platform/SessionCommand.h"
#include "shell/BackupRunEntries.h"
#include "shell/CommandLine.h"
#include "shell/ProgramStart.h"
#include "shell/ProgramSettings.h"
#include "shell/RunEntries.h"
#include "testsupport/TestSupport.h"

#include <QImage>
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDirIterator>
#include <QLabel>
#include <QProcess>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <gtest/gtest.h>

using namespace kv;

namespace {

// Owns the settings, state, paths and options which a TMainWindowParts only points at. It has to
// be declared before the panel, so that it is destroyed after it.
struct ProgramParts {
    TProgramIniEnvironment Env;
    TKvSettings Settings;
    TProgramIniState State;
    TProgramPaths Paths;
    TStartOptions Options;
    // Fills in just the parts ProgramParts owns; a test that needs Runs, End, Display or
    // AutoBackups sets them on the result before AttachProgram. The addresses are those of the
    // members, not of copies, so a test can read back from State what the panel changed, such as
    // Pos after a reset.
    TMainWindowParts Parts(const QString &AIniName)
    {
        TMainWindowParts p;
        p.IniName = AIniName;
        p.Env = &Env;
        p.Settings = &Settings;
        p.State = &State;
        p.Paths = &Paths;
        p.Options = &Options;
        return p;
    }
};

// The program's logs in AHome's folder "kv" while the object lives ("kv/Kelvex.log" the default
// log), as where the program's settings are.
class ProgramLogsIn
{
public:
    // The published environment is copied in the initializer list, before the body replaces it, so
    // the destructor has the untouched one to publish again.
    explicit ProgramLogsIn(const QString &AHome) : m_saved(*ProgramEnvironment())
    {
        // Starts from the saved environment, so that only the log and ini locations differ from
        // what was in force before.
        TProgramEnvironment environment = m_saved;
        QDir().mkpath(AHome + QStringLiteral("/kv"));
        environment.IniDir = AHome + QStringLiteral("/kv/");
        environment.DefaultLogName = AHome + QStringLiteral("/kv/Kelvex.log");
        // With the log folder setting emptied, the published environment names no log place
        // outside AHome.
        environment.ProgramSettings.Directories.LogDir.clear();
        PublishProgramEnvironment(environment);
    }
    ~ProgramLogsIn() { PublishProgramEnvironment(m_saved); }
    // A copy would publish the saved environment a second time when it ends, possibly over one
    // that was set in between.
    ProgramLogsIn(const ProgramLogsIn &) = delete;
    ProgramLogsIn &operator=(const ProgramLogsIn &) = delete;

private:
    TProgramEnvironment m_saved;
};

// The window program's runs beside its shown Control Panel: the progress window with its end
// display, which waits for the user (a count-down hides "Log"), and the log viewer around them.
struct WindowRuns {
    // Members are built in the order of their declaration, not of this list: services takes the
    // panel's address and runs takes messages, end, display and services, so those two have to
    // stay last in the struct.
    WindowRuns(ProgramParts &AProgram, const QString &AHome)
        : services(AHome + QStringLiteral("/settings"), &panel), runs(messages, AProgram.Options, end, display, services)
    {
        // Set before AttachProgram below, because attaching is the point at which the splash is
        // made or left out.
        AProgram.Options.NoSplash = true;
        AProgram.Options.MessageWaitTime = 0;
        // One services object plays two roles: it serves the runs and is also the viewer they hand
        // a requested log to.
        runs.SetLogViewer(&services);
        TMainWindowParts parts = AProgram.Parts(AHome + QStringLiteral("/Kelvex.ini"));
        parts.Runs = &runs;
        panel.AttachProgram(parts);
        panel.ShowMainWindow();
    }
    TConsoleMessages messages;
    TEndState end;
    TWindowRunDisplay display{TRunDisplayOptions{}};
    TControlPanel panel;
    TProgramRunServices services;
    TBackupRunEntries runs;
};

// Clicks "Log" of the end display shown now; false when none is shown.
bool clickShownLogButton()
{
    // The end display is made inside the run, so a test holds no pointer to it. It is found by
    // going through the top-level windows for a button with the object name "ViewLog"; hidden
    // windows are passed over before their children are searched.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *logButton = w->isVisible() ? w->findChild<QAbstractButton *>("ViewLog") : nullptr;
        // QAbstractButton::click() does nothing on a disabled button. Without this check the
        // function would return true, and a caller that presses only once would stop trying too
        // early.
        if (logButton && logButton->isVisible() && logButton->isEnabled()) {
            logButton->click();
            // Ends the search with the first hit: the click has run its handlers by now, and those
            // may have closed windows in the list being walked.
            return true;
        }
    }
    return false;
}

// Either switch is enough to suppress the splash, the command line option or the stored setting;
// each row turns on at most one of them, so that neither can hide behind the other.
TEST(ControlPanelTest, SplashIsShownUnlessSwitchedOff)
{
    struct Row {
        bool noSplash, noSplashSetting, shown;
    } rows[] = {{false, false, true}, {true, false, false}, {false, true, false}};
    for (const Row &r : rows) {
        // A new program and panel for each row, since the splash is decided while attaching and
        // would otherwise carry over from the row before.
        ProgramParts program;
        program.Options.NoSplash = r.noSplash;
        program.Settings.StartSettings.NoSplashScreen = r.noSplashSetting;
        TControlPanel panel;
        panel.AttachProgram(program.Parts(QStringLiteral("/nonexistent/Kelvex.ini")));
        // Having no splash object and having one that is not visible both count as not shown; the
        // null test has to come first.
        EXPECT_EQ(panel.Splash() != nullptr && panel.Splash()->isVisible(), r.shown) << r.noSplash << r.noSplashSetting;
    }
}

// Each of the three start options alone has to change the hint; the first row, with none of them
// set, gives the ordinary text to compare with.
TEST(ControlPanelTest, TheSplashSaysWhenTheStartRunsTasks)
{
    const struct {
        bool force, restore, autoSlots;
        const char *hint;
    } rows[] = {{false, false, false, "Starting Kelvane"},
                {true, false, false, "Starting batch processing"},
                {false, true, false, "Starting batch processing"},
                {false, false, true, "Starting batch processing"}};
    for (const auto &r : rows) {
        ProgramParts program;
        program.Options.ForceTask = r.force;
        program.Options.RestTask = r.restore;
        program.Options.StartTask = r.autoSlots;
        TControlPanel panel;
        panel.AttachProgram(program.Parts(QStringLiteral("/nonexistent/Kelvex.ini")));
        ASSERT_TRUE(panel.Splash());
        // The label is looked up by object name, so renaming it in the splash breaks this test
        // without any change in behaviour.
        const auto *hint = panel.Splash()->findChild<QLabel *>(QStringLiteral("paHint"));
        ASSERT_TRUE(hint);
        EXPECT_EQ(hint->text(), r.hint) << r.force << r.restore << r.autoSlots;
    }
}

TEST(ControlPanelTest, AFailedSaveOfTheIniFileIsShown)
{
    QTemporaryDir dir;
    // A plain file takes the place of the folder. Unlike a folder without write permission, this
    // makes the write fail for root as well.
    kvtest::writeFile(dir.filePath("file"), "not a folder");
    ProgramParts program;
    program.Options.NoSplash = true;
    ScriptedDialogService dialogs;
    DialogServiceScope scope(dialogs);
    TControlPanel panel;
    // The ini file's folder is a file: the write must fail.
    const QString ini = dir.filePath("file/Kelvex.ini");
    panel.AttachProgram(program.Parts(ini));
    EXPECT_FALSE(panel.WriteSettings());
    // One failure has to give one message, and the message has to name the path that could not be
    // written.
    ASSERT_EQ(dialogs.calls().size(), 1);
    EXPECT_TRUE(dialogs.calls().first().message.Text.contains(ini)) << dialogs.calls().first().message.Text.toStdString();
    const QString good = dir.filePath("Kelvex.ini");
    // Put into State after the first attach, to have an entry to look for in the written file.
    program.State.TaskLists[tlBackup] << TTaskListEntry{"Alpha.buj", false, false};
    // The same panel is attached a second time with another ini name; the save that follows has to
    // go to the new path.
    panel.AttachProgram(program.Parts(good));
    EXPECT_TRUE(panel.WriteSettings());
    // Still the one call from the failure: a successful save says nothing.
    EXPECT_EQ(dialogs.calls().size(), 1);
    // Python's configparser reads the file here, so the check does not depend on the program's own
    // reader accepting what its writer produced.
    EXPECT_TRUE(kvtest::iniSectionsByPython(good).contains(R"("Task0": "Alpha.buj")"));
}

// An environment variable set for one test.
struct EnvScope {
    QByteArray name, old;
    // The old value is read in the initializer list, before the body overwrites it. The new one is
    // encoded as a file name, since what the tests pass are paths.
    EnvScope(const char *AName, const QString &AValue) : name(AName), old(qgetenv(AName)) { qputenv(AName, QFile::encodeName(AValue)); }
    ~EnvScope() { qputenv(name.constData(), old); }
};

// The session's autostart entry of a closing window goes to a folder of the test.
struct PrivateConfigHome {
    QTemporaryDir dir;
    // Has to follow dir, whose path it uses. On the way out the order is reversed: the variable is
    // put back first, then the folder is removed.
    EnvScope config{"XDG_CONFIG_HOME", dir.path()};
};

// The section Config of an ini file as python's configparser reads it.
QJsonObject configSection(const QString &AIni)
{
    // A missing section or unreadable text ends as an empty object, whose values convert to empty
    // strings. A caller then sees a failed comparison instead of a crash.
    return QJsonDocument::fromJson(kvtest::iniSectionsByPython(AIni)).object().value("Config").toObject();
}

TEST(ControlPanelTest, TheWindowComesBackWhereItWasClosed)
{
    PrivateConfigHome config;
    QTemporaryDir dir;
    const QString ini = dir.filePath("Kelvex.ini");
    ProgramParts program;
    program.Options.NoSplash = true;
    // The position is stored together with a resolution. Using the screen's own value here lets
    // the test expect 660 by 440 back unscaled.
    const int dpi = qRound(QGuiApplication::primaryScreen()->logicalDotsPerInch());
    program.State.Pos = TFormPos{60, 70, 60, 70, 660, 440, 0, dpi};
    ScriptedDialogService dialogs;
    DialogServiceScope scope(dialogs);
    {
        // The first panel lives in a block of its own, so it is gone before the second one opens
        // and nothing but the ini file links the two.
        TControlPanel panel;
        panel.AttachProgram(program.Parts(ini));
        panel.ShowMainWindow();
        ASSERT_NE(panel.Form(), nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.Form()));
        EXPECT_EQ(panel.Form()->pos(), QPoint(60, 70));
        EXPECT_EQ(panel.Form()->size(), QSize(660, 440));
        // Moved and resized away from the starting values, so that the file can only match if the
        // window's present geometry was saved, not the one it was opened with.
        panel.Form()->move(70, 80);
        panel.Form()->resize(680, 450);
        // Closing is what writes the settings; the ini file is read right after the block.
        panel.Form()->close();
    }
    const QJsonObject written = configSection(ini);
    // The values are compared as text because configparser returns strings whatever they look
    // like: 70 is found as "70".
    for (const auto &[key, value] : {std::pair{"Left", 70}, {"Top", 80}, {"Width", 680}, {"Height", 450}, {"PixelsPerInch", dpi}})
        EXPECT_EQ(written.value(key).toString(), QString::number(value)) << key;

    // Read back, the next window opens there.
    ProgramParts next;
    next.Options.NoSplash = true;
    next.Env.DefaultTaskDir = dir.path() + u'/';
    // The maker of the automatic tasks has to be in Env before LoadFromIni, which receives Env to
    // build the slots.
    next.Env.MakeAutoTask = AutoBackupParts().MakeAutoTask;
    ASSERT_TRUE(LoadFromIni(ini, next.Env, next.Settings, next.State, next.Paths));
    TControlPanel panel;
    panel.AttachProgram(next.Parts(ini));
    panel.ShowMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.Form()));
    EXPECT_EQ(panel.Form()->pos(), QPoint(70, 80));
    EXPECT_EQ(panel.Form()->size(), QSize(680, 450));
    panel.Form()->FormDestroy();
    // The scope spans both windows, so this also covers the first one: neither the save nor the
    // reload asked or reported anything.
    EXPECT_TRUE(dialogs.calls().isEmpty());
}

TEST(ControlPanelTest, KeptRunningWithoutATrayTheWindowIsHiddenAndTheProgramStays)
{
    PrivateConfigHome config;
    QTemporaryDir dir;
    const QString ini = dir.filePath("Kelvex.ini");
    ProgramParts program;
    program.Options.NoSplash = true;
    program.State.SysTray = true;
    // The start's display with its icon, as the window program makes it.
    TWindowRunDisplay display;
    display.AddTaskbarIcon('B', QString(), QString());
    TControlPanel panel;
    TMainWindowParts parts = program.Parts(ini);
    // Display is set before attaching, so the panel can share the icon already made instead of
    // adding a second one; the pointer comparison further down checks this.
    parts.Display = &display;
    panel.AttachProgram(parts);
    panel.ShowMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.Form()));
    // Checks the premise of the test: on a desktop with a tray the steps below would exercise a
    // different case.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    // The exit button says where the window goes.
    auto *exit = panel.Form()->findChild<QAbstractButton *>("sbExit");
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->text(), "Standby");
    EXPECT_EQ(exit->toolTip(), "Move Kelvane to background");
    ASSERT_FALSE(exit->icon().isNull()) << "the exit button shows its image";
    // Kept as pixels for the comparison at the end, after the button has been switched over to
    // ending the program.
    const QImage standbyImage = exit->icon().pixmap(24, 24).toImage();
    QAction *closeItem = nullptr;
    // The menu entry is found by object name, as its text is one of the things being checked and
    // changes during the test.
    for (QAction *action : panel.Form()->Menus()->pmMain()->actions())
        if (action->objectName() == u"pmiClose")
            closeItem = action;
    ASSERT_TRUE(closeItem);
    EXPECT_EQ(closeItem->text(), "Move Kelvane to background");
    bool quit = false;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&quit] { quit = true; });
    panel.Form()->close();
    // Hidden, the program stays for its timed backups; the settings are written all the same.
    EXPECT_FALSE(panel.Form()->isVisible());
    EXPECT_NE(panel.Tray(), nullptr);
    // One icon for the program: the runs animate the window's.
    EXPECT_EQ(display.Tray(), panel.Tray());
    // Lets pending events run first, so that a quit posted by the close has had its chance before
    // the flag is looked at.
    QCoreApplication::processEvents();
    EXPECT_FALSE(quit);
    EXPECT_EQ(configSection(ini).value("SysTray").toString(), "1");
    // A second start brings it back.
    panel.ShowMainWindow();
    EXPECT_TRUE(panel.Form()->isVisible());
    auto *keep = panel.Form()->findChild<QAbstractButton *>("cbSysTray");
    ASSERT_TRUE(keep);
    // Clearing the box has to relabel the button and the menu entry at once, in the window that is
    // already open.
    keep->click();
    EXPECT_EQ(exit->text(), "End");
    EXPECT_EQ(exit->toolTip(), "Close Kelvane");
    EXPECT_EQ(closeItem->text(), "Close Kelvane");
    ASSERT_FALSE(exit->icon().isNull());
    // QIcon has no comparison operator, so both icons are drawn at 24 by 24 and their images
    // compared.
    EXPECT_NE(exit->icon().pixmap(24, 24).toImage(), standbyImage) << "ending has an image of its own";
    panel.Form()->FormDestroy();
}

// The backup run as the runner sees it: each call recorded, every run a success.
class RecordingRuns : public TRunEntries
{
public:
    // Records the number and the task as one text, for example "1 /tmp/x/Logoff.buj", and starts
    // nothing. The other three kinds return brError, so a call that ended up there by mistake
    // would not pass for a success.
    TBuResult DoBackupJob(int Nr, TInteraction, QThread::Priority, const QString &ATask, TAutoRunInfo *) override
    {
        Calls << QStringLiteral("%1 %2").arg(Nr).arg(ATask);
        return brOK;
    }
    TBuResult RunRestoreTaskList(const QString &, int, TInteraction) override { return brError; }
    TBuResult RunVerifyTaskList(const QString &, int, TInteraction) override { return brError; }
    TBuResult RunCleanupTaskList(const QString &, int, TInteraction) override { return brError; }
    QStringList Calls;
};

// Swallows what the slot runner reports, so that no message can wait for a user in the middle of
// the test.
class SilentMessages : public TRunMessages
{
public:
    void ShowError(const QString &, TInteraction) override {}
    void ShowInfo(const QString &) override {}
};

// The logind inhibitor is recorded instead of started.
class NoSessionCommands : public sys::SessionCommandRunner
{
public:
    int run(const QString &, const QStringList &) override { return 0; }
    // A made-up id for a process that was never started. stopDetached below ignores its argument,
    // so no real process is touched.
    qint64 startDetached(const QString &, const QStringList &) override { return 4711; }
    bool stopDetached(qint64) override { return true; }
};

// The slot runner as the tray's menu reaches it: each call recorded.
class RecordingRunner : public TAutoBackupService
{
public:
    // The text holds the mode first and then the slot list exactly as it was passed in. Result is
    // what the caller gets back and can be changed by a test.
    TBuResult RunBackupTasks(const QString &ATasks, int AMode, QThread::Priority, TInteraction) override
    {
        Calls << QStringLiteral("%1 %2").arg(AMode).arg(ATasks);
        return Result;
    }
    [[nodiscard]] bool WaitActive() const override { return false; }
    QStringList Calls;
    TBuResult Result = brOK;
};

TEST(ControlPanelTest, TheTrayMenuStartsSlotsThroughTheProgramsRunner)
{
    ProgramParts program;
    program.Options.NoSplash = true;
    RecordingRunner runner;
    TMainWindowParts parts = program.Parts(QStringLiteral("/nonexistent/Kelvex.ini"));
    parts.AutoBackups = &runner;
    TControlPanel panel;
    panel.AttachProgram(parts);
    // Called through the TTrayHost interface, the way a tray icon reaches the panel.
    TTrayHost &host = panel;
    host.RunBackupTasks("#0", smNone);
    host.RunBackupTasks("#3", smNone);
    // The leading 1 is the mode the panel adds to the call, not a slot number; the slot text "#0"
    // or "#3" has to arrive unchanged.
    EXPECT_EQ(runner.Calls, (QStringList{"1 #0", "1 #3"}));
}

TEST(ControlPanelTest, TheSessionEndRunsTheLogoffSlotThroughTheProgramsRunner)
{
    QTemporaryDir dir;
    const QString task = dir.filePath("Logoff.buj");
    // The task file only has to exist: RecordingRuns takes its name and does not open it.
    kvtest::writeFile(task, "");
    const QString ini = dir.filePath("Kelvex.ini");
    // Time 0:00: a log-off slot is due from its time of day on, and the default 8:00 would make
    // the test depend on the hour it runs at.
    kvtest::writeFile(ini, QStringLiteral("[Config]\nTaskCount=1\n[AutoTask0]\nName=%1\nCaption=Logoff\nMode=4\n"
                                          "BackupTime=0\n")
                               .arg(task).toUtf8());
    ProgramParts program;
    program.Options.NoSplash = true;
    program.Env.DefaultTaskDir = dir.path() + u'/';
    const TAutoBackupParts autoParts = AutoBackupParts();
    // Needed before LoadFromIni, which turns the section AutoTask0 into a slot.
    program.Env.MakeAutoTask = autoParts.MakeAutoTask;
    ASSERT_TRUE(LoadFromIni(ini, program.Env, program.Settings, program.State, program.Paths));
    // Nothing in the test sets this flag; loading derives it from the slot written above with
    // Mode=4.
    ASSERT_TRUE(program.State.LogOffActive);

    TEndState end;
    RecordingRuns runs;
    SilentMessages messages;
    TAutoBackupContext context;
    // The runner works on the very slots, run entries and end state that the panel gets, so what
    // one changes the other sees. The runner is declared before the panel and therefore outlives
    // it, which matters because the panel receives a bare pointer.
    context.Slots = &program.State.AutoTasks;
    context.IniName = ini;
    context.Runs = &runs;
    context.End = &end;
    context.Messages = &messages;
    const std::unique_ptr<TAutoBackupService> runner = autoParts.MakeRunner(context);
    TMainWindowParts parts = program.Parts(ini);
    parts.Runs = &runs;
    parts.End = &end;
    parts.AutoBackups = runner.get();
    NoSessionCommands commands;
    sys::setSessionCommandRunner(&commands);
    TControlPanel panel;
    panel.AttachProgram(parts);

    const QString ranSlot = QStringLiteral("1 %1").arg(task);
    // Called directly and without a shown window: the log-off backups do not depend on the form.
    EXPECT_NE(panel.RunLogoffBackups(), 5);
    EXPECT_EQ(runs.Calls, QStringList{ranSlot});
    // The slot's new state was written back beside the settings.
    EXPECT_TRUE(kvtest::iniSectionsByPython(ini).contains("BackupDate")) << kvtest::iniSectionsByPython(ini).toStdString();

    // The session manager asks: refused once, the backup follows from the event loop.
    EXPECT_FALSE(panel.CommitDataRequest());
    // A repeated request has to be refused as well and must not queue a second backup. The count
    // stays at 1 here and reaches 2, not 3, once the event loop has run.
    EXPECT_FALSE(panel.CommitDataRequest()) << "asked again before the backup ran";
    EXPECT_EQ(runs.Calls.size(), 1);
    // The test itself has to turn the event loop, as the deferred backup is started from there;
    // the wait gives up after ten seconds.
    EXPECT_TRUE(kvtest::waitUntil([&] {
        QCoreApplication::processEvents();
        return runs.Calls.size() == 2;
    }, 10000));
    EXPECT_EQ(runs.Calls.value(1), ranSlot);
    EXPECT_TRUE(panel.CommitDataRequest()) << "the backup is done: the session may end";
    // The end state is the one shared through context.End and parts.End. It has to say that the
    // session is going down by a log-off.
    EXPECT_TRUE(end.DownTask);
    EXPECT_EQ(end.LogOffMode, dmLogOff);

    // Closing the window points the session's autostart entry at the automatic backups.
    QTemporaryDir config;
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    // The window appears only now, because closing it is what writes the autostart entry, and by
    // this time the configuration folder is the temporary one.
    panel.ShowMainWindow();
    ASSERT_NE(panel.Form(), nullptr);
    panel.Form()->close();
    const QString entry = kvtest::readFile(config.filePath("autostart/kelvex.desktop"));
    // The dot does not match a line break here, so the expression ties the program path and
    // "-auto" to one Exec line that ends right after the option.
    EXPECT_TRUE(entry.contains(QRegularExpression("\\nExec=.*/kelvex -auto\\n"))) << entry.toStdString();
    qputenv("XDG_CONFIG_HOME", oldConfig);
    sys::setSessionCommandRunner(nullptr);
}

TEST(ControlPanelTest, StartRunsTheSelectedTaskHereAndThePanelShowsTheResult)
{
    QTemporaryDir home;
    EnvScope homeScope("HOME", home.path());
    PrivateConfigHome config;
    const QString source = home.filePath("src");
    kvtest::writeFile(source + "/a.txt", "alpha");
    // A file in a subfolder, so that the later comparison also covers descending into folders.
    kvtest::writeFile(source + "/sub/b.txt", "beta");
    const QString dest = home.filePath("dest");
    const QString task = home.filePath("Docs.buj");
    ASSERT_TRUE(kvtest::WriteOneFolderTask(task, source, dest));
    ProgramParts program;
    program.Options.NoSplash = true;
    program.State.TaskLists[tlBackup] << TTaskListEntry{task, false, false};
    // The list alone offers the task; this entry makes it the selected one, which the Start button
    // acts on.
    program.State.CurrentTasks[tlBackup] = task;
    // The program's own run entries, reporting on the console.
    TConsoleMessages messages;
    TEndState end;
    TConsoleRunDisplay display;
    TProgramRunServices services(home.filePath("settings"));
    // These are the real run entries, so pressing Start copies files within this process. They
    // report on the console, where no window waits for an answer.
    TBackupRunEntries runs(messages, program.Options, end, display, services);
    TMainWindowParts parts = program.Parts(home.filePath("Kelvex.ini"));
    parts.Runs = &runs;
    ScriptedDialogService dialogs;
    DialogServiceScope scope(dialogs);
    TControlPanel panel;
    panel.AttachProgram(parts);
    panel.ShowMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.Form()));
    auto *last = panel.Form()->findChild<QLabel *>("laLastBuTime");
    ASSERT_TRUE(last);
    // Remembered to show that the label changes; checking the new text alone would not prove that
    // it was refreshed by this run.
    const QString before = last->text();
    auto *start = panel.Form()->findChild<QAbstractButton *>("bbBuStart");
    ASSERT_TRUE(start && start->isEnabled());
    // The click returns only when the backup is over, which is why the results can be checked on
    // the next lines without waiting.
    start->click();

    // Every file arrived: the copy of the source folder has no difference to it.
    QDirIterator copies(dest, {"a.txt"}, QDir::Files, QDirIterator::Subdirectories);
    ASSERT_TRUE(copies.hasNext()) << "nothing arrived in " << dest.toStdString();
    const QString copied = QFileInfo(copies.next()).path();
    QProcess diff;
    diff.start("diff", {"-r", source, copied});
    ASSERT_TRUE(kvtest::waitForEnd(diff, 30000));
    EXPECT_EQ(diff.exitCode(), 0) << diff.readAllStandardOutput().toStdString();
    // The panel shows the run the task file now records.
    EXPECT_EQ(ReadIniString(task, "Global", "LastResult", QString()).toInt() & 0xFF, brOK);
    const QString lastBackup = ReadIniString(task, "Global", "LastBackup", QString());
    ASSERT_FALSE(lastBackup.isEmpty());
    EXPECT_NE(last->text(), before);
    // The label has words of its own in front of the time, so only its end is compared with the
    // value in the task file.
    EXPECT_TRUE(last->text().endsWith(lastBackup)) << last->text().toStdString();
    EXPECT_TRUE(dialogs.calls().isEmpty());
    panel.Form()->FormDestroy();
}

} // namespace

TEST(ControlPanelTest, TheTrayToolMenusListTheTasksOfTheirKindAndOpenThem)
{
    QTemporaryDir dir;
    const QString kept = dir.filePath("kept.rsj"), gone = dir.filePath("gone.rsj"), made = dir.filePath("made.rsj");
    // Creates an empty file. "gone" is never created, and "made" is just the name the replaced
    // editor returns.
    QFile(kept).open(QIODevice::WriteOnly);
    ProgramParts program;
    program.Options.NoSplash = true;
    program.State.TaskLists[tlRestore] = {{kept}, {gone}};
    // The second field marks the entry as a comment line, which must not show up as a task in the
    // menu.
    program.State.TaskLists[tlVerify] = {{QStringLiteral("; a comment"), true}};
    TControlPanel panel;
    QStringList edited;
    // Set before AttachProgram, so that the tools get a recording EditTask instead of opening an
    // editor.
    panel.AdjustTools = [&](TToolsPageServices &tools) {
        tools.EditTask = [&](TRvcKind kind, const QString &file) {
            edited << QStringLiteral("%1 %2").arg(int(kind)).arg(file);
            // An empty file name asks for a new task and is answered with the name of the one
            // created. For an existing task the result is empty.
            return file.isEmpty() ? made : QString();
        };
    };
    panel.AttachProgram(program.Parts(dir.filePath("Kelvex.ini")));
    ScriptedDialogService dialogs;
    DialogServiceScope scope(dialogs);
    TTrayIcon tray(panel, QStringLiteral("Kelvex"));
    // The tray fills a menu when it is about to open, so the signal is sent by hand. Each call
    // rebuilds the list, and that is how the later checks see entries disappear or arrive.
    const auto menuOf = [&](const char *name) {
        QAction *action = tray.pmTaskbar()->findChild<QAction *>(QLatin1String(name));
        EXPECT_TRUE(action && action->menu()) << name;
        QMenu *menu = action->menu();
        emit menu->aboutToShow();
        return menu;
    };
    const auto texts = [](QMenu *menu) {
        QStringList list;
        // Separators become "-", so that their position can be compared along with the texts.
        for (QAction *action : menu->actions())
            list << (action->isSeparator() ? QStringLiteral("-") : action->text());
        return list;
    };
    QMenu *restore = menuOf("itRestore");
    EXPECT_EQ(texts(restore), (QStringList{"Open dialog ...", "-", kept, gone}));
    EXPECT_EQ(texts(menuOf("itVerify")), QStringList{"Open dialog ..."}) << "comments are no tasks";

    // Positions in this menu: 0 opens the dialog, 1 is the separator, 2 is the kept task and 3 the
    // missing one.
    restore->actions().at(2)->trigger();
    EXPECT_EQ(edited, QStringList{"0 " + kept});
    // Queued before the trigger, as the missing file leads to a question at once; OK lets the
    // entry be taken out of the list.
    dialogs.answer(mrOk);
    restore->actions().at(3)->trigger();
    ASSERT_FALSE(dialogs.calls().isEmpty());
    EXPECT_TRUE(dialogs.calls().last().message.Text.contains(gone));
    EXPECT_EQ(texts(menuOf("itRestore")), (QStringList{"Open dialog ...", "-", kept})) << "the deleted task leaves";

    menuOf("itRestore")->actions().at(0)->trigger();
    // The file name is empty here, so the record is the kind number with a trailing space.
    EXPECT_EQ(edited.last(), QStringLiteral("0 "));
    EXPECT_EQ(texts(menuOf("itRestore")).at(2), made) << "a new task goes on top";
}

TEST(ControlPanelTest, ResetProgramPutsEveryWindowBackToItsDefaults)
{
    QTemporaryDir dir;
    ProgramParts program;
    program.Options.NoSplash = true;
    // Starting values far from the defaults, so that the reset has something visible to change in
    // both position and width.
    program.State.Pos.xprim = program.State.Pos.yprim = 400;
    program.State.Pos.w = 1500;
    TTaskEditorEntries editor;
    QList<int> editorResets;
    // Replaces the editor's own reset. The list shows that it is called once and with which flags.
    editor.ResetWindows = [&](int flags) { editorResets << flags; };
    TControlPanel panel(editor);
    panel.AttachProgram(program.Parts(dir.filePath("Kelvex.ini")));
    panel.ShowMainWindow();
    panel.Form()->resize(1500, 900);
    TTrayHost &host = panel;
    host.ResetProgram();
    EXPECT_EQ(editorResets, QList<int>{3});
    EXPECT_EQ(program.State.Pos.xprim, 50);
    EXPECT_EQ(program.State.Pos.yprim, 50);
    EXPECT_EQ(program.State.Pos.w, panel.Form()->width());
    // The default width is not written down here. It is enough that the stored width equals the
    // real one and that both are below the 1500 set before.
    EXPECT_LT(panel.Form()->width(), 1500);
}

TEST(ControlPanelTest, ARestoreTaskStartsFromTheToolsPageAndFromItsDesktopEntry)
{
    QTemporaryDir home;
    EnvScope homeScope("HOME", home.path());
    PrivateConfigHome config;
    const QString source = home.filePath("src");
    kvtest::writeFile(source + "/a.txt", "alpha");
    // Spaces in a folder name and in a file name, and a file of 70000 bytes beside the five bytes
    // of a.txt, so that the restore has to cope with more than simple names and tiny files.
    kvtest::writeFile(source + "/deep er/b b.txt", QByteArray(70000, 'b'));
    const QString dest = home.filePath("backup");
    const QString task = home.filePath("tasks/Docs.buj");
    QDir().mkpath(home.filePath("tasks"));
    ASSERT_TRUE(kvtest::WriteOneFolderTask(task, source, dest));
    // The backup the restore reads is made by the program itself.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.remove("QT_QPA_PLATFORM");
    // Runs a program to its end and returns the exit code, with up to two minutes allowed. It
    // serves both the backup and the command taken from the desktop entry.
    const auto runKelvex = [&](const QString &program, const QStringList &args) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(program, args);
        EXPECT_TRUE(kvtest::waitForEnd(p, 120000));
        return p.exitCode();
    };
    const QString ini = "-ini:" + home.filePath("kv/Kelvex.ini");
    // A separate ini file under kv is named for the child, so it does not share the one the panel
    // below is attached to.
    ASSERT_EQ(runKelvex(KV_KELVEX_PATH, {"-force", "-prompt:quiet", ini, "-noupdate", task}), 0);
    QDirIterator copies(dest, {"a.txt"}, QDir::Files, QDirIterator::Subdirectories);
    ASSERT_TRUE(copies.hasNext());
    const QString copied = QFileInfo(copies.next()).path();

    const QString restored = home.filePath("restored");
    TRestoreTask r;
    r.Source = copied;
    r.DestDir = restored;
    r.Overwrite = 0;
    r.UnCompress = 3;
    r.Date = QDate::currentDate();
    const QString restoreTask = home.filePath("tasks/Get back.rsj");
    ASSERT_TRUE(WriteRestoreTask(restoreTask, r));

    ProgramParts program;
    program.Options.NoSplash = true;
    program.State.TaskLists[tlRestore] = {{restoreTask}};
    TConsoleMessages messages;
    TEndState end;
    TConsoleRunDisplay display;
    TProgramRunServices services(home.filePath("settings"));
    TBackupRunEntries runs(messages, program.Options, end, display, services);
    TMainWindowParts parts = program.Parts(home.filePath("Kelvex.ini"));
    parts.Runs = &runs;
    ScriptedDialogService dialogs;
    DialogServiceScope scope(dialogs);
    TControlPanel panel;
    panel.AttachProgram(parts);
    panel.ShowMainWindow();
    // The page is opened first, so that the Start button for restore tasks is there to be used.
    panel.Form()->ShowToolsPage(rkRestore);
    auto *start = panel.Form()->findChild<QAbstractButton *>("bbRestStart");
    ASSERT_TRUE(start && start->isEnabled());
    start->click();
    // Returns an empty text when both trees are equal and otherwise diff's output, so a failed
    // check prints the differences themselves.
    const auto same = [&] {
        QProcess diff;
        diff.start("diff", {"-r", source, restored});
        EXPECT_TRUE(kvtest::waitForEnd(diff, 30000));
        return diff.exitCode() == 0 ? QString() : QString::fromUtf8(diff.readAll());
    };
    EXPECT_EQ(same(), QString()) << "the tools page's Start restored every file";

    // The desktop entry's command, split as the entry rules say, restores again.
    ASSERT_TRUE(QDir(restored).removeRecursively());
    const QString desktop = home.filePath("Desktop");
    ASSERT_EQ(CreateRvcShortcut(rkRestore, restoreTask, KV_KELVEX_PATH, home.filePath("tasks"), desktop,
                                home.filePath("data")), 0);
    QString target, arguments, workDir, description;
    bool admin = false;
    // The command is taken from the written entry itself instead of being put together again, so a
    // wrongly stored argument makes the run below fail.
    ASSERT_EQ(ReadShellLinkEx(RvcShortcut(rkRestore, restoreTask, desktop).LinkFile, target, arguments, workDir,
                              description, admin), 0);
    // splitCommand keeps quoted text together: "Get back.rsj" has to arrive as one argument
    // despite its space. The ini file and "-noupdate" are added to what the entry holds.
    EXPECT_EQ(runKelvex(target, QProcess::splitCommand(arguments) << ini << "-noupdate"), 0);
    EXPECT_EQ(same(), QString()) << "the desktop entry restored every file";
    panel.Form()->FormDestroy();
}

TEST(ControlPanelTest, ExportAndImportFromTheMenuCarryTheTasks)
{
    QTemporaryDir home;
    EnvScope homeScope("HOME", home.path());
    PrivateConfigHome config;
    // The task folder belongs to the published environment, so a copy is kept and published again
    // on the last line of the test.
    const TProgramEnvironment saved = *ProgramEnvironment();
    TProgramEnvironment environment = saved;
    environment.TaskDir = home.filePath("tasks/");
    PublishProgramEnvironment(environment);
    const QString taskDir = home.filePath("tasks");
    QDir().mkpath(taskDir);
    // The content has Windows line ends, and the check after the import compares it byte for byte,
    // so a conversion on the way would be noticed.
    kvtest::writeFile(taskDir + "/Photos.buj", "[Global]\r\nDestination=/media/x\r\n");
    ProgramParts program;
    program.Options.NoSplash = true;
    const QString iniName = home.filePath("kv/Kelvex.ini");
    QDir().mkpath(home.filePath("kv"));
    TControlPanel panel;
    panel.AttachProgram(program.Parts(iniName));
    ScriptedDialogService dialogs;
    DialogServiceScope scope(dialogs);
    panel.ShowMainWindow();
    const QString stick = home.filePath("stick");
    QDir().mkpath(stick);
    EntryAnswer folder;
    folder.Result = mrOk;
    folder.Text = stick;
    // Both answers are queued before the menu entry is triggered and in the order of the
    // questions: first the message, then the folder.
    dialogs.answer(0); // Continue
    dialogs.answerEntry(folder);
    panel.Form()->Menus()->Item(QStringLiteral("pmiExport"))->trigger();
    const QString archive = stick + "/KvSave.zip";
    ASSERT_TRUE(QFileInfo::exists(archive)) << "the menu's export wrote the archive";
    // The test made only the folder kv, not the file, so its existence shows that the program
    // wrote it.
    EXPECT_TRUE(QFileInfo::exists(iniName)) << "the settings were saved first";
    // Cleaned before comparing, so that a trailing slash in the stored path makes no difference.
    EXPECT_EQ(QDir::cleanPath(program.State.LastExport), stick);

    // The original has to go; otherwise the check at the end would pass without any import.
    ASSERT_TRUE(QFile::remove(taskDir + "/Photos.buj"));
    EntryAnswer chosen;
    chosen.Result = mrOk;
    chosen.Text = archive;
    dialogs.answer(0); // Continue, preferences not ticked
    dialogs.answerEntry(chosen);
    panel.Form()->Menus()->Item(QStringLiteral("pmiImport"))->trigger();
    EXPECT_EQ(kvtest::readFile(taskDir + "/Photos.buj"), "[Global]\r\nDestination=/media/x\r\n");
    panel.Form()->FormDestroy();
    PublishProgramEnvironment(saved);
}

TEST(ControlPanelTest, PreferencesOkIsSavedAndTakesEffect)
{
    QTemporaryDir home;
    EnvScope homeScope("HOME", home.path());
    PrivateConfigHome config;
    // OK in the preferences publishes a new environment for the whole process, so the old one is
    // kept for the tests that follow.
    const TProgramEnvironment saved = *ProgramEnvironment();
    ProgramParts program;
    program.Options.NoSplash = true;
    const QString iniName = home.filePath("kv/Kelvex.ini");
    QDir().mkpath(home.filePath("kv"));
    TControlPanel panel;
    panel.AttachProgram(program.Parts(iniName));
    panel.ShowMainWindow();
    const QString myTasks = home.filePath("my tasks");
    // Registered before the trigger below, because that call does not return until the dialog has
    // been closed, and it is this code that closes it.
    kv::test::whenShown<TPrefsDialog>([&](TPrefsDialog *dialog) {
        dialog->reWait->SetValue(12);
        dialog->TaskRow.Selected->setChecked(true);
        dialog->TaskRow.Edit->setText(myTasks);
        dialog->accept();
    });
    panel.Form()->Menus()->Item(QStringLiteral("pmiSettings"))->trigger();
    // The new values are checked in turn in the settings in memory, in the ini file and in the
    // published environment; any one of them could be right without the others.
    EXPECT_EQ(program.Settings.ViewSettings.AutoWaitTime, 12);
    EXPECT_EQ(ReadIniString(iniName, "Config", "WaitTime", QString()), "12") << "OK saves the program ini file";
    EXPECT_EQ(QDir::cleanPath(ProgramEnvironment()->TaskDir), myTasks) << "the running program uses the new folder";
    // The test never creates this folder, so the program must have done it.
    EXPECT_TRUE(QFileInfo(myTasks).isDir());
    panel.Form()->FormDestroy();
    PublishProgramEnvironment(saved);
}

TEST(ControlPanelTest, AfterANewSettingsFolderTheMenusUseTheNewIniFile)
{
    QTemporaryDir home;
    EnvScope homeScope("HOME", home.path());
    PrivateConfigHome config;
    const TProgramEnvironment saved = *ProgramEnvironment();
    ProgramParts program;
    program.Options.NoSplash = true;
    const QString oldIni = home.filePath("kv/Kelvex.ini");
    // A recognisable content, so that the old file exists before the move and can be compared
    // afterwards.
    kvtest::writeFile(oldIni, "; the settings before the move\r\n");
    TControlPanel panel;
    panel.AttachProgram(program.Parts(oldIni));
    ScriptedDialogService dialogs;
    DialogServiceScope scope(dialogs);
    panel.ShowMainWindow();
    const QString moved = home.filePath("moved");
    kv::test::whenShown<TPrefsDialog>([&](TPrefsDialog *dialog) {
        dialog->IniRow.Selected->setChecked(true);
        dialog->IniRow.Edit->setText(moved);
        dialog->accept();
    });
    panel.Form()->Menus()->Item(QStringLiteral("pmiSettings"))->trigger();
    // The name of the moved file is not assumed, only that there is exactly one ini file in the
    // new folder.
    const QStringList inis = QDir(moved).entryList({QStringLiteral("*.ini")}, QDir::Files);
    ASSERT_EQ(inis.size(), 1) << "the ini file went to the new folder";
    const QString newIni = moved + u'/' + inis.first();
    // Read after the move, so that the comparison further down covers just what the menu does from
    // here on.
    const QByteArray oldBefore = kvtest::readFile(oldIni);

    // "Utility programs ...": the list written on OK goes into the ini file now in use.
    EntryAnswer tool;
    tool.Result = mrOk;
    tool.Text = QStringLiteral("/bin/sh");
    tool.List = QStringList{tool.Text};
    EntryAnswer caption;
    caption.Result = mrOk;
    caption.Text = QStringLiteral("Shell");
    // The add button asks twice, first for the program and then for its caption, so the answers
    // are queued in that order.
    dialogs.answerEntry(tool);
    dialogs.answerEntry(caption);
    // Operates the modal list from inside: adding uses up the two queued answers, and OK then
    // stores the list.
    kv::test::whenShown<TAppListDialog>([](TAppListDialog *d) {
        d->btnAdd->click();
        d->OKBtn->click();
    });
    panel.Form()->Menus()->Item(QStringLiteral("pmiUtilities"))->trigger();
    // Caption and program are stored in one value with a bar between them, "Shell" and "/bin/sh"
    // becoming "Shell|/bin/sh".
    EXPECT_EQ(ReadIniString(newIni, "Utilities", "App00", QString()), QStringLiteral("Shell|/bin/sh"));
    EXPECT_EQ(kvtest::readFile(oldIni), oldBefore) << "the old file is left as it was";

    // The update check keeps its day in the configuration file beside the new ini file.
    kvtest::writeFile(moved + QStringLiteral("/") + QFileInfo(newIni).completeBaseName() + QStringLiteral(".cfg"),
                      "[Updates]\nServer=http://127.0.0.1:1\n");
    // The check fails quickly, as the address is on this machine; what matters is which of the two
    // configuration files then records the day.
    panel.Form()->Menus()->Item(QStringLiteral("pmiCheckUpdate"))->trigger();
    EXPECT_FALSE(ReadIniString(moved + u'/' + QFileInfo(newIni).completeBaseName() + QStringLiteral(".cfg"), "Updates",
                               "LastCheck", QString())
                     .isEmpty());
    // A missing file or key gives the empty default, so this holds whether or not the old
    // configuration file exists.
    EXPECT_TRUE(ReadIniString(home.filePath("kv/Kelvex.cfg"), "Updates", "LastCheck", QString()).isEmpty());
    panel.Form()->FormDestroy();
    PublishProgramEnvironment(saved);
}

TEST(ControlPanelTest, TheEditorsWizardScheduleGoesIntoTheFreeSlot)
{
    QTemporaryDir dir;
    ProgramParts program;
    program.Options.NoSplash = true;
    program.Env.DefaultTaskDir = dir.path() + u'/';
    program.Env.MakeAutoTask = AutoBackupParts().MakeAutoTask;
    // A first start: sixteen empty slots.
    (void)LoadFromIni(dir.filePath("Kelvex.ini"), program.Env, program.Settings, program.State, program.Paths);
    ASSERT_EQ(program.State.AutoTasks.size(), 16u);
    TControlPanel panel;
    panel.AttachProgram(program.Parts(dir.filePath("Kelvex.ini")));
    TEditorHost &host = panel;
    // Slots are counted from 0, so with all of them empty the first free one is 0, and 1 after
    // SetAutoTask has filled it.
    const int free = host.GetFreeAutoTask();
    ASSERT_EQ(free, 0);
    TBackupTask task;
    task.NewTaskName = dir.filePath("Nightly.buj");
    task.AutoNr = free;
    task.AutoMode = asDailyAt;
    // A time of day is a fraction of a day: 21.5 / 24 is about 0.896, which is 21:30.
    task.AutoTime = 21.5 / 24;
    // 0x1F sets the five lowest of the seven day bits.
    task.AutoDays = 0x1F;
    task.Resume = true;
    host.SetAutoTask(task);
    EXPECT_EQ(host.GetFreeAutoTask(), 1) << "the slot is taken";
    EXPECT_EQ(host.AutoTaskSlotsOf(task.NewTaskName), QList<int>{0});
    EXPECT_FALSE(host.UsedByAlternatingSchedule(task.NewTaskName));
    // What the window stores for the slot is what the wizard chose.
    const QString ini = dir.filePath("Kelvex.ini");
    // Nothing here saves explicitly: SetAutoTask has to have written the slot to the ini file
    // already.
    EXPECT_EQ(ReadIniString(ini, "AutoTask0", "Name", QString()), task.NewTaskName);
    EXPECT_EQ(ReadIniString(ini, "AutoTask0", "Mode", QString()), QString::number(asDailyAt));
    // The stored number holds the day bits plus two higher flags: 31 + 256 + 512 = 799.
    EXPECT_EQ(ReadIniString(ini, "AutoTask0", "WeekDay", QString()).toInt(), 0x1F + 0x100 + 0x200);
}

TEST(ControlPanelTest, AWizardTimeOfDayIsTheNextStartFromNow)
{
    const QDateTime now = QDateTime::currentDateTime();
    // Two minutes before and after now must lie on the same day. At 23:59, for example, the time
    // ahead would be past 24:00 and no longer a time of day. Five minutes on either side leave
    // room for the test's own running time.
    if (now.time() > QTime(23, 55) || now.time() < QTime(0, 5))
        GTEST_SKIP() << "too close to midnight for a time two minutes away";
    QTemporaryDir dir;
    PrivateConfigHome config;
    ProgramParts program;
    program.Options.NoSplash = true;
    program.Env.DefaultTaskDir = dir.path() + u'/';
    program.Env.MakeAutoTask = AutoBackupParts().MakeAutoTask;
    (void)LoadFromIni(dir.filePath("Kelvex.ini"), program.Env, program.Settings, program.State, program.Paths);
    TControlPanel panel;
    panel.AttachProgram(program.Parts(dir.filePath("Kelvex.ini")));
    panel.ShowMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.Form()));
    TEditorHost &host = panel;
    const TDateTime today = DatePart(NowDateTime());
    // One minute is 1/1440 of a day, so this is two minutes from now as a fraction of the day.
    const TDateTime ahead = TimePart(NowDateTime()) + 2.0 / 1440;
    const TDateTime behind = TimePart(NowDateTime()) - 2.0 / 1440;
    const struct Row {
        const char *name;
        TDateTime time;
        // The day of the first run: today while the time is still to come, otherwise tomorrow,
        // which is today + 1 in whole days.
        TDateTime nextDay;
        QString desc;
    } rows[] = {
        {"two minutes ahead", ahead, today, QStringLiteral("Today at ")},
        {"two minutes ago", behind, today + 1, QStringLiteral("Next ")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TBackupTask task;
        task.NewTaskName = dir.filePath(QStringLiteral("%1.buj").arg(QLatin1String(row.name)));
        // The row before has taken its slot by now, so each row works on the next free one and its
        // ini section is found by this number.
        task.AutoNr = host.GetFreeAutoTask();
        task.AutoMode = asDailyAt;
        task.AutoTime = row.time;
        // All seven day bits, so that neither today nor tomorrow is ruled out by the weekday the
        // test happens to run on.
        task.AutoDays = 0x7F;
        host.SetAutoTask(task);
        // The last line of the text is taken, as the slot just filled is the last one in use.
        const QString desc = panel.SchedulesText().section(u'\n', -1).trimmed();
        EXPECT_TRUE(desc.contains(row.desc)) << desc.toStdString();
        // Minutes as the wizard gave them, on the day it falls on.
        const QString date = ReadIniString(dir.filePath("Kelvex.ini"), QStringLiteral("AutoTask%1").arg(task.AutoNr),
                                           "BackupDate", QString());
        // The stored value consists of parts separated by semicolons, and the first is the day
        // number. Comparing it avoids any dependence on how the date is written out.
        EXPECT_EQ(date.section(u';', 0, 0).trimmed().toInt(), DayNumberOf(row.nextDay)) << date.toStdString();
        // The page's overview shows the same right away.
        auto *overview = panel.Form()->findChild<QTreeWidget *>("lvSchedules");
        ASSERT_TRUE(overview);
        bool shown = false;
        // All rows are searched, because the position of the new slot in the list is not assumed.
        for (int i = 0; i < overview->topLevelItemCount(); ++i)
            shown = shown || overview->topLevelItem(i)->text(1).startsWith(row.desc);
        EXPECT_TRUE(shown);
    }
    panel.Form()->FormDestroy();
}

// "Log" at the end of a restore and of a cleanup run started from the window program: once the
// run has returned, the viewer shows that run's own log, written to its end.
TEST(ControlPanelTest, TheLogAskedForAtTheEndOfARestoreOrCleanupRunShowsThatRunsLog)
{
    QTemporaryDir home;
    EnvScope homeScope("HOME", home.path());
    PrivateConfigHome config;
    // Declared after home, so that the former environment is published again before the temporary
    // folder is removed.
    const ProgramLogsIn logs(home.path());
    // No confirmation list: the runs go on with what their scans found.
    TFileConfirmation *const savedConfirmation = ProgramConfirmation();
    // A process-wide pointer, put back on the last line so that other tests find the list they
    // expect.
    SetProgramConfirmation(nullptr);
    // Each run keeps a log of its own; the program's log beside them is not the one to show.
    kvtest::writeFile(ProgramEnvironment()->DefaultLogName, "Kelvane - the program's own log\n");
    ASSERT_TRUE(QDir().mkpath(home.filePath("logs")));

    kvtest::writeFile(home.filePath("backup/a.txt"), "alpha");
    TRestoreTask restore;
    restore.Source = home.filePath("backup");
    restore.DestDir = home.filePath("restored");
    restore.Overwrite = 0;
    restore.LogFile = 1;
    restore.LogName = home.filePath("logs/Back.log");
    const QString restoreTask = home.filePath("Back.rsj");
    ASSERT_TRUE(WriteRestoreTask(restoreTask, restore));
    kvtest::writeFile(home.filePath("old/b.txt"), "beta");
    TCleanupTask cleanup;
    cleanup.Directory = home.filePath("old");
    cleanup.Mode = 0;
    cleanup.LogFile = 1;
    cleanup.LogName = home.filePath("logs/Old.log");
    const QString cleanupTask = home.filePath("Old.cuj");
    ASSERT_TRUE(SaveCleanupTask(cleanupTask, cleanup));

    ProgramParts program;
    WindowRuns window(program, home.path());
    TBackupRunEntries &runs = window.runs;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.panel.Form()));

    bool inRun = false, logPressed = false, shownDuringRun = false;
    // The run blocks the test function, so this timer, served by the run's own event handling, is
    // the only place where the button can be pressed and the viewer watched.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // Once seen, the value stays true, so a viewer that appeared only briefly during the run
        // is still noticed.
        shownDuringRun = shownDuringRun || (inRun && TextViewer && TextViewer->isVisible());
        // The short circuit keeps the button from being pressed again after the first success in a
        // row.
        logPressed = logPressed || clickShownLogButton();
    });
    struct Row {
        const char *kind, *title;
        QString log;
        std::function<TBuResult()> run;
        // Left empty for the cleanup, whose effect is a file that disappears; that is checked
        // after the loop.
        QString done; // what the run did, on disk
    };
    const Row rows[] = {
        {"restore", "Restore task: Back.rsj", restore.LogName,
         [&] { return runs.RunRestoreTaskList(u'"' + restoreTask + u'"', 0, iaPrompt); },
         home.filePath("restored/a.txt")},
        {"cleanup", "Cleanup task: Old.cuj", cleanup.LogName,
         [&] { return runs.RunCleanupTaskList(u'"' + cleanupTask + u'"', 0, iaPrompt); }, QString()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.kind);
        // Closes the viewer of the row before, so that a visible one afterwards must belong to
        // this run. The pointer is null until a viewer has been made.
        if (TextViewer)
            TextViewer->close();
        logPressed = false;
        shownDuringRun = false;
        watch.start(20);
        // Set right before the call and cleared right after it, to tell a viewer shown during the
        // run from one shown after it.
        inRun = true;
        (void)row.run();
        inRun = false;
        watch.stop();
        EXPECT_TRUE(logPressed);
        EXPECT_FALSE(shownDuringRun) << "the log was shown over the running run";
        EXPECT_TRUE(row.done.isEmpty() || QFileInfo::exists(row.done)) << row.done.toStdString();
        ASSERT_TRUE(TextViewer && TextViewer->isVisible()) << "nothing was shown for the run";
        EXPECT_FALSE(TextViewer->isModal());
        EXPECT_EQ(TextViewer->TextName(), row.log);
        auto *memo = TextViewer->findChild<TTextLineView *>();
        ASSERT_TRUE(memo);
        const QString shown = memo->Text();
        EXPECT_TRUE(shown.contains(QLatin1String(row.title))) << TextViewer->TextName().toStdString();
        EXPECT_TRUE(shown.contains("Status: ")) << "the log was shown before the run ended it";
    }
    // The cleanup's counterpart to the "done" file of the restore: the file in the cleaned folder
    // must be gone.
    EXPECT_FALSE(QFileInfo::exists(home.filePath("old/b.txt")));
    if (TextViewer)
        TextViewer->close();
    window.panel.Form()->FormDestroy();
    SetProgramConfirmation(savedConfirmation);
}

TEST(ControlPanelTest, CheckForUpdateFromTheMenuReportsAServerThatCannotBeReached)
{
    QTemporaryDir home;
    EnvScope homeScope("HOME", home.path());
    PrivateConfigHome config;
    ProgramParts program;
    program.Options.NoSplash = true;
    const QString iniName = home.filePath("kv/Kelvex.ini");
    // A port nothing listens on: the check fails at once, without a network.
    kvtest::writeFile(home.filePath("kv/Kelvex.cfg"), "[Updates]\nServer=http://127.0.0.1:1\n");
    TControlPanel panel;
    panel.AttachProgram(program.Parts(iniName));
    ScriptedDialogService dialogs;
    DialogServiceScope scope(dialogs);
    panel.ShowMainWindow();
    panel.Form()->Menus()->Item(QStringLiteral("pmiCheckUpdate"))->trigger();
    ASSERT_FALSE(dialogs.calls().isEmpty());
    // The text may come through either kind of dialog call, so both fields are joined and the test
    // need not know which one was used.
    const QString said = dialogs.calls().last().message.Text + dialogs.calls().last().standard.Text;
    EXPECT_TRUE(said.startsWith(QStringLiteral("Update server is not available!"))) << said.toStdString();
    // The value is a number, a semicolon and the ISO date, so the part after the first semicolon
    // is compared. It is written although the check itself failed.
    EXPECT_EQ(ReadIniString(home.filePath("kv/Kelvex.cfg"), "Updates", "LastCheck", QString()).section(u';', 1).trimmed(),
              QDate::currentDate().toString(Qt::ISODate))
        << "the day of the check is kept";
    panel.Form()->FormDestroy();
}

TEST(ControlPanelTest, TheLogAskedForAtTheEndOfARunShowsOnceTheRunIsOver)
{
    QTemporaryDir home;
    EnvScope homeScope("HOME", home.path());
    PrivateConfigHome config;
    const QString source = home.filePath("src");
    kvtest::writeFile(source + "/a.txt", "alpha");
    const QString dest = home.filePath("dest");
    const QString task = home.filePath("Docs.buj");
    // A second task for the same destination, to be run by another process. With a file of its own
    // it leaves the first task's "LastBackup" alone, which this test reads.
    const QString other = home.filePath("Other.buj");
    ASSERT_TRUE(kvtest::WriteOneFolderTask(task, source, dest));
    ASSERT_TRUE(kvtest::WriteOneFolderTask(other, source, dest));
    const ProgramLogsIn logs(home.path());
    ProgramParts program;
    program.State.TaskLists[tlBackup] << TTaskListEntry{task, false, false};
    program.State.CurrentTasks[tlBackup] = task;
    WindowRuns window(program, home.path());
    TControlPanel &panel = window.panel;
    TBackupRunEntries &runs = window.runs;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.Form()));

    // "Log" in the end display; then, when the viewer shows, what the run has finished by then
    // and whether another run can use the destination.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.remove("QT_QPA_PLATFORM");
    // Without the display variables the child cannot open windows on the screen the test is using.
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    bool logPressed = false, viewerSeen = false, viewerModal = true;
    QString lastBackupWhenShown;
    // -1 means that the second run has not taken place; the test expects 0 from it.
    int secondRun = -1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Works in two steps over several ticks: first press "Log" as soon as it can be pressed,
        // then wait for the viewer. Returning after the press leaves the run free to finish.
        if (!logPressed && clickShownLogButton()) {
            logPressed = true;
            return;
        }
        if (viewerSeen || !TextViewer || !TextViewer->isVisible())
            return;
        // Set before the long wait below, so that no later tick starts another child process.
        viewerSeen = true;
        viewerModal = TextViewer->isModal();
        // Read at the moment the viewer appears, since reading it later would not show whether the
        // run had already finished its task file by then.
        lastBackupWhenShown = ReadIniString(task, "Global", "LastBackup", QString());
        QProcess p;
        p.setProcessEnvironment(env);
        // A backup from a second process to the same destination succeeds only if the first run
        // has let go of it.
        p.start(KV_KELVEX_PATH, {"-force", "-prompt:quiet", "-noupdate", other});
        p.waitForFinished(kvtest::scaledMs(120000));
        secondRun = p.exitCode();
        // A viewer that held up the run would hold up this test as well.
        if (viewerModal)
            TextViewer->close();
    });
    poll.start(50);
    auto *start = panel.Form()->findChild<QAbstractButton *>("bbBuStart");
    ASSERT_TRUE(start && start->isEnabled());
    start->click();
    // The click may return before the timer has noticed the viewer, so events are processed until
    // it has, for at most a minute.
    ASSERT_TRUE(kvtest::waitUntil([&] {
        QCoreApplication::processEvents();
        return viewerSeen;
    }, 60000)) << "log pressed " << logPressed;
    poll.stop();
    EXPECT_FALSE(viewerModal);
    EXPECT_FALSE(lastBackupWhenShown.isEmpty()) << "the task file was not written before the viewer showed";
    EXPECT_EQ(secondRun, 0) << "the destination was still held";
    EXPECT_TRUE(TextViewer->windowTitle().contains("Show log file")) << TextViewer->windowTitle().toStdString();

    // A second run closes the open viewer and the end display's log shows the new run.
    auto *memo = TextViewer->findChild<TTextLineView *>();
    ASSERT_TRUE(memo);
    // Counts the headings in the log before the second run; the count has to grow if the viewer
    // shows the newer state.
    const qsizetype firstRuns = memo->Text().count("Kelvane -");
    ASSERT_GE(firstRuns, 1);
    logPressed = false;
    bool closedDuringRun = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // The end display belongs to the run: the old view is gone by now.
        const bool viewerClosed = TextViewer && !TextViewer->isVisible();
        if (!logPressed && clickShownLogButton()) {
            closedDuringRun = viewerClosed;
            logPressed = true;
        }
    });
    watch.start(20);
    start->click();
    // The run is over when the click returns, so the timer can stop and the results can be checked
    // at once.
    watch.stop();
    EXPECT_TRUE(logPressed);
    EXPECT_TRUE(closedDuringRun);
    ASSERT_TRUE(TextViewer && TextViewer->isVisible());
    // Looked up again, as the viewer now shown need not be the object the earlier pointer came
    // from.
    memo = TextViewer->findChild<TTextLineView *>();
    ASSERT_TRUE(memo);
    EXPECT_GT(memo->Text().count("Kelvane -"), firstRuns) << "the viewer shows the old log";
    TextViewer->close();

    // "Log" at the end of a verify run shows its log once the run is over.
    QDirIterator copies(dest, {"a.txt"}, QDir::Files, QDirIterator::Subdirectories);
    ASSERT_TRUE(copies.hasNext());
    TVerifyTask verify;
    // Any of the copies will do, since both tasks save the same source folder; the first one found
    // is compared with that source.
    verify.Source = QFileInfo(copies.next()).path();
    verify.Origin = false;
    verify.DestDir = source;
    const QString verifyTask = home.filePath("Check.vfj");
    ASSERT_TRUE(verify.WriteTaskFile(verifyTask));
    logPressed = false;
    // The same timer serves again, with logPressed cleared so that its handler presses the button
    // for this run too.
    watch.start(20);
    (void)runs.RunVerifyTaskList(u'"' + verifyTask + u'"', 0, iaPrompt);
    watch.stop();
    EXPECT_TRUE(logPressed);
    EXPECT_TRUE(TextViewer && TextViewer->isVisible()) << "nothing was shown for the verify run";
    if (TextViewer)
        TextViewer->close();
    panel.Form()->FormDestroy();
}
