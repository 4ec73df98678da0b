#include "mainwindow/forms/ControlPanel.h"

#include "foundation/program/BuConsts.h"
#include "foundation/run/ScriptedDialogService.h"
#include "mainwindow/autobackup/AutoRunner.h"
#include "mainwindow/forms/BuMainForm.h"
#include "mainwindow/forms/StartScreen.h"
#include "platform/SessionCommand.h"
#include "shell/CommandLine.h"
#include "shell/ProgramSettings.h"
#include "shell/RunEntries.h"
#include "testsupport/TestSupport.h"

#include <QCoreApplication>
#include <QFile>

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace kv;

namespace {

struct ProgramParts {
    TProgramIniEnvironment Env;
    TKvSettings Settings;
    TProgramIniState State;
    TProgramPaths Paths;
    TStartOptions Options;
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

TEST(ControlPanelTest, SplashIsShownUnlessSwitchedOff)
{
    struct Row {
        bool noSplash, noSplashSetting, shown;
    } rows[] = {{false, false, true}, {true, false, false}, {false, true, false}};
    for (const Row &r : rows) {
        ProgramParts program;
        program.Options.NoSplash = r.noSplash;
        program.Settings.StartSettings.NoSplashScreen = r.noSplashSetting;
        TControlPanel panel;
        panel.AttachProgram(program.Parts(QStringLiteral("/nonexistent/Kelvex.ini")));
        EXPECT_EQ(panel.Splash() != nullptr && panel.Splash()->isVisible(), r.shown) << r.noSplash << r.noSplashSetting;
    }
}

TEST(ControlPanelTest, AFailedSaveOfTheIniFileIsShown)
{
    QTemporaryDir dir;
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
    ASSERT_EQ(dialogs.calls().size(), 1);
    EXPECT_TRUE(dialogs.calls().first().message.Text.contains(ini)) << dialogs.calls().first().message.Text.toStdString();
    const QString good = dir.filePath("Kelvex.ini");
    program.State.TaskLists[tlBackup] << TTaskListEntry{"Alpha.buj", false, false};
    panel.AttachProgram(program.Parts(good));
    EXPECT_TRUE(panel.WriteSettings());
    EXPECT_EQ(dialogs.calls().size(), 1);
    EXPECT_TRUE(kvtest::iniSectionsByPython(good).contains(R"("Task0": "Alpha.buj")"));
}

// The backup run as the runner sees it: each call recorded, every run a success.
class RecordingRuns : public TRunEntries
{
public:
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
    qint64 startDetached(const QString &, const QStringList &) override { return 4711; }
    bool stopDetached(qint64) override { return true; }
};

TEST(ControlPanelTest, TheSessionEndRunsTheLogoffSlotThroughTheProgramsRunner)
{
    QTemporaryDir dir;
    const QString task = dir.filePath("Logoff.buj");
    kvtest::writeFile(task, "");
    const QString ini = dir.filePath("Kelvex.ini");
    kvtest::writeFile(ini, QStringLiteral("[Config]\nTaskCount=1\n[AutoTask0]\nName=%1\nCaption=Logoff\nMode=4\n")
                               .arg(task).toUtf8());
    ProgramParts program;
    program.Options.NoSplash = true;
    program.Env.DefaultTaskDir = dir.path() + u'/';
    const TAutoBackupParts autoParts = AutoBackupParts();
    program.Env.MakeAutoTask = autoParts.MakeAutoTask;
    ASSERT_TRUE(LoadFromIni(ini, program.Env, program.Settings, program.State, program.Paths));
    ASSERT_TRUE(program.State.LogOffActive);

    TEndState end;
    RecordingRuns runs;
    SilentMessages messages;
    TAutoBackupContext context;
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
    EXPECT_NE(panel.RunLogoffBackups(), 5);
    EXPECT_EQ(runs.Calls, QStringList{ranSlot});
    // The slot's new state was written back beside the settings.
    EXPECT_TRUE(kvtest::iniSectionsByPython(ini).contains("BackupDate")) << kvtest::iniSectionsByPython(ini).toStdString();

    // The session manager asks: refused once, the backup follows from the event loop.
    EXPECT_FALSE(panel.CommitDataRequest());
    EXPECT_FALSE(panel.CommitDataRequest()) << "asked again before the backup ran";
    EXPECT_EQ(runs.Calls.size(), 1);
    EXPECT_TRUE(kvtest::waitUntil([&] {
        QCoreApplication::processEvents();
        return runs.Calls.size() == 2;
    }, 10000));
    EXPECT_EQ(runs.Calls.value(1), ranSlot);
    EXPECT_TRUE(panel.CommitDataRequest()) << "the backup is done: the session may end";
    EXPECT_TRUE(end.DownTask);
    EXPECT_EQ(end.LogOffMode, dmLogOff);

    // Closing the window points the session's autostart entry at the automatic backups.
    QTemporaryDir config;
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    panel.ShowMainWindow();
    ASSERT_NE(panel.Form(), nullptr);
    panel.Form()->close();
    const QString entry = kvtest::readFile(config.filePath("autostart/kelvex.desktop"));
    EXPECT_TRUE(entry.contains(QRegularExpression("\\nExec=.*/kelvex -auto\\n"))) << entry.toStdString();
    qputenv("XDG_CONFIG_HOME", oldConfig);
    sys::setSessionCommandRunner(nullptr);
}

} // namespace
