/*
 * Tests the progress window of a backup run and the smaller status window, first through tables
 * for the plain rule functions, then through whole windows driven by clicks, keys and close
 * requests. Most window tests build an OpenWindow, which joins stubbed shell services, a scripted
 * cache, a run control and the window. Progress goes into the cache and reaches the window through
 * UpdateView, while clicks come back as flags in the control. An end display that waits blocks the
 * call that started it, so whatever the user does in it must be queued with later beforehand.
 */
#include "foundation/ini/IniFileUtils.h"
#include "foundation/run/ScriptedDialogService.h"
#include "foundation/run/ScriptedRunUi.h"
#include "foundation/run/WinUtils.h"
#include "testsupport/TestSupport.h"
#include "ui/Prgrss.h"
#include "ui/StatusWindow.h"
#include "ui/ZeigFortschritt.h"
#include "ui/widgets/NxButtons.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace kv;

namespace {

// The shell's services as a test sets them.
class ZeigFortschrittTestServices : public TMainFormServices
{
public:
    // With 0 the window uses its stored position; the position test sets 2 to get a tiled child
    // run.
    int Instance = 0;
    // The wait in seconds that replaces the run's own when the user picks an action during the
    // run.
    int WaitTime = -1;
    int Minimized = 0;
    // Keeps the whole sequence, so a test can read the last entry after each step: 8 after
    // pausing, 2 after continuing, 0 once the end display has closed.
    QList<int> States;
    void MinimizeApplication() override { ++Minimized; }
    void SetTaskBarState(int State) override { States.append(State); }
    int KvInstance() const override { return Instance; }
    int StatusWaitTime() const override { return WaitTime; }
    bool SoundOn() const override { return false; }
};

// A window over a scripted cache, opened for a backup with the action group.
struct OpenWindow {
    // The order of these members matters: they are destroyed in reverse, so the window goes first,
    // while the services, cache and control it was given pointers to still exist.
    ZeigFortschrittTestServices services;
    TScriptedRunUi cache;
    TRunControl control;
    TZeigFortschritt window{&services};

    explicit OpenWindow(TProgressOptions options = TProgressOptions{poBackup, poAction, poPause}, int selected = 0)
    {
        cache.ShowProgress(QStringLiteral("Documents"), QStringLiteral("Destination"), QStringLiteral("/backup"),
                           options, selected, false, false);
        // The source is set before ShowProgress, so the window has its cache from the moment it
        // learns of the run. Both got the same options and selection, or they would describe
        // different runs.
        window.SetSource(&cache);
        window.ShowProgress(&control, QStringLiteral("Documents"), QStringLiteral("Destination"),
                            QStringLiteral("/backup"), options, selected, false, false);
    }
    // The end display as the run starts it: cache first, then the window.
    TStatusAnswer showStatus(TResultStatus mode, int wait)
    {
        // The qualified name calls TRunUi's own ShowStatus, whatever TScriptedRunUi overrides, so
        // the end state is recorded without a scripted answer taking part.
        cache.TRunUi::ShowStatus(mode, QStringLiteral("Backup finished"), QStringLiteral("12 files"), QString(), clBlack,
                                 wait);
        return window.ShowStatus(mode, QStringLiteral("Backup finished"), QStringLiteral("12 files"), QString(), clBlack,
                                 wait);
    }
};

// Runs action once the event loop runs (inside the end display's wait).
void later(const std::function<void()> &action)
{
    // A zero timer fires when events are next processed, so this has to come before the blocking
    // call. Queued after a ShowStatus with wait 0, the click would never happen and the test would
    // hang. Actions capture locals by reference, which must live until the timer has fired.
    QTimer::singleShot(0, action);
}

} // namespace

// A wait of -1 shows nothing, -2 shows only errors and cancelled runs, 0 waits for the user and 5
// counts down five seconds. With 0x1000 added, the low 12 bits are the seconds, so 0x1005 gives 5
// and 0x1FFF gives 4095, but errors and cancelled runs then wait for the user without a countdown.
TEST(ZeigFortschritt, WaitRulesOfTheEndDisplay)
{
    const struct {
        TResultStatus mode;
        int wait;
        TStatusWait expected;
    } rows[] = {
        {psOK, -1, {false, false, 0}},
        {psWarning, -1, {false, false, 0}},
        {psError, -1, {false, false, 0}},
        {psCancel, -1, {false, false, 0}},
        {psOK, -2, {false, false, 0}},
        {psWarning, -2, {false, false, 0}},
        {psError, -2, {true, false, 0}},
        {psCancel, -2, {true, false, 0}},
        {psOK, 0, {true, false, 0}},
        {psCancel, 0, {true, false, 0}},
        {psOK, 5, {true, true, 5}},
        {psError, 5, {true, true, 5}},
        {psOK, 0x1005, {true, true, 5}},
        {psWarning, 0x1005, {true, true, 5}},
        {psCancel, 0x1005, {true, false, 0}},
        {psError, 0x1005, {true, false, 0}},
        {psOK, 0x1FFF, {true, true, 4095}},
    };
    for (const auto &row : rows) {
        // The rows share the same EXPECT lines, so the trace is what tells which row failed.
        SCOPED_TRACE(testing::Message() << "mode " << int(row.mode) << " wait " << row.wait);
        const TStatusWait rule = StatusWaitRule(row.mode, row.wait);
        EXPECT_EQ(rule.Display, row.expected.Display);
        EXPECT_EQ(rule.CountDown, row.expected.CountDown);
        EXPECT_EQ(rule.Seconds, row.expected.Seconds);
    }
}

// The last argument, 30, is the shell's wait. It replaces the row's wait only if the action group
// is visible, an action is chosen with none preselected, the run was not cancelled and a display
// is due; otherwise the row's wait comes back unchanged, as -1 does in the last row.
TEST(ZeigFortschritt, AnActionChosenDuringARunWithoutPreselectionCountsDownTheShellsWait)
{
    const struct {
        TResultStatus mode;
        int wait;
        bool visible;
        int index, selected;
        int expected;
    } rows[] = {
        {psOK, 0, true, 1, 0, 30},    // chosen by the user: the shell's wait, even for 0
        {psError, 5, true, 2, 0, 30},
        {psOK, 0, true, 1, 1, 0},     // preselected by the task: unchanged
        {psOK, 0, true, 0, 0, 0},     // nothing chosen
        {psOK, 0, false, 1, 0, 0},    // no action group
        {psCancel, 0, true, 1, 0, 0}, // cancelled
        {psOK, -1, true, 1, 0, -1},   // no display
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << int(row.mode) << " index " << row.index << " selected " << row.selected);
        EXPECT_EQ(EndDisplayWait(row.mode, row.wait, row.visible, row.index, row.selected, 30), row.expected);
    }
}

// Actions 1 to 4 stand for shutdown, log off, standby and hibernate. Repeat outranks the action,
// and a cancelled run drops it: psCancel with action 1 gives mrRunCanceled, so the computer is not
// shut down after a cancel. The log wish passes through beside whichever result is chosen.
TEST(ZeigFortschritt, ResultsOfTheEndDisplay)
{
    const struct {
        TResultStatus mode;
        bool repeat;
        int action;
        bool log;
        TStatusAnswer expected;
        TBuResult run;
    } rows[] = {
        {psOK, false, 0, false, {mrNone, false}, brOK},
        {psOK, false, 0, true, {mrNone, true}, brOK},
        {psOK, false, 1, false, {mrShutdown, false}, brShutdown},
        {psWarning, false, 2, false, {mrLogOff, false}, brLogOff},
        {psError, false, 3, true, {mrStandby, true}, brStandby},
        {psOK, false, 4, false, {mrHibernate, false}, brHibernate},
        {psCancel, false, 1, false, {mrRunCanceled, false}, brError},
        {psCancel, true, 0, false, {mrRepeat, false}, brRepeat},
        {psOK, true, 1, true, {mrRepeat, true}, brRepeat},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << int(row.mode) << " action " << row.action);
        const TStatusAnswer result = EndDisplayResult(row.mode, row.repeat, row.action, row.log);
        EXPECT_EQ(result, row.expected);
        // The dialog result becomes the run's result in a second step, where mrNone counts as brOK
        // and mrRunCanceled as brError.
        EXPECT_EQ(StatusToBuResult(result.Result), row.run);
    }
}

TEST(ZeigFortschritt, ParallelChildRunsTileInColumns)
{
    // A work area of 800 pixels fits three windows of 250 (+10) per column.
    const QRect area(0, 0, 1600, 800);
    const QSize window(400, 250);
    // Instances count from 1. Instance 5 has index 4; with three per column that is column 4 / 3 =
    // 1 and row 4 % 3 = 1, so x is 10 + 410 = 420 and y is 10 + 260 = 270.
    const struct {
        int instance;
        QPoint expected;
    } rows[] = {
        {1, {10, 10}},
        {2, {10, 270}},
        {3, {10, 530}},
        {4, {420, 10}},
        {5, {420, 270}}, // column 1, row 1
        {7, {830, 10}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.instance);
        EXPECT_EQ(TiledPosition(row.instance, area, window), row.expected);
    }
    // A window higher than the work area still gets one per column.
    EXPECT_EQ(TiledPosition(2, QRect(0, 0, 800, 100), QSize(300, 200)), QPoint(320, 10));
}

TEST(ZeigFortschritt, AStoredPositionIsMovedBackIntoTheWorkArea)
{
    const QRect area(0, 0, 1000, 700);
    const QSize client(500, 240);
    // The limits follow from the sizes: x may be at most 1000 - 500 - 50 = 450 and y at most 700 -
    // 240 - 50 = 410. Each axis is corrected on its own, so (-300, 500) becomes (50, 410).
    const struct {
        QPoint stored;
        QPoint expected;
    } rows[] = {
        {{100, 100}, {100, 100}},
        {{600, 100}, {450, 100}}, // past the right edge: 50 inside it
        {{0, 100}, {50, 100}},    // at the left edge: 50 inside it
        {{-300, 500}, {50, 410}},
        {{2000, 2000}, {450, 410}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << row.stored.x() << "," << row.stored.y());
        EXPECT_EQ(PlaceInWorkArea(row.stored, client, area), row.expected);
    }
}

TEST(ZeigFortschritt, APromptTooWideAfterPathShorteningLosesItsFront)
{
    // Widths are measured with the application's font rather than written as pixel numbers, so the
    // expectations hold for whichever font is installed.
    const QFontMetrics metrics(QApplication::font());
    const QString twelve = QStringLiteral("abcdefghijkl");
    // Too narrow even for the shortest form: "..." and the last 9 characters.
    EXPECT_EQ(ShortenPrompt(twelve, metrics, 5), QStringLiteral("...defghijkl"));
    EXPECT_EQ(ShortenPrompt(twelve, metrics, 1000), twelve);
    const QString path = QStringLiteral("/home/user/documents/projects/2026/report-final.odt");
    // Leaves room for exactly the expected form plus two pixels. The folders after the root give
    // way to "..." until the text fits, while the last folder and the file name stay.
    const int room = metrics.horizontalAdvance(QStringLiteral("/.../2026/report-final.odt")) + 2;
    EXPECT_EQ(ShortenPrompt(path, metrics, room), QStringLiteral("/.../2026/report-final.odt"));
}

TEST(ZeigFortschritt, TotalShowsAtMost99UntilTheEndDisplay)
{
    OpenWindow w;
    w.cache.SetTotalProgress(100);
    w.window.UpdateView();
    // The cache already holds 100, yet the bar stops at 99, so a run that is still finishing never
    // looks done.
    EXPECT_EQ(w.window.GesamtBalken->Position(), 99);
    // Wait -1 needs no display, so the call returns without a queued click.
    EXPECT_EQ(w.showStatus(psOK, -1).Result, mrNone);
    EXPECT_EQ(w.cache.Snapshot().TotalProgress, 100);

    // A cancelled run keeps the value it had reached: the bar stays at 40 in the end display
    // instead of jumping to full.
    OpenWindow cancelled;
    cancelled.cache.SetTotalProgress(40);
    cancelled.window.UpdateView();
    later([&] {
        EXPECT_EQ(cancelled.window.GesamtBalken->Position(), 40);
        // Wait 0 has no countdown, so only this click lets showStatus return.
        cancelled.window.Button->click();
    });
    EXPECT_EQ(cancelled.showStatus(psCancel, 0).Result, mrRunCanceled);
}

TEST(ZeigFortschritt, WithoutEndDisplayTheResultIsThePreselectedAction)
{
    OpenWindow w(TProgressOptions{poBackup, poAction}, 2);
    // Hidden beforehand, so that the visibility check below would notice if ShowStatus brought the
    // window up despite wait -1.
    w.window.hide();
    EXPECT_EQ(w.showStatus(psOK, -1).Result, mrLogOff);
    EXPECT_FALSE(w.window.isVisible());
    EXPECT_FALSE(w.window.IsActive);
}

TEST(ZeigFortschritt, TheCountDownClosesTheDisplayWithThePreselectedAction)
{
    OpenWindow w(TProgressOptions{poBackup, poAction}, 1);
    QString firstCaption;
    // The caption and the countdown state exist only while the display is open, so they are read
    // from inside its wait; when showStatus returns, the window is already hidden.
    later([&] {
        firstCaption = w.window.Button->text();
        EXPECT_TRUE(w.window.CountingDown());
        // isVisibleTo asks whether the button would show along with its window, so the result does
        // not depend on the state of the window itself.
        EXPECT_FALSE(w.window.ViewLog->isVisibleTo(&w.window));
    });
    // Nobody clicks here. After one second the countdown closes the display itself, and the
    // preselected action 1 becomes mrShutdown.
    EXPECT_EQ(w.showStatus(psOK, 1).Result, mrShutdown);
    EXPECT_EQ(firstCaption, QStringLiteral("Done (1 s)"));
    EXPECT_FALSE(w.window.isVisible());
    EXPECT_EQ(w.services.States.last(), 0);
}

TEST(ZeigFortschritt, AnErrorWaitsForTheUserWhoMayAskForTheLogOrARepeat)
{
    // Each row is one way to leave the display. Closing the window and calling CloseStatus count
    // the same as Done, and only ViewLog sets the second field of the answer.
    const struct {
        const char *name;
        std::function<void(TZeigFortschritt &)> act;
        TStatusAnswer expected;
    } rows[] = {
        {"Done", [](TZeigFortschritt &w) { w.Button->click(); }, {mrNone}},
        {"Log", [](TZeigFortschritt &w) { w.ViewLog->click(); }, {mrNone, true}},
        {"Repeat",
         [](TZeigFortschritt &w) {
             w.cbRepeat->setChecked(true);
             w.Button->click();
         },
         {mrRepeat}},
        {"closed by the window system", [](TZeigFortschritt &w) { w.close(); }, {mrNone}},
        {"CloseStatus", [](TZeigFortschritt &w) { w.CloseStatus(); }, {mrNone}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // A new window for each row keeps a checked cbRepeat from reaching the next one.
        OpenWindow w;
        later([&] {
            EXPECT_TRUE(w.window.Waiting());
            EXPECT_FALSE(w.window.CountingDown());
            EXPECT_TRUE(w.window.ViewLog->isVisibleTo(&w.window));
            EXPECT_TRUE(w.window.cbRepeat->isVisibleTo(&w.window));
            EXPECT_EQ(w.window.Button->text(), QStringLiteral("Done"));
            row.act(w.window);
        });
        // An error with wait -2 is displayed without a countdown, so the queued act has to end it.
        EXPECT_EQ(w.showStatus(psError, -2), row.expected);
        EXPECT_FALSE(w.window.isVisible());
    }
}

TEST(ZeigFortschritt, AShutdownChosenDuringTheRunCountsDownTheShellsWait)
{
    OpenWindow w(TProgressOptions{poBackup, poAction}, 0);
    w.services.WaitTime = 1;
    // Item 1 is chosen while 0 was preselected, so the shell's wait of 1 second takes the place of
    // the wait 0 passed below. Without that replacement the display would wait for a click that
    // never comes.
    w.window.rgActionItems.at(1)->click();
    QString caption;
    later([&] { caption = w.window.Button->text(); });
    EXPECT_EQ(w.showStatus(psOK, 0).Result, mrShutdown);
    EXPECT_EQ(caption, QStringLiteral("Done (1 s)"));
}

// A message service that runs an action while its question is open.
class DialogsWithAction : public ScriptedDialogService
{
public:
    std::function<void()> During;
    TModalResult showMessage(const MessageRequest &request) override
    {
        // Runs before the scripted answer is returned, so the state changes while the caller is
        // still waiting for its reply.
        if (During)
            During();
        return ScriptedDialogService::showMessage(request);
    }
};

// Cancel asks first and cancels on yes; a yes given once the end display has begun (the run
// ended while the question was open) cancels nothing.
TEST(ZeigFortschritt, CancelAsksAndIsRefusedOnceTheEndDisplayHasBegun)
{
    for (const bool endDuringQuestion : {false, true}) {
        SCOPED_TRACE(endDuringQuestion);
        OpenWindow w;
        DialogsWithAction dialogs;
        // Declared after dialogs and therefore destroyed before it, so the scope never outlives
        // the service it refers to.
        DialogServiceScope scope(dialogs);
        dialogs.answer(mrYes);
        if (endDuringQuestion)
            dialogs.During = [&] {
                // BeginStatus returns at once and reports through its callback, unlike ShowStatus,
                // so the open question can still be answered. The 60 seconds keep the end display
                // open well past the checks.
                w.window.BeginStatus(psOK, QStringLiteral("Backup finished"), QStringLiteral("12 files"), QString(),
                                     clBlack, 60, [](TStatusAnswer) {});
            };
        w.window.Button->click();
        ASSERT_EQ(dialogs.calls().size(), 1);
        EXPECT_EQ(dialogs.calls().at(0).message.DlgType, mdtConfirm);
        // The same yes stops the run in the first pass and is ignored in the second, where the end
        // display began before the answer arrived.
        EXPECT_EQ(w.control.Stopped(), !endDuringQuestion);
        EXPECT_EQ(w.window.Stopped, !endDuringQuestion);
        EXPECT_FALSE(w.control.Paused());
    }
}

// The window system's close box during a run asks to cancel, as Esc does; the window stays.
TEST(ZeigFortschritt, TheCloseBoxDuringARunAsksToCancel)
{
    for (const TModalResult answer : {mrNo, mrYes}) {
        SCOPED_TRACE(answer == mrYes ? "yes" : "no");
        OpenWindow w;
        w.window.show();
        ScriptedDialogService dialogs;
        DialogServiceScope scope(dialogs);
        dialogs.answer(answer);
        w.window.close();
        // The close request is refused whatever the answer will be, so the window is still visible
        // right after it.
        EXPECT_TRUE(w.window.isVisible());
        // The question may come up only once events are processed, hence the loop. ASSERT leaves
        // the test on a timeout, before at(0) would read an empty list.
        ASSERT_TRUE(kvtest::waitUntil([&] {
            QCoreApplication::processEvents();
            return !dialogs.calls().isEmpty();
        }));
        EXPECT_EQ(dialogs.calls().at(0).message.DlgType, mdtConfirm);
        EXPECT_EQ(w.control.Stopped(), answer == mrYes);
    }
}

TEST(ZeigFortschritt, ButtonsSetTheRunsControlFlags)
{
    OpenWindow w;
    // The first click pauses and the second continues. In between, the button's tip offers the
    // opposite action and Cancel is disabled.
    w.window.PauseBtn->click();
    EXPECT_TRUE(w.control.Paused());
    EXPECT_TRUE(w.window.Paused);
    EXPECT_FALSE(w.window.Button->isEnabled()) << "no cancel while paused";
    EXPECT_EQ(w.window.PauseBtn->toolTip(), QStringLiteral("Continue"));
    EXPECT_EQ(w.services.States.last(), 8);
    w.window.PauseBtn->click();
    EXPECT_FALSE(w.control.Paused());
    EXPECT_TRUE(w.window.Button->isEnabled());
    EXPECT_EQ(w.services.States.last(), 2);

    EXPECT_EQ(w.window.windowTitle(), QStringLiteral("Kelvane - 64-bit => Documents"));
    w.window.MinimizeBtn->click();
    EXPECT_EQ(w.services.Minimized, 1);
    EXPECT_TRUE(w.window.Minimized);

    // While a question of the run is open, the buttons do nothing.
    w.cache.SetLockStatus(1);
    w.window.MinimizeBtn->click();
    // The count is still 1 from the earlier click, which shows that this one was ignored.
    EXPECT_EQ(w.services.Minimized, 1);
    w.window.PauseBtn->click();
    w.window.Button->click();
    EXPECT_FALSE(w.control.Paused());
    EXPECT_FALSE(w.control.Stopped());
    // While a program before or after runs, Cancel only stops waiting for it.
    w.cache.SetLockStatus(2);
    w.window.Button->click();
    // The cancel goes to the separate ProgramCanceled flag, so the backup itself goes on and
    // neither the control nor the window counts as stopped.
    EXPECT_TRUE(w.control.ProgramCanceled());
    EXPECT_FALSE(w.control.Stopped());
    EXPECT_FALSE(w.window.Stopped);
}

TEST(ZeigFortschritt, ThePositionIsStoredInSectionStatusWindowAndRestored)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("Kelvex.ini"));
    {
        OpenWindow w;
        w.window.LoadFromIni(ini);
        w.window.move(130, 140);
        // Closing during a run would ask to cancel, so the run is ended first. The block then
        // destroys the window before the file is read.
        EXPECT_EQ(w.window.Terminate(), mrNone);
        w.window.close();
    }
    // The file is read through the Python helper and not through LoadFromIni, so an error that the
    // window's writing and reading had in common would still show.
    const QJsonObject sections = QJsonDocument::fromJson(kvtest::iniSectionsByPython(ini)).object();
    const QJsonObject section = sections.value(QStringLiteral("StatusWindow")).toObject();
    ASSERT_FALSE(section.isEmpty()) << kvtest::iniSectionsByPython(ini).toStdString();
    EXPECT_EQ(section.value(QStringLiteral("Left")).toString(), QStringLiteral("130"));
    EXPECT_EQ(section.value(QStringLiteral("Top")).toString(), QStringLiteral("140"));
    EXPECT_TRUE(section.contains(QStringLiteral("Left2")));
    EXPECT_TRUE(section.contains(QStringLiteral("Width")));

    // Built without services and without a run: loading the file is enough for StoredPosition to
    // answer.
    TZeigFortschritt restored;
    restored.LoadFromIni(ini);
    EXPECT_EQ(restored.StoredPosition(false), QPoint(130, 140));

    // A parallel child run tiles and stores nothing.
    {
        OpenWindow child;
        // OpenWindow has already called ShowProgress with instance 0, so the window is hidden and
        // shown the run a second time for the new number to take effect.
        child.services.Instance = 2;
        child.window.LoadFromIni(ini);
        child.window.hide();
        child.window.ShowProgress(&child.control, QStringLiteral("Child"), QStringLiteral("Destination"),
                                  QStringLiteral("/b"), TProgressOptions{poBackup}, 0, false, false);
        // Instance 2 stays in the first column as long as two windows fit above each other. Its y
        // would depend on the height of the window, so only x is checked.
        EXPECT_EQ(child.window.pos().x(), 10);
        // This move must not reach the file: the position read back below is still the one stored
        // by the first window.
        child.window.move(300, 300);
        child.window.Terminate();
        child.window.close();
    }
    TZeigFortschritt again;
    again.LoadFromIni(ini);
    EXPECT_EQ(again.StoredPosition(false), QPoint(130, 140));
}

TEST(StatusWindow, ButtonRowCaptionBarAndStoppedFlag)
{
    TStatusWindow window;
    window.ShowStatus(ScreenCenterPos, QStringLiteral("Connecting"), QStringLiteral("ftp.example.org"), true, 50);
    EXPECT_TRUE(window.btnCancel->isVisibleTo(&window));
    // With the button row the window ends 5 pixels below the button; without it, it ends at the
    // button's top edge, which cuts the row off.
    EXPECT_EQ(window.height(), window.btnCancel->y() + window.btnCancel->height() + 5);
    EXPECT_EQ(window.pbStatus->Style(), npsContinuous);

    // Again while visible: no break removes the row, an empty title keeps the caption, the bar
    // stays as it was.
    window.ShowStatus(ScreenCenterPos, QString(), QStringLiteral("Reading the folder list"), false, -1);
    EXPECT_FALSE(window.btnCancel->isVisibleTo(&window));
    EXPECT_EQ(window.height(), window.btnCancel->y());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Connecting"));
    EXPECT_EQ(window.pbStatus->Style(), npsContinuous);
    window.ShowStatus(ScreenCenterPos, QStringLiteral("Mail"), QStringLiteral("Sending"), true, 0);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Mail"));
    EXPECT_TRUE(window.pbStatus->isVisibleTo(&window));

    // Closing first makes the next ShowStatus a fresh start. There -1 selects npsNormal, whereas
    // in the visible window above it left the style alone.
    window.close();
    window.ShowStatus(ScreenCenterPos, QStringLiteral("Scan"), QStringLiteral("x"), true, -1);
    EXPECT_EQ(window.pbStatus->Style(), npsNormal);
    // Progress is held within 0 to 100, so 150 shows as 100 and -5 as 0.
    window.SetProgress(150);
    EXPECT_EQ(window.pbStatus->Position(), 100);
    window.SetProgress(-5);
    EXPECT_EQ(window.pbStatus->Position(), 0);

    const QString longPath = QStringLiteral("/home/user/a-very-long-folder-name/another-long-folder-name/"
                                            "and-one-more-folder-name/yet-another-folder/file.txt");
    // SetStatus shortens a path to the width of the bar, while ShowStatus further down puts the
    // same text into the label in full.
    window.SetStatus(longPath);
    EXPECT_TRUE(window.StatusLabel->text().startsWith(QStringLiteral("/.../")));
    EXPECT_LE(window.StatusLabel->fontMetrics().horizontalAdvance(window.StatusLabel->text()), window.pbStatus->width());
    window.SetInfo(longPath);
    EXPECT_NE(window.ProgLabel->text(), longPath);
    window.ShowStatus(ScreenCenterPos, QString(), longPath, true, -1);
    EXPECT_EQ(window.StatusLabel->text(), longPath);

    window.btnCancel->click();
    EXPECT_TRUE(window.Stopped);
    EXPECT_TRUE(window.isVisible()) << "Cancel only records the wish";
    // A new ShowStatus clears the recorded wish, so a cancel of one step does not carry over into
    // the next.
    window.ShowStatus(ScreenCenterPos, QString(), QStringLiteral("next"), true, -1);
    EXPECT_FALSE(window.Stopped);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent delivers the key directly, so the flag can be checked without running the event
    // loop.
    QCoreApplication::sendEvent(&window, &esc);
    EXPECT_TRUE(window.Stopped);
}

TEST(ZeigFortschritt, AWindowDestroyedDuringTheEndDisplayStillAnswersTheRun)
{
    // Declared outside the block because the callback writes to it while w is being destroyed. It
    // stays empty until then, which shows that the answer comes from the destruction.
    std::optional<TStatusAnswer> result;
    {
        OpenWindow w(TProgressOptions{poBackup, poAction}, 3);
        w.cache.TRunUi::ShowStatus(psOK, QString(), QString(), QString(), clBlack, 0);
        w.window.BeginStatus(psOK, QString(), QString(), QString(), clBlack, 0, [&](TStatusAnswer r) { result = r; });
        EXPECT_TRUE(w.window.Waiting());
        EXPECT_FALSE(result.has_value());
    }
    // Wait 0 would have waited for the user; the destroyed window answers with its preselected
    // action 3, mrStandby, so the run is not left waiting.
    EXPECT_EQ(result, TStatusAnswer{mrStandby});
}

TEST(ZeigFortschritt, F11TellsTheTotalDuringTheRunAndTheStatusAtTheEnd)
{
    ScriptedDialogService dialogs;
    DialogServiceScope scope(dialogs);
    OpenWindow w;
    w.cache.SetTotalProgress(62);
    w.cache.SetTotalAmount(QStringLiteral("1.2 GiB"));
    w.window.UpdateView();
    QKeyEvent f11(QEvent::KeyPress, Qt::Key_F11, Qt::NoModifier);
    QCoreApplication::sendEvent(&w.window, &f11);
    // The second F11 has to arrive inside the end display, before the click that closes it, so
    // both are queued in one action.
    later([&] {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_F11, Qt::NoModifier);
        QCoreApplication::sendEvent(&w.window, &key);
        w.window.Button->click();
    });
    // The texts differ from those in showStatus, so cache and window are called directly, in the
    // same order. The heading is left empty, and the spoken text then begins with "Backup
    // completed".
    w.cache.TRunUi::ShowStatus(psWarning, QString(), QStringLiteral("12 files"), QStringLiteral("1 warning"), clBlack, 0);
    w.window.ShowStatus(psWarning, QString(), QStringLiteral("12 files"), QStringLiteral("1 warning"), clBlack, 0);
    ASSERT_EQ(dialogs.calls().size(), 2);
    EXPECT_EQ(dialogs.calls().at(0).message.Text, QStringLiteral("Total progress: 62% of 1.2 GiB"));
    EXPECT_EQ(dialogs.calls().at(1).message.Text, QStringLiteral("Backup completed: 12 files\r\n1 warning"));
}

// F11 at the end tells the heading the run gave its end display: a failed run was not completed.
TEST(ZeigFortschritt, F11AtTheEndTellsTheRunsOwnHeading)
{
    ScriptedDialogService dialogs;
    DialogServiceScope scope(dialogs);
    OpenWindow w;
    later([&] {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_F11, Qt::NoModifier);
        QCoreApplication::sendEvent(&w.window, &key);
        w.window.Button->click();
    });
    // The heading given here takes the place of "Backup completed". The second detail text is
    // empty, so the message ends after the first one without a line break.
    w.cache.TRunUi::ShowStatus(psError, QStringLiteral("Backup failed"), QStringLiteral("Destination path not found!"),
                               QString(), clBlack, 0);
    w.window.ShowStatus(psError, QStringLiteral("Backup failed"), QStringLiteral("Destination path not found!"), QString(),
                        clBlack, 0);
    ASSERT_EQ(dialogs.calls().size(), 1);
    EXPECT_EQ(dialogs.calls().at(0).message.Text, QStringLiteral("Backup failed: Destination path not found!"));
}
