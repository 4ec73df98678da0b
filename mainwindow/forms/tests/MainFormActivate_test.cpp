// The window brought back to the front by the user brings a run's progress window along: on a real
// X server with a window manager, which keeps the windows' stacking order. The test program starts
// itself again on that display for the windows.
#include "mainwindow/forms/tests/MainFormFixture.h"

#include "testsupport/TestSupport.h"
#include "testsupport/XServer.h"
#include "foundation/program/KvTexts.h"
#include "ui/ZeigFortschritt.h"

#include <QCursor>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QRegularExpression>

namespace {

using namespace kv;

constexpr const char *ChildVariable = "KV_ACTIVATE_CHILD";

QString tool(const QString &AProgram, const QStringList &AArgs, const QProcessEnvironment &AEnv = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(AEnv);
    p.start(AProgram, AArgs);
    p.waitForFinished(kvtest::scaledMs(10000));
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The managed windows from bottom to top, as the window manager stacks them.
QList<WId> stacking()
{
    QList<WId> ids;
    const QString line = tool(QStringLiteral("xprop"), {"-root", "_NET_CLIENT_LIST_STACKING"});
    const QRegularExpression hex(QStringLiteral("0x[0-9a-fA-F]+"));
    for (auto it = hex.globalMatch(line); it.hasNext();)
        ids << WId(it.next().captured().toULongLong(nullptr, 16));
    return ids;
}

// The window manager stacks AUpper above ALower.
bool above(const QWidget &AUpper, const QWidget &ALower)
{
    const QList<WId> ids = stacking();
    const qsizetype upper = ids.indexOf(AUpper.winId()), lower = ids.indexOf(ALower.winId());
    return upper >= 0 && lower >= 0 && upper > lower;
}

bool activate(QWidget &AWindow)
{
    AWindow.raise();
    AWindow.activateWindow();
    return kvtest::waitUntil([&AWindow] {
        QCoreApplication::processEvents();
        return AWindow.isActiveWindow();
    }, 20000);
}

// Runs the test MainFormActivate.AChild in a child of this test program with AEnv: it passes.
void runChild(QProcessEnvironment AEnv, const char *AChild)
{
    AEnv.insert(ChildVariable, "1");
    QProcess child;
    child.setProcessEnvironment(AEnv);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", QStringLiteral("--gtest_filter=MainFormActivate.") + QLatin1String(AChild)});
    ASSERT_TRUE(kvtest::waitForEnd(child, 120000));
    const QByteArray out = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << out.constData();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.constData();
}

class MainFormActivate : public kvtest::MainFormTest
{
};

// Run only in the child that ProgressWindowComesToTheFront starts on its X server (hence disabled):
// the Control Panel, a run's progress window and another window.
TEST_F(MainFormActivate, DISABLED_ChildOnADesktop)
{
    if (qEnvironmentVariableIsEmpty(ChildVariable))
        GTEST_SKIP() << "runs in the child of ProgressWindowComesToTheFront";
    listOf({"Alpha"});
    TBuMainForm &form = show();
    TZeigFortschritt progress;
    progress.setWindowTitle(QStringLiteral("progress"));
    progress.show();
    QWidget other;
    other.setWindowTitle(QStringLiteral("other"));
    other.resize(300, 200);
    other.show();
    const struct {
        const char *name;
        bool inUse;      // the run still uses the progress window (IsActive)
    } rows[] = {{"a window of a running backup", true}, {"a window no run uses", false}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // The Control Panel over the progress window, then the user works in another window.
        progress.IsActive = false;
        ASSERT_TRUE(activate(form));
        ASSERT_TRUE(kvtest::waitUntil([&] { return above(form, progress); }, 20000));
        ASSERT_TRUE(activate(other));
        ASSERT_TRUE(kvtest::waitUntil([&] { return above(other, form); }, 20000));
        progress.IsActive = r.inUse;
        // Back to the Control Panel.
        ASSERT_TRUE(activate(form));
        ASSERT_TRUE(kvtest::waitUntil([&] {
            QCoreApplication::processEvents();
            return above(form, other);
        }, 20000));
        if (r.inUse)
            EXPECT_TRUE(kvtest::waitUntil([&] {
                QCoreApplication::processEvents();
                return above(progress, form);
            }, 20000)) << "the progress window stays behind the Control Panel";
        else
            EXPECT_TRUE(above(form, progress)) << "a progress window no run uses came to the front";
    }
}

// Run only in the child that ABoxPointsOnceToAProgressWindowOnTheOtherMonitor starts with two
// screens (hence disabled): the Control Panel on the left one, a run's progress window on the right.
TEST_F(MainFormActivate, DISABLED_ChildOnTwoMonitors)
{
    if (qEnvironmentVariableIsEmpty(ChildVariable))
        GTEST_SKIP() << "runs in the child of ABoxPointsOnceToAProgressWindowOnTheOtherMonitor";
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    listOf({"Alpha"});
    TBuMainForm &form = show();
    form.move(100, 100);
    TRunControl control;
    TZeigFortschritt progress;
    progress.ShowProgress(&control, QStringLiteral("Daily.buj"), QStringLiteral("Backup"), QStringLiteral("/media/b"), {}, 0,
                          false, false);
    progress.IsActive = true;
    progress.AutoUpdate = true;
    progress.move(1280 + 100, 100);
    progress.show();
    QWidget other;
    other.show();
    ASSERT_TRUE(kvtest::waitUntil([&] { return form.screen() != progress.screen(); }, 10000));
    const auto comeBack = [&](QPoint ACursor) {
        QCursor::setPos(ACursor);
        other.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&other));
        form.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
        // The box comes once the activation has been handled.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    };
    const QPoint inside = form.mapToGlobal(form.rect().center());
    const struct {
        const char *name;
        QPoint cursor;
        bool running;
        int boxes;      // boxes shown so far
    } rows[] = {
        {"the mouse elsewhere", QPoint(2000, 700), true, 0},
        {"the mouse over the Control Panel", inside, true, 1},
        {"back again while the run goes on: no second box", inside, true, 1},
        {"the run has finished", inside, false, 2},
        {"back again after the end", inside, false, 2},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        progress.AutoUpdate = r.running;
        comeBack(r.cursor);
        ASSERT_TRUE(kvtest::waitUntil([&] {
            QCoreApplication::processEvents();
            return m_dialogs.calls().size() >= r.boxes;
        }, 10000));
        ASSERT_EQ(m_dialogs.calls().size(), r.boxes);
    }
    const QString title = QStringLiteral("Kelvane") + BitnessText();
    EXPECT_EQ(messageText(0), title + QStringLiteral("\r\nDaily.buj\r\nis currently running!"));
    EXPECT_EQ(messageText(1), title + QStringLiteral("\r\nDaily.buj\r\nhas finished!\r\nPlease close the status window!"));
    EXPECT_EQ(m_dialogs.calls().at(0).message.Pos, inside);
}

TEST(MainFormActivateOnTwoMonitors, ABoxPointsOnceToAProgressWindowOnTheOtherMonitor)
{
    if (!qEnvironmentVariableIsEmpty(ChildVariable))
        GTEST_SKIP();
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    kvtest::writeFile(config, R"({"screens": [
        {"name": "left", "x": 0, "y": 0, "width": 1280, "height": 800, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
        {"name": "right", "x": 1280, "y": 0, "width": 1280, "height": 800, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", QStringLiteral("offscreen:configfile=") + config);
    runChild(env, "DISABLED_ChildOnTwoMonitors");
}

TEST(MainFormActivateOnX, ProgressWindowComesToTheFront)
{
    if (!qEnvironmentVariableIsEmpty(ChildVariable))
        GTEST_SKIP();
    for (const char *program : {"Xvfb", "openbox", "xprop", "xdotool"}) {
        if (!kvtest::havePeer(QString::fromLatin1(program)))
            GTEST_SKIP() << program;
    }
    kvtest::XServer x;
    ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", x.display());
    QProcess wm;
    wm.setProcessEnvironment(env);
    wm.start(QStringLiteral("openbox"), {});
    ASSERT_TRUE(wm.waitForStarted(kvtest::scaledMs(10000)));
    // The window manager announces itself on the root window once it manages windows.
    ASSERT_TRUE(kvtest::waitUntil([&env] {
        return tool(QStringLiteral("xprop"), {"-root", "_NET_SUPPORTING_WM_CHECK"}, env).contains(QStringLiteral("window id"));
    }, 30000));
    env.insert("QT_QPA_PLATFORM", "xcb");
    runChild(env, "DISABLED_ChildOnADesktop");
    wm.terminate();
    wm.waitForFinished(kvtest::scaledMs(10000));
}

} // namespace
