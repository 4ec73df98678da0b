/*
 * Exercises the watchdog's small widgets without a user: the progress dial, the filter and list
 * dialogs and the hint window, and ends by taking screenshots of several of them. The dial is
 * judged by single pixels of its rendered image. Its resolution test needs a screen layout of its
 * own, so one test starts this same program again as a child process, and an environment variable
 * decides which of the two tests runs in which process. Modal dialogs are answered by clicks
 * queued before the dialog opens.
 */
#include "watchdog/widgets/ClkProgress.h"
#include "watchdog/widgets/SelectListItemDlg.h"
#include "watchdog/widgets/ShowFilter.h"
#include "watchdog/widgets/ShowHint.h"
#include "watchdog/widgets/WdStart.h"

#include "testsupport/ScreenshotSupport.h"
#include "testsupport/TestSupport.h"
#include "ui/widgets/WindowPlacement.h"
#include "watchdog/MonTask.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

using namespace kv;

namespace {

// grab() renders the widget even when it was never shown. The coordinates are image pixels, which
// match widget coordinates only while the device pixel ratio is 1.
QColor pixelAt(QWidget &w, int x, int y)
{
    return w.grab().toImage().pixelColor(x, y);
}

TEST(ClkProgress, AQuarterOfTheIntervalIsAQuarterOfTheDialAndAFullTurnSwapsTheColours)
{
    TClkProgress clock;
    EXPECT_EQ(clock.size(), QSize(26, 26));
    clock.SetForeColor(RGB(0xDC, 0x14, 0x3C));
    clock.SetBackColor(clWhite);
    clock.SetInterval(60);
    clock.SetPosition(15);
    // 15 of 60 is a quarter, and a quarter of 360 degrees is 90.
    EXPECT_EQ(clock.Angle(), 90);
    EXPECT_EQ(clock.Position(), 15);
    const QColor fore(0xDC, 0x14, 0x3C), back(Qt::white);
    // Twelve to three o'clock in the first colour, the rest in the second.
    EXPECT_EQ(pixelAt(clock, 17, 7), fore);
    // The dial is 25 pixels wide with its middle at (12, 12), so 7 and 17 lie on either side of it
    // and the four samples hit one quadrant each.
    EXPECT_EQ(pixelAt(clock, 7, 7), back);
    EXPECT_EQ(pixelAt(clock, 7, 17), back);
    EXPECT_EQ(pixelAt(clock, 17, 17), back);
    EXPECT_TRUE(clock.Toggle());

    clock.SetPosition(60);
    // The angle has to be read before the grabs: once they and the Toggle() call below are done,
    // the turn is over and it is back at 0.
    EXPECT_EQ(clock.Angle(), 360);
    EXPECT_EQ(pixelAt(clock, 12, 12), fore) << "the whole dial in ForeColor after a full turn";
    EXPECT_EQ(pixelAt(clock, 7, 17), fore);
    EXPECT_FALSE(clock.Toggle());
    EXPECT_EQ(clock.Angle(), 0);
    // Same position as at the start, so the same quadrant is filled, but with the two colours
    // exchanged.
    clock.SetPosition(15);
    EXPECT_EQ(pixelAt(clock, 17, 7), back) << "the roles are swapped";
    EXPECT_EQ(pixelAt(clock, 7, 17), fore);
    // Reset() is called with position 15 and swapped colours, so both checks below see a real
    // change.
    clock.Reset();
    EXPECT_TRUE(clock.Toggle());
    EXPECT_EQ(clock.Position(), 0);
}

TEST(ClkProgress, TheDialDiameterIsOdd)
{
    // The diameter is the largest odd number below the height, so an odd height loses two pixels:
    // 27 gives 25, just as 26 does.
    struct Row {
        int height, diameter;
    } rows[] = {{26, 25}, {27, 25}, {20, 19}, {21, 19}};
    for (const Row &r : rows)
        EXPECT_EQ(TClkProgress::DialDiameter(r.height), r.diameter) << r.height;
}

// Runs in a child whose offscreen platform has two screens: 96 dpi and 144 dpi.
TEST(ClkProgress, ChildOnScreensOfOtherResolutions)
{
    // The variable is set by the parent test alone; an ordinary run has no second screen and skips
    // here.
    if (qEnvironmentVariableIsEmpty("KV_CLK_DPI_CHILD"))
        GTEST_SKIP() << "runs as the child of KeepsItsSizeOnTheScreenWhenTheResolutionChanges";
    const QList<QScreen *> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2);
    QWidget window;
    auto *clock = new TClkProgress(&window);
    (new QVBoxLayout(&window))->addWidget(clock);
    // Asking for the id creates the native window. Before that windowHandle() is null, and the
    // screen could not be set ahead of show().
    window.winId();
    window.windowHandle()->setScreen(screens[0]);
    window.show();
    EXPECT_EQ(clock->size(), QSize(26, 26));
    // At 144 dpi the side grows by 144 / 96 = 1.5, from 26 to 39, and the dial to 37. The way back
    // to the first screen must give exactly 26 and 25 again.
    const struct {
        int screen;
        QSize logical;
        int dial;
    } rows[] = {{1, QSize(39, 39), 37}, {0, QSize(26, 26), 25}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.screen);
        window.windowHandle()->setScreen(screens[r.screen]);
        // What Qt sends when a window reaches another screen; sent again, it changes nothing.
        QCoreApplication::processEvents();
        // A repeated event must not scale again: a second factor of 1.5 would turn 39 into about
        // 58.
        QEvent screenChange(QEvent::ScreenChangeInternal);
        QCoreApplication::sendEvent(clock, &screenChange);
        EXPECT_EQ(clock->size(), r.logical);
        EXPECT_EQ(clock->PixelsPerInchScaled(), PixelsPerInch(clock));
        const QImage image = clock->grab().toImage();
        EXPECT_EQ(image.height(), r.logical.height());
        EXPECT_EQ(TClkProgress::DialDiameter(image.height()), r.dial);
    }
}

TEST(ClkProgress, KeepsItsSizeOnTheScreenWhenTheResolutionChanges)
{
    // Keeps a child from starting children of its own, whatever filter it is given.
    if (!qEnvironmentVariableIsEmpty("KV_CLK_DPI_CHILD"))
        GTEST_SKIP();
    QTemporaryDir dir;
    // Each screen's base dpi equals its logical dpi, so Qt's own scale factor stays 1 on both and
    // the widget has to do the enlarging itself. The second screen starts at x = 800, where the
    // first one ends.
    const auto screen = [](int x, int dpi, int baseDpi) {
        return QJsonObject{{"name", QStringLiteral("S%1").arg(x)}, {"x", x}, {"y", 0}, {"width", 800}, {"height", 600},
                           {"logicalDpi", dpi}, {"logicalBaseDpi", baseDpi}, {"dpr", 1.0}};
    };
    const QJsonObject config{{"synchronousWindowSystemEvents", true},
                             {"windowFrameMargins", false},
                             {"screens", QJsonArray{screen(0, 96, 96), screen(800, 144, 144)}}};
    const QString file = dir.filePath("screens.json");
    kvtest::writeFile(file, QJsonDocument(config).toJson());
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KV_CLK_DPI_CHILD", "1");
    // Qt picks its platform when the application object is made, so another screen layout needs a
    // new process.
    env.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + file);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=ClkProgress.ChildOnScreensOfOtherResolutions"});
    ASSERT_TRUE(kvtest::waitForEnd(child, 60000));
    const QByteArray out = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << out.constData();
    // The exit code is not enough, because a skipped test also ends with 0; this line shows that
    // the child's test really ran.
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.constData();
}

TEST(ShowFilterDialog, AFilterThatIsOffShowsAllFiles)
{
    TMonFilter filter;
    TShowFilterDialog dialog;
    dialog.Prepare(filter);
    auto *list = dialog.findChild<QListWidget *>(QStringLiteral("lbFileFilt"));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("All files"));
    EXPECT_EQ(dialog.findChild<QLabel *>(QStringLiteral("laSubDirs"))->text(), QStringLiteral("not included in this list"));
    EXPECT_EQ(dialog.findChild<QLabel *>(QStringLiteral("laFileExt"))->text(), QStringLiteral("not matching these file types"));
    // isHidden() is used since the dialog is never shown, which would make isVisible() false for
    // every child.
    EXPECT_TRUE(dialog.findChild<QLabel *>(QStringLiteral("laRegular"))->isHidden());

    filter.FileFilter.SetMode(fmExclude);
    filter.FileFilter.SetFilter(QStringLiteral("*.tmp|~*"));
    filter.IncludeExts = true;
    filter.ExtList.Add(QStringLiteral("doc"));
    dialog.Prepare(filter);
    // The mode gives the heading line and each pattern between the bars a line of its own, with
    // "~*" completed to "~*.*". The second Prepare() replaces the old entry, hence 3 lines and not
    // 4.
    EXPECT_EQ(FileFilterLines(filter), (QStringList{"all except :", "*.tmp", "~*.*"}));
    EXPECT_EQ(list->count(), 3);
    EXPECT_EQ(dialog.findChild<QLabel *>(QStringLiteral("laFileExt"))->text(), QStringLiteral("matching these file types"));
}

TEST(SelectListItemDialog, OkGivesTheSelectedPositionAndMinusOneForAnEmptyList)
{
    TSelectListItemDialog dialog;
    // Execute() does not return until the dialog is closed, so the click is queued first and fires
    // once the dialog's event loop runs.
    const auto clickLater = [&dialog](const char *button) {
        QTimer::singleShot(0, &dialog, [&dialog, button] { dialog.findChild<QPushButton *>(QLatin1String(button))->click(); });
    };
    clickLater("OKBtn");
    // With nothing to select, OK gives the same -1 as Cancel does further down.
    EXPECT_EQ(dialog.Execute(QPoint(10, 10), QStringLiteral("T"), QStringLiteral("D"), {}), -1);
    clickLater("OKBtn");
    EXPECT_EQ(dialog.Execute(QPoint(10, 10), QStringLiteral("T"), QStringLiteral("D"), {"a", "b", "c"}), 0);
    // The row is chosen inside the timer, when Execute() has already filled the list; positions
    // count from 0, so 2 is "c".
    QTimer::singleShot(0, &dialog, [&dialog] {
        dialog.lbxStringList->setCurrentRow(2);
        dialog.OKBtn->click();
    });
    EXPECT_EQ(dialog.Execute(QPoint(10, 10), QStringLiteral("T"), QStringLiteral("D"), {"a", "b", "c"}), 2);
    clickLater("CancelBtn");
    EXPECT_EQ(dialog.Execute(QPoint(10, 10), QStringLiteral("T"), QStringLiteral("D"), {"a", "b"}), -1);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("T"));
}

TEST(ShowHintWindow, AnErrorWithoutDelayStaysAndASecondHintReusesTheWindow)
{
    ShowHintWindow(QPoint(20, 20), mtError, QStringLiteral("Title"), QStringLiteral("Line one\nA second line"), 0);
    TfrmShowHint *hint = HintWindow();
    ASSERT_TRUE(hint);
    EXPECT_TRUE(hint->isVisible());
    // A delay of 0 means no automatic closing, so the timer must not run.
    EXPECT_FALSE(hint->Timer.isActive());
    EXPECT_FALSE(hint->imgIcon->isHidden());
    // The label must hold the wider of the two lines, not just the first.
    EXPECT_GE(hint->stInfo->width(), QFontMetrics(hint->stInfo->font()).horizontalAdvance(QStringLiteral("A second line")));
    ShowHintWindow(QPoint(20, 20), mtWarning, QStringLiteral("T2"), QStringLiteral("Other"), 5);
    // There is one shared window, so the pointer taken above stays valid and shows the new text.
    EXPECT_EQ(HintWindow(), hint);
    EXPECT_EQ(hint->Hint(), QStringLiteral("Other"));
    EXPECT_TRUE(hint->Timer.isActive());
    // The delay is given in seconds and the timer counts milliseconds: 5 becomes 5000.
    EXPECT_EQ(hint->Timer.interval(), 5000);
    ShowHintWindow(QPoint(20, 20), mtInformation, QStringLiteral("T3"), QString(), 0);
    EXPECT_EQ(hint->Hint(), QStringLiteral("Other")) << "an empty hint changes nothing";
    hint->btClose->click();
    EXPECT_FALSE(hint->isVisible());
}

// Adds nothing to its base; it gives the suite its name and the test body access to shoot().
class WatchdogDialogScreenshots : public kvtest::ScreenshotTest
{
};

TEST_F(WatchdogDialogScreenshots, Dialogs)
{
    // Each lambda hands its widget over by unique_ptr, so shoot() owns it from then on.
    shoot(QStringLiteral("watchdog-filter"), [] {
        auto d = std::make_unique<TShowFilterDialog>();
        TMonFilter f;
        f.SubDirList.Add(QStringLiteral("Projects/2026"));
        f.ExtList.Add(QStringLiteral("tmp"));
        d->Prepare(f);
        return d;
    }, false);
    shoot(QStringLiteral("watchdog-listitem"), [] {
        auto d = std::make_unique<TSelectListItemDialog>();
        // Prepare() fills the dialog without waiting for an answer; Execute() would block here
        // with nobody to click.
        d->Prepare(QPoint(10, 10), QStringLiteral("Select directory to be monitored"),
                   QStringLiteral("Source directories found in the backup task \"Docs.buj\""),
                   {"/home/u/Documents", "/home/u/Pictures", "/srv/shared"});
        return d;
    }, false);
    shoot(QStringLiteral("watchdog-startscreen"), [] {
        auto s = std::make_unique<TStartScreen>();
        s->ShowMsg(QStringLiteral("Version 6.0.0"));
        return s;
    }, false);
    shoot(QStringLiteral("watchdog-hint"), [] {
        auto h = std::make_unique<TfrmShowHint>();
        // Uses a window of its own, not the shared one, with delay 0 so that no timer is set to
        // close it.
        h->Execute(QPoint(10, 10), mtWarning, QStringLiteral("KvWatchdog"),
                   QStringLiteral("Backup destination \"/media/stick/\" not available!\nMonitored directory \"/home/u/Docs\""), 0);
        return h;
    }, false);
}

} // namespace
