/*
 * Checks the plain values behind a run's state: what an interaction mode means for waiting and
 * prompting, how Start wipes the traces of the last run, and the short title codes.
 */
#include "backup/context/RunState.h"

#include <gtest/gtest.h>

using namespace kv;

namespace {

TEST(RunState, interactionValuesTable)
{
    struct Row {
        TInteraction mode;
        int waitTime;
        bool prompt;
        bool errPrompt;
    } const rows[] = {
        {iaPrompt, 0, true, true},     {iaDelay, 7, false, false},   {iaQuiet, -1, false, false},
        {iaErrorPrompt, 7 + 4096, true, true}, {iaQuietError, -2, false, true}, {iaNone, 0, false, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(int(row.mode));
        // 7 is the delay passed in. iaDelay hands it on, iaErrorPrompt adds 4096 and gives 4103,
        // and the two quiet modes have fixed negative values.
        const TInteractionValues v = InteractionValues(row.mode, 7);
        EXPECT_EQ(v.WaitTime, row.waitTime);
        EXPECT_EQ(v.Prompt, row.prompt);
        EXPECT_EQ(v.ErrPrompt, row.errPrompt);
    }
}

TEST(RunState, startClearsTheLastRun)
{
    TBackupRunState state;
    state.BuStatus = bsCancelAll;
    state.Counters.ErrCount = 3;
    state.PreResult = {3, 4};
    state.ErrorText = QStringLiteral("old");
    // 45293.75 is a day number with the time as its fraction; Heute below keeps the whole day,
    // 45293.0.
    state.Start(iaQuietError, 5, 45293.75, 10);
    EXPECT_FALSE(state.Stopped());
    EXPECT_EQ(state.Counters.ErrCount, 0);
    EXPECT_EQ(state.PreResult, TExtProgResult());
    EXPECT_TRUE(state.ErrorText.isEmpty());
    EXPECT_EQ(state.StartTime, 45293.75);
    EXPECT_EQ(state.Heute, 45293.0);
    EXPECT_EQ(state.TimeOutCount, 10);
    EXPECT_EQ(state.WaitTime, -2);
    EXPECT_TRUE(state.ErrPrompt);
    EXPECT_EQ(state.ProgressOptions.toInt(), 13u);
    EXPECT_TRUE(state.ProgressOptions.contains(poPause));
    EXPECT_FALSE(state.ProgressOptions.contains(poAction));
}

TEST(RunState, titleCodes)
{
    // Codes exist for 1 to 4; 0 and 5 show that the numbers on either side give an empty text.
    const char *codes[] = {"", "WS", "KM", "KS", "KP", ""};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(RunTitleCode(i), QString::fromLatin1(codes[i])) << i;
}

} // namespace
