/*
 * Checks how a run's exit code becomes a message, a bit that can cancel the follow-up action, and
 * one number that also holds the task. SetExitCode stores code and task in a TEndState, and
 * EndActionCancelled then tests that code against NoActionOnError, so both must be set before it
 * is asked. GetBuAction is tested on other fields: the permission flag and the chosen down and
 * suspend modes.
 */
#include "shell/ExitCode.h"

#include "foundation/program/KvTexts.h"

#include <gtest/gtest.h>

using namespace kv;

namespace {

} // namespace

TEST(ExitCode, CodesTextsAndTheErrActionsMask)
{
    struct Row {
        int code;
        const char *text;
        quint32 maskBit;
    };
    // Codes without a text of their own, success among them, share the fallback text. A maskBit of
    // 0 means that no mask cancels for that code.
    const Row rows[] = {
        {ecSuccess, "Unexpected error!", 0},
        {ecTaskNotFound, "Task not found!", 0x01},
        {ecDestNotFound, "Destination path not found!", 0x02},
        {ecSourceNotFound, "Source directory not found!", 0x04},
        {ecRunErrors, "Errors during backup!", 0x10},
        {ecAborted, "The backup was aborted by the user or due to an error!", 0},
        {ecInvalidTask, "Invalid task configuration!", 0x08},
        {7, "Unexpected error!", 0},
        {-1, "Unexpected error!", 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.code);
        EXPECT_EQ(ExitCodeText(r.code), QString::fromUtf8(r.text));
        EXPECT_EQ(NoActionBit(r.code), r.maskBit);
        TEndState state;
        state.SetExitCode(r.code, 3);
        EXPECT_EQ(state.ExitCode, r.code);
        EXPECT_EQ(state.FailedTask, 3);
        state.NoActionOnError = 0;
        EXPECT_FALSE(state.EndActionCancelled()) << "a mask of 0 cancels nothing";
        state.NoActionOnError = 0xFFFFFFFF;
        EXPECT_EQ(state.EndActionCancelled(), r.maskBit != 0) << "exit code 5 never cancels";
        // Every bit but the code's own: for 0x08 the mask is 0xFFFFFFF7, so testing a wrong bit
        // would show here.
        state.NoActionOnError = ~r.maskBit;
        EXPECT_FALSE(state.EndActionCancelled()) << "only the code's own bit cancels";
    }
}

TEST(ExitCode, MaskSixteenCancelsForErrorsOnly)
{
    TEndState state;
    state.NoActionOnError = 16;
    state.SetExitCode(ecRunErrors, 0);
    EXPECT_TRUE(state.EndActionCancelled());
    state.SetExitCode(ecAborted, 0);
    EXPECT_FALSE(state.EndActionCancelled());
}

TEST(ExitCode, LastErrorNamesTheAutomaticBackupAndItsCode)
{
    // Task 2 lands in the hundreds and the code in the digits below, so 203 splits back into both.
    const int lastError = LastErrorValue(2, ecSourceNotFound);
    EXPECT_EQ(lastError, 203);
    EXPECT_EQ(LastErrorTask(lastError), 2);
    EXPECT_EQ(ExitCodeText(LastErrorCode(lastError)), "Source directory not found!");
}

TEST(ExitCode, AfterRunActionOfACommandLineRun)
{
    struct Row {
        bool allow;
        bool downTask;
        TDownMode mode;
        TSuspendMode suspend;
        int action;
    };
    // Without AllowAction the result is 0 even with shutdown and standby chosen; with both
    // allowed, restart (1) wins over standby.
    const Row rows[] = {
        {true, false, dmNone, smNone, 0},        {false, true, dmShutdown, smStandby, 0},
        {true, true, dmLogOff, smNone, 2},       {true, true, dmRestart, smStandby, 1},
        {true, false, dmNone, smStandby, 3},     {true, false, dmNone, smHibernate, 4},
    };
    for (const Row &r : rows) {
        TEndState state;
        state.AllowAction = r.allow;
        state.DownTask = r.downTask;
        state.LogOffMode = r.mode;
        state.SuspendMode = r.suspend;
        EXPECT_EQ(state.GetBuAction(), r.action) << r.allow << r.downTask << int(r.mode) << int(r.suspend);
    }
}
