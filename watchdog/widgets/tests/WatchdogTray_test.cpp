// The host of an unattended start: the cycle runs with no window, and the window made when it is
// asked for shows that cycle.
#include "watchdog/widgets/WatchdogTray.h"

#include "foundation/ini/IniFileUtils.h"
#include "foundation/run/ScriptedDialogService.h"
#include "watchdog/tests/WatchdogFixture.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace kv;

namespace {

class WatchdogTrayHostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        start = kvtest::watchdogStartIn(m_dir, {"a", "dst"});
        start.Options.Force = true;
        start.Options.Hide = true;
        const QString task = kvtest::writeWatchTask(path("tasks/one.buj"), {path("a")}, path("dst"));
        for (const auto &[section, key, value] :
             {std::tuple{"Config", "Interval", QString("-1")}, {"Config", "Count", QString("1")},
              {"Monitor00", "BackupTask", task}, {"Monitor00", "Directory", path("a")}})
            ASSERT_EQ(WriteIniString(start.IniName, section, key, value).code, 0);
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    static QAction *menuEntry(TWatchdogTray &host, const char *name)
    {
        QAction *a = host.TrayMenu()->findChild<QAction *>(QLatin1String(name));
        EXPECT_TRUE(a) << name;
        return a;
    }
    static bool anyWatchdogWindow()
    {
        const QWidgetList windows = QApplication::topLevelWidgets();
        return std::any_of(windows.cbegin(), windows.cend(),
                           [](const QWidget *w) { return qobject_cast<const TfrmKvWatchdog *>(w) != nullptr; });
    }

    QTemporaryDir m_dir;
    TWatchdogStart start;
    ScriptedDialogService dialogs;
    DialogServiceScope scope{dialogs};
};

TEST_F(WatchdogTrayHostTest, TheCycleRunsWithoutAWindowAndTheWindowMadeLaterShowsItsState)
{
    TWatchdogTray host(start);
    ASSERT_TRUE(host.Cycle().StartMonitoring());
    for (const char *name : {"x.txt", "y.txt"})
        kvtest::writeFile(path("a") + '/' + name, "x");
    ASSERT_TRUE(kvtest::waitHandling([&] { return host.Cycle().FileCount() == 2 && !host.Cycle().Comparing(); }));
    host.Cycle().Tick();
    host.Cycle().LogLine(QStringLiteral("Seen before the window"));
    EXPECT_FALSE(host.HasWindow());
    EXPECT_FALSE(anyWatchdogWindow()) << "a start in the background makes no window";
    // The tray menu follows the cycle by itself.
    EXPECT_TRUE(menuEntry(host, "pmiStartImm")->isEnabled());
    EXPECT_EQ(menuEntry(host, "pmiStartStop")->text(), QStringLiteral("Stop monitoring"));
    EXPECT_TRUE(dialogs.calls().isEmpty());

    // "Edit monitoring" makes the window, which shows the running cycle and what was logged.
    menuEntry(host, "pmiProg")->trigger();
    ASSERT_TRUE(host.HasWindow());
    TfrmKvWatchdog &window = host.Window();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(&window.Cycle(), &host.Cycle());
    EXPECT_TRUE(window.findChild<QPushButton *>("bbStop")->isEnabled());
    EXPECT_EQ(window.findChild<QLabel *>("laFiles")->text(), QStringLiteral("2 files"));
    ASSERT_EQ(window.findChild<QListWidget *>("lbDirs")->count(), 1);
    EXPECT_EQ(window.findChild<QListWidget *>("lbDirs")->item(0)->checkState(), Qt::Checked);
    EXPECT_TRUE(window.findChild<QPlainTextEdit *>("meLog")->toPlainText().contains("Seen before the window"));

    // Its close keeps the program in the background (no tray here: the task bar); the cycle runs on.
    window.close();
    EXPECT_TRUE(window.isMinimized());
    EXPECT_TRUE(host.Cycle().Monitoring());
    // The host's menu acts through the window: stopping shows in both.
    menuEntry(host, "pmiStartStop")->trigger();
    EXPECT_FALSE(host.Cycle().Monitoring());
    EXPECT_FALSE(window.findChild<QPushButton *>("bbStop")->isEnabled());
    EXPECT_EQ(menuEntry(host, "pmiStartStop")->text(), QStringLiteral("Start monitoring"));

    // Saved through the window: its size, the background mark of "hide", the pending files.
    EXPECT_TRUE(host.SaveSettingsQuietly().isEmpty());
    EXPECT_EQ(ReadIniInteger(start.IniName, "Config", "Width", -1), window.width());
    EXPECT_EQ(ReadIniInteger(start.IniName, "Config", "SysTray", 0), 1);
}

TEST_F(WatchdogTrayHostTest, AStartThatCannotMonitorShowsTheWindowWithTheReasonLogged)
{
    ASSERT_EQ(WriteIniString(start.IniName, "Config", "Count", "0").code, 0);
    TWatchdogTray host(start);
    host.Start();
    ASSERT_TRUE(host.HasWindow());
    EXPECT_TRUE(host.Window().isVisible());
    EXPECT_FALSE(host.Cycle().Monitoring());
    EXPECT_TRUE(dialogs.calls().isEmpty()) << "unattended: no box";
    EXPECT_TRUE(host.Window().findChild<QPlainTextEdit *>("meLog")->toPlainText().contains(
        "Please specify at least one directory to be monitored!"));
}

} // namespace
