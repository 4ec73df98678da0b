// The balloons of the real window program where no tray exists: on a private session bus a
// recording notification service stands in for the desktop's and receives the run's notice. Where a
// tray host is registered (a recording StatusNotifierWatcher on the same bus), a run puts its
// icon into the tray.
#include "shell/tests/KelvexTestSupport.h"

#include "foundation/ini/IniFileUtils.h"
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
        while (!process.waitForFinished(10) && !deadline.hasExpired())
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

    QProcess m_bus;
    QString m_address;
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

} // namespace
