#include "shell/StartDispatch.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kv;

TEST(StartDispatch, ApplyRunResultHonoursTheErractionsMask)
{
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
        state.DownTask = true;
        EXPECT_EQ(ApplyRunResult(state, row.result, row.idleOff, row.exitCode), row.suspend);
        EXPECT_EQ(state.LogOffMode, row.mode);
        EXPECT_EQ(state.SuspendMode, row.suspend);
        EXPECT_EQ(state.DownTask, row.downTask);
    }
}

TEST(StartDispatch, ChildRunOptionsPassPromptSpeedAndStarter)
{
    EXPECT_EQ(ChildRunOptions(QThread::NormalPriority, iaNone, 0), QString());
    EXPECT_EQ(ChildRunOptions(QThread::HighPriority, iaQuiet, 1), " -prompt:quiet -speed:fast -startapp:scheduler");
    EXPECT_EQ(ChildRunOptions(QThread::LowestPriority, iaPrompt, 5), " -prompt:wait -speed:slow -startapp:kvmon");
    EXPECT_EQ(ChildRunOptions(QThread::NormalPriority, iaQuietError, 3), " -prompt:silent -startapp:kvstarter");
    EXPECT_EQ(ChildRunOptions(QThread::NormalPriority, iaDelay, 9), " -prompt:delay");
}

TEST(StartDispatch, TaskListsSplitOutsideQuotes)
{
    EXPECT_EQ(SplitTaskList(R"(a.buj,"b, c.buj", d)"), (QStringList{"a.buj", "b, c.buj", "d"}));
    EXPECT_EQ(SplitTaskList(QString()), QStringList());
    EXPECT_EQ(SplitTaskList("#"), QStringList{"#"});
}

TEST(StartDispatch, OnlyStartsWithoutARunKindShowWindows)
{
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
    int index = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(index++);
        TStartOptions options;
        row.set(options);
        EXPECT_EQ(StartShowsWindows(options), row.showsWindows);
    }
}
