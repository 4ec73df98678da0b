#include "shell/StartDispatch.h"

#include "foundation/ini/IniFileUtils.h"
#include "foundation/program/ProgramEnvironment.h"
#include "shell/AutoBackupService.h"
#include "shell/MainWindowService.h"
#include "shell/RunEntries.h"
#include "shell/tests/RecordingMessages.h"
#include "testsupport/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace kv;

TEST(StartDispatch, ApplyRunResultHonoursTheErractionsMask)
{
    // A masked exit code cancels the shutdown. Going by the rows, bit 0x01 stands for exit code 1,
    // 0x02 for 2, 0x04 for 3, 0x08 for 6 and 0x10 for 4. Exit code 5 has no bit, so even the full
    // mask 0x1f lets the shutdown through, and mask 0x08 does not touch code 3.
    const struct {
        quint32 mask;
        int exitCode;
        int result;
        bool idleOff;
        bool allowAction;
        TDownMode mode;
        TSuspendMode suspend;
        bool downTask;
    } rows[] = {
        {0, 0, brShutdown, false, true, dmShutdown, smNone, true},
        {0, 0, brShutdown, true, true, dmIdleOff, smNone, true},
        {0, 4, brLogOff, false, true, dmLogOff, smNone, true},
        {0x10, 4, brShutdown, false, true, dmNone, smNone, false}, // 4 masked
        {0x10, 5, brShutdown, false, true, dmShutdown, smNone, true}, // 5 never cancels
        {0x1f, 5, brShutdown, false, true, dmShutdown, smNone, true},
        {0x01, 1, brShutdown, false, true, dmNone, smNone, false},
        {0x02, 2, brShutdown, false, true, dmNone, smNone, false},
        {0x04, 3, brShutdown, false, true, dmNone, smNone, false},
        {0x08, 6, brShutdown, false, true, dmNone, smNone, false},
        {0x08, 3, brShutdown, false, true, dmShutdown, smNone, true}, // another bit
        {0, 0, brStandby, false, true, dmNone, smStandby, false},
        {0, 0, brHibernate, false, true, dmNone, smHibernate, false},
        {0, 0, brOK, false, true, dmNone, smNone, false},
        {0, 5, brError, false, true, dmNone, smNone, false},
        {0, 0, brShutdown, false, false, dmNone, smNone, false}, // actions not allowed
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << "mask " << row.mask << " exit " << row.exitCode << " result " << row.result);
        TEndState state;
        state.NoActionOnError = row.mask;
        state.AllowAction = row.allowAction;
        state.LogOffMode = dmRestart; // from the command line; always replaced
        // Set beforehand, so that the rows expecting false prove that the call clears it.
        state.DownTask = true;
        // The suspend mode comes back twice, as the return value and in the state. Standby and
        // hibernate are reported only that way: their rows expect dmNone and no down task.
        EXPECT_EQ(ApplyRunResult(state, row.result, row.idleOff, row.exitCode), row.suspend);
        EXPECT_EQ(state.LogOffMode, row.mode);
        EXPECT_EQ(state.SuspendMode, row.suspend);
        EXPECT_EQ(state.DownTask, row.downTask);
    }
}

// Each option carries its own leading blank, so the text can be put straight behind a command
// line. Values without an option add nothing: normal priority, iaNone, starter 0 and the starter
// number 9, which has no name in the expected text.
TEST(StartDispatch, ChildRunOptionsPassPromptSpeedAndStarter)
{
    EXPECT_EQ(ChildRunOptions(QThread::NormalPriority, iaNone, 0), QString());
    EXPECT_EQ(ChildRunOptions(QThread::HighPriority, iaQuiet, 1), " -prompt:quiet -speed:fast -startapp:scheduler");
    EXPECT_EQ(ChildRunOptions(QThread::LowestPriority, iaPrompt, 5), " -prompt:wait -speed:slow -startapp:kvmon");
    EXPECT_EQ(ChildRunOptions(QThread::NormalPriority, iaQuietError, 3), " -prompt:silent -startapp:kvstarter");
    EXPECT_EQ(ChildRunOptions(QThread::NormalPriority, iaDelay, 9), " -prompt:delay");
}

// A comma inside quotes belongs to the name, and the quotes and the blank after a separating comma
// are dropped, so the first line gives three names and not four. A null string gives an empty
// list, not a list with one empty name.
TEST(StartDispatch, TaskListsSplitOutsideQuotes)
{
    EXPECT_EQ(SplitTaskList(R"(a.buj,"b, c.buj", d)"), (QStringList{"a.buj", "b, c.buj", "d"}));
    EXPECT_EQ(SplitTaskList(QString()), QStringList());
    EXPECT_EQ(SplitTaskList("#"), QStringList{"#"});
}

TEST(StartDispatch, OnlyStartsWithoutARunKindShowWindows)
{
    // Each row changes a single option of a default TStartOptions, so its outcome hangs on that
    // option alone. Naming a task file still shows windows, while the task list "#" counts as a
    // run of its own.
    const struct {
        std::function<void(TStartOptions &)> set;
        bool showsWindows;
    } rows[] = {
        {[](TStartOptions &) {}, true},
        {[](TStartOptions &o) { o.CmdTasks = "task.buj"; }, true},
        {[](TStartOptions &o) { o.DoEdit = true; }, true},
        {[](TStartOptions &o) { o.CmdTasks = "#"; }, false},
        {[](TStartOptions &o) { o.ForceTask = true; }, false},
        {[](TStartOptions &o) { o.DownTask = true; }, false},
        {[](TStartOptions &o) { o.StartTask = true; }, false},
        {[](TStartOptions &o) { o.ProtTask = true; }, false},
        {[](TStartOptions &o) { o.RestTask = true; }, false},
        {[](TStartOptions &o) { o.VerifyTask = true; }, false},
        {[](TStartOptions &o) { o.CleanTask = true; }, false},
    };
    // The setters have no printable name, so the row number identifies a failing row.
    int index = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(index++);
        TStartOptions options;
        row.set(options);
        EXPECT_EQ(StartShowsWindows(options), row.showsWindows);
    }
}

namespace {

// The runs as the dispatch reaches them: each backup's task file recorded.
class DispatchRuns : public TRunEntries
{
public:
    // Notes the task path and reports success without reading the file, so the tests can use task
    // files with no content.
    TBuResult DoBackupJob(int, TInteraction, QThread::Priority, const QString &ATaskPath, TAutoRunInfo *) override
    {
        Tasks << ATaskPath;
        return brOK;
    }
    // The other kinds of run report an error, so a dispatch that took a wrong turn would not pass
    // for a successful backup.
    TBuResult RunRestoreTaskList(const QString &, int, TInteraction) override { return brError; }
    TBuResult RunVerifyTaskList(const QString &, int, TInteraction) override { return brError; }
    TBuResult RunCleanupTaskList(const QString &, int, TInteraction) override { return brError; }
    QStringList Tasks;
};

// A window program whose user answers the default-task question with AChosen.
class ChoosingWindow : public THeadlessMainWindow
{
public:
    // The count tells "never asked" from "asked and declined", which both leave the recorded runs
    // empty. An empty Chosen stands for a user who declines.
    QString SelectDefaultTask() override
    {
        ++Asked;
        return Chosen;
    }
    QString Chosen;
    int Asked = 0;
};

} // namespace

// The rows build on each other and must stay in this order: the third stores the user's choice,
// and the fourth, unattended and without an answer, runs only because that choice was kept. Each
// row still gets a new dispatch, window and recorder, so nothing but the stored setting passes
// from one to the next.
TEST(StartDispatch, AFolderRunWithoutADefaultTaskAsksForOneAndKeepsIt)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath("Kelvex.ini");
    const QString chosen = dir.filePath("tasks/Docs.buj");
    ASSERT_TRUE(QDir().mkpath(dir.filePath("tasks")));
    QFile task(chosen);
    ASSERT_TRUE(task.open(QIODevice::WriteOnly));
    task.close();
    // Starts from an empty default task, whatever ran before in this process. TaskDir is the
    // folder that the stored name is later relative to.
    ChangeProgramEnvironment([&](TProgramEnvironment &e) {
        e.TaskDir = dir.filePath("tasks/");
        e.ProgramSettings.OtherSettings.DefaultTask.clear();
    });
    const struct {
        const char *name;
        TInteraction interAct;
        QString answer;
        int asked;
        QStringList ran;
    } rows[] = {
        {"unattended: never asked", iaQuiet, chosen, 0, {}},
        {"declined", iaDelay, QString(), 1, {}},
        {"chosen", iaDelay, chosen, 1, {chosen}},
        {"kept from then on", iaQuiet, QString(), 0, {chosen}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        TStartOptions options;
        options.ForceTask = true;
        options.SDir = dir.filePath("folder");
        options.InterActiveMode = row.interAct;
        TEndState end;
        TDispatchContext context;
        // Points into the temporary folder, so the kept choice is written there and can be read
        // back below.
        context.IniName = ini;
        DispatchRuns runs;
        ChoosingWindow window;
        window.Chosen = row.answer;
        RecordingMessages messages;
        TStartDispatch dispatch(options, end, context, runs, window, messages);
        // False comes back here even when the task ran, so the outcome has to be read from the
        // exit code.
        EXPECT_FALSE(dispatch.Dispatch());
        EXPECT_EQ(window.Asked, row.asked);
        EXPECT_EQ(runs.Tasks, row.ran);
        // Not being asked and declining end alike, with ecTaskNotFound.
        EXPECT_EQ(end.ExitCode, row.ran.isEmpty() ? ecTaskNotFound : ecSuccess) << messages.Errors.join(u'\n').toStdString();
    }
    // Stored relative to the task folder, as task files in the settings are.
    EXPECT_EQ(ReadIniString(ini, "Config", "DefaultTask", QString()), "Docs.buj");
    // The choice has to reach the settings in memory as well as the ini file.
    EXPECT_EQ(ProgramEnvironment()->ProgramSettings.OtherSettings.DefaultTask, "Docs.buj");
    // The environment outlives this test; a default task left in it would change later folder
    // runs.
    ChangeProgramEnvironment([](TProgramEnvironment &e) { e.ProgramSettings.OtherSettings.DefaultTask.clear(); });
}

namespace {

// A window program that records the start dialogs it shows.
class StartDialogWindow : public THeadlessMainWindow
{
public:
    // Notes the file and answers as if the user had cancelled, so the test learns whether the
    // dialog came up without a run having to follow.
    TModalResult ShowStartDialog(const QString &, const QString &AFileName) override
    {
        Shown << AFileName;
        return StartCancelled;
    }
    QStringList Shown;
};

} // namespace

// A file named on the command line that is no task is refused before the start dialog shows; a
// task file gets the dialog.
TEST(StartDispatch, AFileThatIsNoTaskIsRefusedBeforeTheStartDialog)
{
    QTemporaryDir dir;
    // Both names end in .buj, so the refusal can only rest on the content.
    const QString noTask = dir.filePath("notask.buj");
    const QString task = dir.filePath("task.buj");
    QFile bytes(noTask);
    ASSERT_TRUE(bytes.open(QIODevice::WriteOnly));
    bytes.write("\x01\x02 not a task\n");
    bytes.close();
    // One key in the section "Global" is enough for the file to pass as a task.
    ASSERT_FALSE(WriteIniString(task, "Global", "Destination", dir.filePath("bk")).failed());
    const struct {
        QString file;
        bool refused;
    } rows[] = {{noTask, true}, {task, false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.file.toStdString());
        TStartOptions options;
        options.CmdTasks = row.file;
        options.InterActiveMode = iaPrompt;
        TEndState end;
        TDispatchContext context;
        context.IniName = dir.filePath("Kelvex.ini");
        DispatchRuns runs;
        StartDialogWindow window;
        RecordingMessages messages;
        TStartDispatch dispatch(options, end, context, runs, window, messages);
        EXPECT_FALSE(dispatch.Dispatch());
        EXPECT_EQ(window.Shown, row.refused ? QStringList() : QStringList{row.file});
        // Counts only the messages about a missing task format, so any other error would not be
        // mistaken for the refusal; the full list is printed on failure.
        EXPECT_EQ(messages.Errors.filter(QStringLiteral("no task file")).size(), row.refused ? 1 : 0)
            << messages.Errors.join(u'\n').toStdString();
        if (row.refused)
            EXPECT_EQ(end.ExitCode, ecInvalidTask);
    }
}

namespace {

// Runs that the test holds active, as a run from the window is while its display pumps events.
class HeldRuns : public DispatchRuns
{
public:
    // Lets the test switch an active run on and off at will, with no real backup behind it.
    bool RunActive() const override { return Active; }
    bool Active = false;
};

// The automatic backups, each call's mode recorded.
class RecordingAutoBackups : public TAutoBackupService
{
public:
    // The recorded modes give both the number of calls and their kind, which is all the test below
    // compares.
    TBuResult RunBackupTasks(const QString &, int AMode, QThread::Priority, TInteraction) override
    {
        Modes << AMode;
        return brOK;
    }
    bool WaitActive() const override { return false; }
    QList<int> Modes;
};

} // namespace

TEST(StartDispatch, AnAutomaticStartHandedOverRunsTheSlotsDueAtStartOnceAndNeverInsideARun)
{
    TStartOptions options;
    TEndState end;
    TDispatchContext context;
    HeldRuns runs;
    THeadlessMainWindow window;
    RecordingMessages messages;
    TStartDispatch dispatch(options, end, context, runs, window, messages);
    RecordingAutoBackups autoBackups;
    dispatch.SetAutoBackups(&autoBackups);

    // With no run active the slots start within this very call: the check that follows comes
    // before any events are processed.
    dispatch.RunHandedOverAutoStart();
    EXPECT_EQ(autoBackups.Modes, QList<int>{0});
    // Two starts handed over during a run stand for the logon once, after that run.
    runs.Active = true;
    // Both calls fall into the active run, so neither may start the slots now, and together they
    // may add just one entry later.
    dispatch.RunHandedOverAutoStart();
    dispatch.RunHandedOverAutoStart();
    // Gives a postponed start the chance to fire too early; the count must still be 1.
    QCoreApplication::processEvents();
    EXPECT_EQ(autoBackups.Modes.size(), 1) << "the slots ran inside the run";
    runs.Active = false;
    // The postponed start depends on the event loop, so the condition pumps events itself until
    // the second entry arrives or the wait gives up.
    EXPECT_TRUE(kvtest::waitUntil([&] {
        QCoreApplication::processEvents();
        return autoBackups.Modes.size() >= 2;
    }, 10000));
    EXPECT_EQ(autoBackups.Modes, (QList<int>{0, 0}));
    EXPECT_FALSE(dispatch.BackupIsRunning());
}
