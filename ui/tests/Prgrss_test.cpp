/*
 * Checks progress bars and two small indicators by their computed state instead of their pixels.
 * The bars get a fixed size, and after each change of position, range, border or style the tests
 * read back the rectangle, the status and the timer. The nudge mode is driven by direct calls and
 * counted through its signal, so no test has to wait for a timer.
 */
#include "ui/Indicators.h"
#include "ui/Prgrss.h"

#include <gtest/gtest.h>

using namespace kv;

TEST(Prgrss, NormalBarSpansItsPositionAndStaysStill)
{
    TNewProgressBar bar;
    // An inset of 2 on each side leaves an inner area of 147 x 7, the base of the rectangles
    // below.
    bar.resize(151, 11);
    EXPECT_EQ(bar.Status(), psOff);
    EXPECT_FALSE(bar.TimerActive());
    bar.SetPosition(50);
    EXPECT_EQ(bar.BarRect(), QRect(2, 2, 74, 7));  // MulDiv(50, 147, 100) = 74 (rounded)

    // Min = Max: MulDiv gives -1, no bar.
    bar.SetMin(10);
    bar.SetMax(10);
    EXPECT_TRUE(bar.BarRect().isEmpty());
    // Above Max the bar is wider than the inner area: callers clamp.
    bar.SetMin(0);
    bar.SetMax(100);
    bar.SetPosition(150);
    EXPECT_GT(bar.BarRect().width(), bar.width() - 2 * bar.Inset());
}

TEST(Prgrss, InsetIsLimitedByTheHeight)
{
    TNewProgressBar bar;
    bar.resize(151, 11);
    bar.SetBorder(5);
    EXPECT_EQ(bar.Inset(), 4);
    bar.SetBorder(1);
    EXPECT_EQ(bar.Inset(), 2);
}

TEST(Prgrss, BlockStylesAnimateAndStopWhenNormalAgain)
{
    TNewProgressBar bar;
    bar.resize(151, 11);
    bar.SetPosition(30);
    bar.SetStyle(npsReverse);
    EXPECT_EQ(bar.Status(), psOn);
    EXPECT_TRUE(bar.TimerActive());
    EXPECT_EQ(bar.Current(), 0);
    // The block is 50 wide whatever the position, here 30.
    EXPECT_EQ(bar.BarRect(), QRect(2, 2, 50, 7));

    bar.SetStyle(npsContinuous);
    EXPECT_EQ(bar.Current(), 5);  // BarWidth / 10
    EXPECT_EQ(bar.BarRect(), QRect(2, 2, 3, 7));  // grows in from the left

    bar.SetStyle(npsNormal);
    EXPECT_EQ(bar.Status(), psOff);
    EXPECT_FALSE(bar.TimerActive());
    // Going back to the normal style also drops the position of 30 set above.
    EXPECT_EQ(bar.Position(), 0);

    bar.Pause(true);
    EXPECT_FALSE(bar.TimerActive());
}

TEST(Prgrss, NudgeStepsEveryIntervalPlusOneCalls)
{
    TNewProgressBar bar;
    bar.SetInterval(10);
    bar.SetStatus(psNudge);
    struct {
        int n = 0;
        int count() const { return n; }
    } steps;
    QObject::connect(&bar, &TCustomProgress::OnIncrement, [&steps] { ++steps.n; });
    for (int i = 0; i < 10; ++i)
        bar.Nudge();
    // With an interval of 10 the first ten calls only count and the eleventh steps, so 22 calls
    // give two steps.
    EXPECT_EQ(steps.count(), 0);
    bar.Nudge();
    EXPECT_EQ(steps.count(), 1);
    EXPECT_EQ(bar.Current(), 2);
    for (int i = 0; i < 11; ++i)
        bar.Nudge();
    EXPECT_EQ(steps.count(), 2);
    // Outside psNudge a nudge does nothing.
    bar.SetStatus(psOff);
    for (int i = 0; i < 30; ++i)
        bar.Nudge();
    EXPECT_EQ(steps.count(), 2);
}

// A disabled spot looks the same on or off, while a disabled lamp still shows its state.
TEST(Indicators, DisabledSpotShowsButtonFaceAndLampKeepsItsColour)
{
    TSpotIndicator spot;
    EXPECT_EQ(spot.ColorOn(), RGB(255, 0, 0));
    EXPECT_EQ(spot.ColorOff(), clWhite);
    EXPECT_EQ(spot.Border(), 2);
    spot.SetIndicate(true);
    EXPECT_EQ(spot.SpotColor(), RGB(255, 0, 0));
    spot.setEnabled(false);
    EXPECT_EQ(spot.SpotColor(), clBtnFace);
    spot.SetIndicate(false);
    EXPECT_EQ(spot.SpotColor(), clBtnFace);

    TLamp lamp;
    EXPECT_TRUE(lamp.LightOn());
    EXPECT_EQ(lamp.SpotColor(), RGB(228, 188, 27));
    lamp.setEnabled(false);
    EXPECT_EQ(lamp.SpotColor(), RGB(228, 188, 27));
    lamp.SetLightOn(false);
    EXPECT_EQ(lamp.SpotColor(), RGB(128, 128, 128));
}
