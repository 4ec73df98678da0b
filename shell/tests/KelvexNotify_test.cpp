// The balloons of the real window program where no tray exists: on a private session bus a
// recording notification service stands in for the desktop's and receives the run's notice. Where a
// tray host is registered (a recording StatusNotifierWatcher on the same bus), a run puts its
// icon into the tray. With a real tray (tint2 under openbox), the balloons go to the service where
// one runs, else they show beside the program's icon, never at the screen's top-left corner.
#include "shell/tests/KelvexTestSupport.h"

#include "foundation/ini/IniFileUtils.h"
#include "testsupport/Desktop.h"
#include "testsupport/TrayHost.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>

namespace {

// org.freedesktop.Notifications as far as a program uses it: Notify, answered with a new id.
class NotificationRecorder : public QDBusVirtualObject
{
public:
    struct Note {
        QString app;
        QString summary;
        QString body;
    };
    QList<Note> notes;

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.member() != QLatin1String("Notify") || message.arguments().size() != 8)
            return false;
        const QVariantList args = message.arguments();
        notes += {args[0].toString(), args[3].toString(), args[4].toString()};
        connection.send(message.createReply(QVariant::fromValue(uint(notes.size()))));
        return true;
    }
};

class KelvexNotifyTest : public kvtest::KelvexHome
{
protected:
    void SetUp() override
    {
        kvtest::KelvexHome::SetUp();
        if (!kvtest::havePeer("dbus-daemon"))
            KV_SKIP_WITHOUT_PEER("dbus-daemon missing");
        m_bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        ASSERT_TRUE(m_bus.waitForStarted());
        ASSERT_TRUE(m_bus.waitForReadyRead(kvtest::scaledMs(10000)));
        m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
        m_connection = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(m_address, "notifications"));
        ASSERT_TRUE(m_connection->isConnected());
        ASSERT_TRUE(m_connection->registerVirtualObject("/org/freedesktop/Notifications", &m_recorder));
        ASSERT_TRUE(m_connection->registerService("org.freedesktop.Notifications"));
        // A display without a tray: Qt's "minimal" platform makes the start the window program.
        m_env.insert("DISPLAY", ":77");
        m_env.insert("QT_QPA_PLATFORM", "minimal");
        m_env.insert("DBUS_SESSION_BUS_ADDRESS", m_address);
    }
    void TearDown() override
    {
        if (m_connection) {
            m_connection->unregisterObject("/org/freedesktop/Notifications");
            QDBusConnection::disconnectFromBus("notifications");
        }
        m_bus.kill();
        m_bus.waitForFinished();
    }

    // Runs kelvex while this process answers on the bus; its exit code.
    int runServed(const QStringList &arguments)
    {
        QProcess process;
        process.setProcessEnvironment(m_env);
        process.start(KV_KELVEX_PATH, arguments);
        const QDeadlineTimer deadline(kvtest::scaledMs(120000));
        while (!kvtest::waitForEnd(process, 10) && !deadline.hasExpired())
            QCoreApplication::processEvents();
        EXPECT_EQ(process.state(), QProcess::NotRunning) << "kelvex did not end";
        m_err = QString::fromUtf8(process.readAllStandardError());
        return process.exitCode();
    }

    bool waitForNotes(int count)
    {
        const QDeadlineTimer deadline(kvtest::scaledMs(10000));
        while (m_recorder.notes.size() < count && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return m_recorder.notes.size() >= count;
    }

    // A desktop with a tray panel for the window program (Desktop and Panel set); false (the test
    // skipped or failed) when a peer is missing or does not start.
    bool startTrayDesktop()
    {
        for (const char *tool : {"Xvfb", "xdotool", "xwininfo", "openbox", "tint2"})
            if (!kvtest::havePeer(tool)) {
                if (kvtest::peersRequired())
                    ADD_FAILURE() << tool << " missing (KV_REQUIRE_PEERS=1)";
                else
                    GTEST_LOG_(INFO) << tool << " missing";
                return false;
            }
        m_desktop = std::make_unique<kvtest::Desktop>();
        if (!m_desktop->ready()) {
            ADD_FAILURE() << "Xvfb with openbox did not start";
            return false;
        }
        m_panel = std::make_unique<kvtest::TrayPanel>(*m_desktop);
        if (!m_panel->ready() || !m_panel->rect().isValid()) {
            ADD_FAILURE() << "tint2 did not start its tray";
            return false;
        }
        m_env.insert("DISPLAY", m_desktop->display());
        m_env.insert("QT_QPA_PLATFORM", "xcb");
        return true;
    }

    // What shows of process Pid beside the panel: its windows that bypass the window manager (a
    // balloon), not the small ones (its icon, which the tray embeds); Icon is set to the icon's
    // place once it lies in the panel.
    QList<QRect> balloonsOf(qint64 pid, QRect &icon) const
    {
        const QRect panel = m_panel->rect();
        QList<QRect> balloons;
        const QString ids = m_desktop->tool("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid)});
        for (const QString &id : ids.split(u'\n', Qt::SkipEmptyParts)) {
            const kvtest::Desktop::Placement placed = m_desktop->placement(id);
            if (!placed.OverrideRedirect || placed.Rect.isEmpty())
                continue;
            if (panel.contains(placed.Rect))
                icon = placed.Rect;
            else if (placed.Rect.width() > 32 || placed.Rect.height() > 32)
                balloons += placed.Rect;
        }
        return balloons;
    }

    // A backup task that runs for a while (a speed limit on a few MiB), so that its icon and
    // balloon can be seen.
    QString slowTask(int count)
    {
        for (int i = 0; i < count; ++i)
            kvtest::writeFile(path("src/f%1.bin").arg(i), kvtest::randomBytes(256 * 1024, quint32(i)));
        return backupTask("job.buj", {path("src")}, path("dest"), [](kv::BackupTask &t) { t.Settings.MaxRate = 500; });
    }

    QProcess m_bus;
    QString m_address;
    std::unique_ptr<kvtest::Desktop> m_desktop;
    std::unique_ptr<kvtest::TrayPanel> m_panel;
    std::unique_ptr<QDBusConnection> m_connection;
    NotificationRecorder m_recorder;
    QString m_err;
};

TEST_F(KelvexNotifyTest, RunsAnnounceThemselvesThroughTheNotificationService)
{
    sourceTree(path("src"));
    const QString job = backupTask("job.buj", {path("src")}, path("dest"));

    // Switched off in the settings: the run shows no balloon. It goes first, so that a
    // notification it sent would arrive before the one of the next run.
    {
        auto ini = kv::TUnicodeIniFile::CreateForWrite(path("kv/Kelvex.ini"));
        ini->WriteBool("Config", "ShowNotifications", false);
        ASSERT_FALSE(ini->Close().failed());
    }
    ASSERT_EQ(runServed(iniArgs() + QStringList{"-force", "-prompt:quiet", job}), 0) << qPrintable(m_err);
    {
        auto ini = kv::TUnicodeIniFile::CreateForWrite(path("kv/Kelvex.ini"));
        ini->WriteBool("Config", "ShowNotifications", true);
        ASSERT_FALSE(ini->Close().failed());
    }

    const QString missing = path("tasks/gone.vfj");
    const struct {
        QStringList options;
        QString action;
        QString task;
    } rows[] = {
        {{"-force", "-prompt:quiet", job}, "Backup task", job},
        {{"-verify", "-prompt:quiet", missing}, "Verify task", missing},
    };
    int expected = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.action.toStdString());
        runServed(iniArgs() + row.options);
        ASSERT_TRUE(waitForNotes(++expected)) << qPrintable(m_err);
        ASSERT_EQ(m_recorder.notes.size(), expected) << "the run without notifications sent one";
        const NotificationRecorder::Note &note = m_recorder.notes.last();
        EXPECT_EQ(note.app, "Kelvex");
        EXPECT_EQ(note.summary, "Kelvane");
        // The program title with three version parts, the run kind and its task.
        EXPECT_TRUE(note.body.startsWith("Kelvane ")) << note.body.toStdString();
        EXPECT_TRUE(note.body.endsWith("\n" + row.action + ": \n- " + row.task)) << note.body.toStdString();
    }
}

TEST_F(KelvexNotifyTest, WhereATrayHostIsRegisteredARunShowsItsIcon)
{
    for (const char *tool : {"Xvfb", "xdotool"})
        if (!kvtest::havePeer(tool))
            KV_SKIP_WITHOUT_PEER(std::string(tool) + " missing");
    // A real X display: Qt's tray icons exist only on a platform with a desktop theme.
    kvtest::XServer x;
    ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start";
    m_env.insert("DISPLAY", x.display());
    m_env.insert("QT_QPA_PLATFORM", "xcb");
    kvtest::TrayHostRecorder host;
    ASSERT_TRUE(m_connection->registerVirtualObject("/StatusNotifierWatcher", &host));
    ASSERT_TRUE(m_connection->registerService("org.kde.StatusNotifierWatcher"));
    sourceTree(path("src"));
    const QString job = backupTask("job.buj", {path("src")}, path("dest"));
    EXPECT_EQ(runServed(iniArgs() + QStringList{"-force", "-prompt:quiet", job}), 0) << qPrintable(m_err);
    EXPECT_EQ(treeDifference(path("src"), path("dest")), "");
    EXPECT_FALSE(host.items.isEmpty()) << "no tray icon was registered with the tray host";
    m_connection->unregisterService("org.kde.StatusNotifierWatcher");
    m_connection->unregisterObject("/StatusNotifierWatcher");
}

// With a tray and a notification service the run's notice goes to the service: no balloon window
// shows, least of all one at the screen's top-left corner over the progress window.
TEST_F(KelvexNotifyTest, WithATrayTheBalloonsGoToTheNotificationServiceWhereOneRuns)
{
    if (!startTrayDesktop())
        return;
    const QString job = slowTask(12);
    QProcess process;
    process.setProcessEnvironment(m_env);
    process.start(KV_KELVEX_PATH, iniArgs() + QStringList{"-force", "-wait:1", "-logdir:" + path("logs"), job});
    ASSERT_TRUE(process.waitForStarted(kvtest::scaledMs(10000)));
    const qint64 pid = process.processId();
    QRect icon;
    QList<QRect> balloons;
    (void)kvtest::waitUntil([&] {
        QCoreApplication::processEvents(); // the recording service answers
        balloons += balloonsOf(pid, icon);
        return kvtest::waitForEnd(process, 1);
    }, 120000);
    ASSERT_EQ(process.state(), QProcess::NotRunning) << "kelvex did not end";
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
    EXPECT_TRUE(icon.isValid()) << "the program's icon never showed in the tray";
    ASSERT_TRUE(waitForNotes(1)) << "the service received no notification";
    EXPECT_EQ(m_recorder.notes.first().summary, "Kelvane");
    EXPECT_TRUE(m_recorder.notes.first().body.endsWith("\nBackup task: \n- " + job)) << m_recorder.notes.first().body.toStdString();
    EXPECT_TRUE(balloons.isEmpty()) << "a balloon window showed at " << balloons.value(0).x() << ","
                                    << balloons.value(0).y();
}

// With a tray and no notification service the run's balloon shows beside the program's icon in the
// panel, inside the screen above it; it never shows at the top-left corner.
TEST_F(KelvexNotifyTest, WithoutANotificationServiceTheBalloonShowsBesideTheTrayIcon)
{
    ASSERT_TRUE(m_connection->unregisterService("org.freedesktop.Notifications"));
    if (!startTrayDesktop())
        return;
    const QRect panel = m_panel->rect();
    const QString job = slowTask(80);
    QProcess process;
    process.setProcessEnvironment(m_env);
    process.start(KV_KELVEX_PATH, iniArgs() + QStringList{"-force", "-logdir:" + path("logs"), job});
    ASSERT_TRUE(process.waitForStarted(kvtest::scaledMs(10000)));
    const qint64 pid = process.processId();
    QRect icon;
    QList<QRect> seen;
    // Beside: just above the panel, reaching over the icon's column.
    const auto beside = [&](const QRect &balloon) {
        return balloon.bottom() < panel.top() && panel.top() - balloon.bottom() <= 16
               && balloon.left() <= icon.center().x() && icon.center().x() <= balloon.right();
    };
    const bool shown = kvtest::waitUntil([&] {
        const QList<QRect> balloons = balloonsOf(pid, icon);
        seen += balloons;
        return (icon.isValid() && !balloons.isEmpty() && beside(balloons.last())) || kvtest::waitForEnd(process, 1);
    }, 60000);
    process.terminate();
    EXPECT_TRUE(kvtest::waitForEnd(process, 30000));
    ASSERT_TRUE(icon.isValid()) << "the program's icon never showed in the tray";
    ASSERT_FALSE(seen.isEmpty()) << "no balloon showed";
    EXPECT_TRUE(shown && beside(seen.last())) << "the balloon showed at " << seen.last().x() << "," << seen.last().y()
                                               << ", the icon at " << icon.x() << "," << icon.y();
    for (const QRect &balloon : std::as_const(seen))
        if (balloon.intersects(QRect(0, 0, 100, 100))) {
            ADD_FAILURE() << "a balloon showed at " << balloon.x() << "," << balloon.y();
            break;
        }
    EXPECT_TRUE(m_recorder.notes.isEmpty());
}

} // namespace
