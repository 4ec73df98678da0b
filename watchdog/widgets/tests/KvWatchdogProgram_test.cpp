// The real program: "kvwatchdog -hide -force" in a private home, as the autostart entry starts it.
#include "watchdog/widgets/KvWatchdogForm.h"

#include "foundation/ini/IniFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/run/ScriptedDialogService.h"
#include "testsupport/StallingMount.h"
#include "testsupport/TrayHost.h"
#include "testsupport/XServer.h"
#include "watchdog/ForceRequests.h"
#include "watchdog/tests/WatchdogFixture.h"

#include <QAction>
#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDir>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>

using namespace kv;

namespace {

// Runs the built program as a child process in a home folder of its own and looks at it only from
// outside: its socket, its settings file, its logs, its standard error and the copies it makes.
// start() returns once the socket is there; after that a test changes files, sends request() and
// polls for the result. m_env is the child's environment, and a change to it holds for every later
// start in the same test.
class WatchdogProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        home = m_home.path();
        for (const char *name : {"docs", "photos", "dst", "tasks", ".config/Kelvex6", "run"})
            ASSERT_TRUE(QDir().mkpath(home + '/' + name));
        // Access for the owner alone is what the XDG Base Directory Specification asks of a
        // runtime folder.
        QFile::setPermissions(home + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        settings = home + "/.config/Kelvex6/";
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert("HOME", home);
        m_env.insert("XDG_CONFIG_HOME", home + "/.config");
        m_env.insert("XDG_RUNTIME_DIR", home + "/run");
        // Under Xvfb the program runs on its display (no tray there: the window is minimised).
        if (!m_env.contains("DISPLAY"))
            m_env.insert("QT_QPA_PLATFORM", "offscreen");
        m_oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        // TForceServer::socketPath() is worked out in this process as well, so both sides must
        // have the same runtime folder or the tests would look for the wrong socket.
        qputenv("XDG_RUNTIME_DIR", (home + "/run").toLocal8Bit());
        // The two tasks differ in how they pack: copies made by the first end in .gz, those of the
        // second in .zip. Tests wait for these names.
        gzTask = kvtest::writeWatchTask(home + "/tasks/docs.buj", {home + "/docs"}, home + "/dst", 1);
        zipTask = kvtest::writeWatchTask(home + "/tasks/photos.buj", {home + "/photos"}, home + "/dst", 2);
        const QString ini = settings + WatchdogIniName;
        // Periodic backups off: copies happen only on request.
        for (const auto &[section, key, value] :
             {std::tuple{"Config", "Interval", "-1"}, {"Config", "WriteLog", "1"}, {"Config", "SysTray", "0"},
              {"Config", "Count", "2"}, {"Monitor00", "BackupTask", ""}, {"Monitor01", "BackupTask", ""}})
            ASSERT_EQ(WriteIniString(ini, section, key, value).code, 0);
        ASSERT_EQ(WriteIniString(ini, "Monitor00", "BackupTask", gzTask).code, 0);
        // Fixes the numbering used by the tests: folder 0 is docs with gzTask, folder 1 is photos
        // with zipTask. The program's own messages count from one, so folder 0 appears there as
        // 01.
        ASSERT_EQ(WriteIniString(ini, "Monitor00", "Directory", home + "/docs").code, 0);
        ASSERT_EQ(WriteIniString(ini, "Monitor01", "BackupTask", zipTask).code, 0);
        ASSERT_EQ(WriteIniString(ini, "Monitor01", "Directory", home + "/photos").code, 0);
    }
    void TearDown() override
    {
        stop();
        qputenv("XDG_RUNTIME_DIR", m_oldRuntime);
    }

    // The command of the autostart entry the program's menu writes.
    QStringList autostartCommand()
    {
        const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
        // The form below runs in this process and takes the place of the autostart entry from this
        // process's environment, not from m_env.
        qputenv("XDG_CONFIG_HOME", (home + "/.config").toLocal8Bit());
        TWatchdogStart start;
        start.SettingsDir = home + "/form/";
        start.IniName = start.SettingsDir + WatchdogIniName;
        start.ProgramFile = QStringLiteral(KV_WATCHDOG_PATH);
        start.ProgVersName = QStringLiteral("KvWatchdog");
        QString entry;
        {
            // The inner block ends the form and the scripted dialogs before the environment is put
            // back.
            ScriptedDialogService dialogs;
            DialogServiceScope scope(dialogs);
            TfrmKvWatchdog form(start);
            // The menu writes the entry while the window is shown.
            form.show();
            form.pmiStartup->trigger();
            entry = form.AutostartFile();
        }
        qputenv("XDG_CONFIG_HOME", oldConfig);
        EXPECT_EQ(entry, home + "/.config/autostart/kvwatchdog.desktop");
        const kvtest::ToolResult check = kvtest::runTool("desktop-file-validate", {entry});
        EXPECT_EQ(check.exitCode, 0) << check.out.constData() << check.err.constData();
        const QString text = QString::fromUtf8(kvtest::readFile(entry));
        // MultilineOption lets ^ and $ match at every line, so the Exec line is found anywhere in
        // the entry.
        const QRegularExpressionMatch m = QRegularExpression("^Exec=(.*)$", QRegularExpression::MultilineOption).match(text);
        EXPECT_TRUE(m.hasMatch()) << qPrintable(text);
        // Splits as a command line, with double quotes respected: a quoted program path that
        // contains a space stays one part, and the switches follow as parts of their own.
        return QProcess::splitCommand(m.captured(1));
    }
    void start(const QStringList &command)
    {
        // The earlier program must have ended by now: destroying a QProcess kills the process it
        // still runs.
        m_process = std::make_unique<QProcess>();
        m_process->setProcessEnvironment(m_env);
        // Without errFile both channels go to the test's own output. With it, standard error is
        // appended to that file, so the messages of several starts add up until a test removes it.
        m_process->setProcessChannelMode(errFile.isEmpty() ? QProcess::ForwardedChannels : QProcess::ForwardedOutputChannel);
        if (!errFile.isEmpty())
            m_process->setStandardErrorFile(errFile, QIODevice::Append);
        m_process->start(command.first(), command.mid(1));
        ASSERT_TRUE(m_process->waitForStarted());
        // Listening on its socket: monitoring has started. Events are handled meanwhile, for a
        // peer on the bus that this process serves.
        ASSERT_TRUE(kvtest::waitHandling([] { return QFileInfo::exists(TForceServer::socketPath()); }));
    }
    void stop()
    {
        if (!m_process)
            return;
        if (m_process->state() != QProcess::NotRunning) {
            // Asks with TERM and waits up to 30 seconds; a program still running after that is
            // killed when the QProcess is destroyed below.
            m_process->terminate();
            m_process->waitForFinished(30000);
        }
        m_process.reset();
    }
    // An immediate request as another program sends it: one line on the socket ("0" withdraws it).
    // The answer is "ok" followed by the folders' states.
    bool request(const QByteArray &line = "1")
    {
        const QString socketPath = TForceServer::socketPath();
        if (kvtest::haveTool("socat")) {
            const kvtest::ToolResult r = kvtest::runTool("socat", {"-", "UNIX-CONNECT:" + socketPath}, line + "\n");
            // The folders' states follow the first line, hence the comparison of the beginning
            // only. True means that the request was taken, not that anything has been copied, so
            // callers go on to look for the files.
            return r.exitCode == 0 && r.out.startsWith("ok\n");
        }
        // The same exchange for machines without socat. The script adds the line break itself and
        // prints just the first line of the answer, which can therefore be compared as a whole.
        const kvtest::ToolResult r = kvtest::runTool(
            "/usr/bin/python3",
            {"-c", "import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]);"
                   "s.sendall(sys.argv[2].encode()+b'\\n'); print(s.makefile().readline().strip())",
             socketPath, QString::fromLatin1(line)});
        return r.exitCode == 0 && r.out.trimmed() == "ok";
    }
    // "kvwatchdog -hide -force" where no display is reachable, its standard error in errFile.
    void startHeadless()
    {
        // Removed from m_env itself, so every later start in the test is without a display too,
        // unless the test puts a platform back.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            m_env.remove(name);
        errFile = home + "/err.txt";
        start({QStringLiteral(KV_WATCHDOG_PATH), "-hide", "-force"});
    }
    QString errText() const
    {
        return QFileInfo::exists(errFile) ? QString::fromLocal8Bit(kvtest::readFile(errFile)) : QString();
    }
    // The daily logs, for a failure's message.
    QByteArray logText() const
    {
        QByteArray text;
        // All matching files are joined, so a run that passes midnight and begins a second daily
        // log still yields its whole text.
        for (const QString &name : QDir(settings).entryList({"KvWatchdog *.log"}))
            text += kvtest::readFile(settings + name);
        return text;
    }
    // A copy keeps the whole path of its source below dst. The caller adds .gz or .zip according
    // to the folder's task.
    QString target(const QString &source) const { return home + "/dst/" + RemoveDrive(source); }
    // The pending names of one folder as the settings file holds them now.
    QStringList savedPending(int monitor) const
    {
        // Reads the file through Python rather than with the program's own reader, so a mistake
        // made alike in writing and reading would show. The number is padded to two digits: 1
        // gives the section Monitor01. A missing section yields an empty list.
        const QJsonObject m = QJsonDocument::fromJson(kvtest::iniSectionsByPython(settings + WatchdogIniName))
                                  .object()[QStringLiteral("Monitor%1").arg(monitor, 2, 10, QLatin1Char('0'))]
                                  .toObject();
        QStringList names;
        for (auto it = m.begin(); it != m.end(); ++it)
            if (it.key().startsWith("File"))
                names << PendingNameFromStored(it.value().toString());
        // Sorted, so that callers compare the content of the list and not the order in which the
        // watcher reported the files.
        names.sort();
        return names;
    }
    // Started and listening, or ended by itself.
    bool upOrEnded() const
    {
        // For starts that may rightly end by themselves; waiting for the socket alone would then
        // use up the whole time limit.
        return QFileInfo::exists(TForceServer::socketPath()) || m_process->state() == QProcess::NotRunning;
    }
    // TERM ends the program at once, normally.
    void terminate()
    {
        (void)kvtest::signalProgram(*m_process, SIGTERM);
        // A shorter limit than in stop(): here the quick end is itself part of what is tested.
        ASSERT_TRUE(kvtest::waitForEnd(*m_process, 10000)) << "TERM did not end the program";
        EXPECT_EQ(m_process->exitStatus(), QProcess::NormalExit) << "signal " << m_process->exitCode();
        EXPECT_EQ(m_process->exitCode(), 0);
    }
    static void setTime(const QString &file, const QDateTime &time)
    {
        QFile f(file);
        // setFileTime works only on an open file.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(time, QFileDevice::FileModificationTime));
    }
    static bool toolOk(const QString &tool, const QStringList &args) { return kvtest::runTool(tool, args).exitCode == 0; }

    QTemporaryDir m_home;
    QString home, settings, gzTask, zipTask, errFile;
    QProcessEnvironment m_env;
    QByteArray m_oldRuntime;
    std::unique_ptr<QProcess> m_process;
};

// One entry of a tray menu as the tray host reads it through com.canonical.dbusmenu.
struct TrayMenuEntry {
    // Sent back to the program when the entry is clicked. entry() uses -1 for a label that the
    // menu does not have.
    int id = 0;
    QString label;
    bool enabled = true;
};

// The program on a display with a tray: a private session bus on which this process is the
// desktop's tray host, and an X display of its own.
class WatchdogTrayTest : public WatchdogProgramTest
{
protected:
    void SetUp() override
    {
        // The base comes first because it fills m_env; the display, the platform and the bus
        // address set below then replace what it chose.
        WatchdogProgramTest::SetUp();
        for (const char *tool : {"dbus-daemon", "Xvfb", "xdotool"})
            if (!kvtest::havePeer(tool))
                KV_SKIP_WITHOUT_PEER(std::string(tool) + " missing");
        m_x = std::make_unique<kvtest::XServer>();
        ASSERT_FALSE(m_x->display().isEmpty()) << "Xvfb did not start";
        // With --nofork the daemon stays this QProcess's child, so killing it in TearDown really
        // ends the bus. The address goes to standard output, where its first line is read below.
        m_bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        ASSERT_TRUE(m_bus.waitForStarted());
        ASSERT_TRUE(m_bus.waitForReadyRead(kvtest::scaledMs(10000)));
        const QString address = QString::fromUtf8(m_bus.readLine()).trimmed();
        m_connection = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, "watchdog-tray"));
        ASSERT_TRUE(m_connection->isConnected());
        // The object is there before the service name is taken: a program that sees the name may
        // call it at once.
        ASSERT_TRUE(m_connection->registerVirtualObject("/StatusNotifierWatcher", &m_host));
        ASSERT_TRUE(m_connection->registerService("org.kde.StatusNotifierWatcher"));
        m_env.insert("DISPLAY", m_x->display());
        m_env.insert("QT_QPA_PLATFORM", "xcb");
        m_env.insert("DBUS_SESSION_BUS_ADDRESS", address);
    }
    void TearDown() override
    {
        // The program ends first, while its display and its bus are still there. The base's
        // TearDown calls stop() again, which does nothing once the process is gone.
        stop();
        // Null when SetUp was left before the bus was connected, for example because a tool is
        // missing.
        if (m_connection) {
            m_connection->unregisterObject("/StatusNotifierWatcher");
            QDBusConnection::disconnectFromBus("watchdog-tray");
        }
        m_bus.kill();
        m_bus.waitForFinished();
        WatchdogProgramTest::TearDown();
    }

    // The tray host answers on this process's event loop.
    static bool served(const std::function<bool()> &condition) { return kvtest::waitHandling(condition); }

    QDBusMessage callItem(const QString &path, const QString &interface, const QString &method, const QVariantList &args)
    {
        // The last registered item is the program under test, so a test must wait until the host
        // has one before it calls this.
        QDBusMessage call = QDBusMessage::createMethodCall(m_host.items.last(), path, interface, method);
        call.setArguments(args);
        // Waits for the reply without running this process's event loop, so the program has to
        // answer without needing anything from the tray host meanwhile.
        return m_connection->call(call, QDBus::Block, kvtest::scaledMs(10000));
    }
    // The entries of the item's menu, separators left out.
    QList<TrayMenuEntry> trayMenu()
    {
        const QDBusMessage menuPath = callItem("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                                               {QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Menu")});
        if (menuPath.type() != QDBusMessage::ReplyMessage)
            return {};
        // A property comes wrapped in a variant, which in turn holds the object path of the menu.
        // The path is kept for the click that follows.
        m_menuPath = menuPath.arguments().value(0).value<QDBusVariant>().variant().value<QDBusObjectPath>().path();
        const QDBusMessage reply =
            callItem(m_menuPath, "com.canonical.dbusmenu", "GetLayout", {0, -1, QStringList()});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2)
            return {};
        QList<TrayMenuEntry> entries;
        // The first argument of the reply is the layout's revision. The second is one node: an id,
        // its properties and an array of children, each wrapped in a variant and built the same
        // way.
        const QDBusArgument root = reply.arguments()[1].value<QDBusArgument>();
        int id = 0;
        QVariantMap props;
        root.beginStructure();
        root >> id >> props;
        root.beginArray();
        while (!root.atEnd()) {
            QDBusVariant child;
            root >> child;
            const QDBusArgument item = child.variant().value<QDBusArgument>();
            TrayMenuEntry e;
            item.beginStructure();
            item >> e.id >> props;
            item.beginArray();
            // Entries of a submenu are not used, but they have to be read to reach the end of the
            // array before the structure can be closed.
            while (!item.atEnd()) {
                QDBusVariant grandChild;
                item >> grandChild;
            }
            item.endArray();
            item.endStructure();
            e.label = props.value("label").toString();
            // The protocol leaves out properties that have their default value, so a missing
            // "enabled" means true.
            e.enabled = props.value("enabled", true).toBool();
            if (props.value("type").toString() != QLatin1String("separator"))
                entries << e;
        }
        root.endArray();
        root.endStructure();
        return entries;
    }
    TrayMenuEntry entry(const QString &label)
    {
        // Reads the menu afresh at each call, so a polling test sees changes of labels and of the
        // enabled state.
        for (const TrayMenuEntry &e : trayMenu())
            if (e.label == label)
                return e;
        // Neither enabled nor with a valid id: a wait for either simply goes on while the label is
        // missing.
        return {-1, label, false};
    }
    // A click on a menu entry, as the tray host sends it.
    bool click(const QString &label)
    {
        // Also refreshes m_menuPath, which the call below needs.
        const TrayMenuEntry e = entry(label);
        if (e.id < 0)
            return false;
        // The protocol wants id, event name, a variant with data and an unsigned timestamp, hence
        // the wrapped 0 and the 0u. A reply shows that the click arrived; its effect has to be
        // awaited separately.
        return callItem(m_menuPath, "com.canonical.dbusmenu", "Event",
                        {e.id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(QVariant(0))), 0u})
                   .type()
               == QDBusMessage::ReplyMessage;
    }
    // A shown window of the program whose title matches the pattern.
    bool windowShown(const QString &pattern)
    {
        QProcess search;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", m_x->display());
        search.setProcessEnvironment(env);
        // --all makes xdotool demand every condition, so a window must belong to this process and
        // match the title too. The display is the private one, so windows of the user's desktop
        // cannot match.
        search.start("xdotool", {"search", "--all", "--onlyvisible", "--pid", QString::number(m_process->processId()), "--name",
                                 pattern});
        return kvtest::waitForEnd(search, 10000) && search.exitCode() == 0 && !search.readAll().trimmed().isEmpty();
    }

    std::unique_ptr<kvtest::XServer> m_x;
    QProcess m_bus;
    std::unique_ptr<QDBusConnection> m_connection;
    kvtest::TrayHostRecorder m_host;
    // Set by trayMenu() and used by click().
    QString m_menuPath;
};

TEST_F(WatchdogTrayTest, TheTrayItemOpensThePopupAndItsMenuServesEveryItem)
{
    start({QStringLiteral(KV_WATCHDOG_PATH), "-hide", "-force"});
    ASSERT_TRUE(served([&] { return !m_host.items.isEmpty(); })) << "no tray item was registered";
    QStringList labels;
    ASSERT_TRUE(served([&] { return !trayMenu().isEmpty(); })) << "the item exports no menu";
    // Disabled entries get the suffix " (off)", so order, text and state are checked in one
    // comparison. The immediate backup is off because no file is pending yet.
    for (const TrayMenuEntry &e : trayMenu())
        labels << e.label + (e.enabled ? "" : " (off)");
    EXPECT_EQ(labels, (QStringList{"Kelvane", "Start immediate backup (off)", "Stop monitoring", "Edit monitoring",
                                   "Quit monitoring", "Cancel"}));
    // No main window may be there after a start into the tray; it appears only when the menu asks
    // for it further down.
    EXPECT_FALSE(windowShown("^File change monitoring"));
    // The start screen goes after its few seconds: nothing of the program is left on the screen.
    EXPECT_TRUE(served([&] { return !windowShown("^KvWatchdog"); })) << "the start screen stays";

    // A changed file enables the immediate backup, which copies it.
    kvtest::writeFile(home + "/docs/report.txt", "changed");
    ASSERT_TRUE(served([&] { return entry("Start immediate backup").enabled; }));
    ASSERT_TRUE(click("Start immediate backup"));
    // The copy is made in answer to the click alone, since the settings have periodic backups
    // switched off.
    ASSERT_TRUE(served([&] { return QFileInfo::exists(target(home + "/docs/report.txt") + ".gz"); })) << logText().constData();

    // A left click while the window is hidden opens the popup with the monitored folders.
    EXPECT_EQ(callItem("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", {0, 0}).type(),
              QDBusMessage::ReplyMessage);
    // The title pattern is the one used for the start screen above. That screen had to be gone
    // first, or it could be taken for the popup.
    ASSERT_TRUE(served([&] { return windowShown("^KvWatchdog"); })) << "no popup";
    // "Edit monitoring" shows the window.
    ASSERT_TRUE(click("Edit monitoring"));
    ASSERT_TRUE(served([&] { return windowShown("^File change monitoring"); }));

    // Stop and start again from the menu.
    ASSERT_TRUE(click("Stop monitoring"));
    // The entry changes its label with the state, so the old label must disappear and the new one
    // appear; waiting for the new id covers both.
    ASSERT_TRUE(served([&] { return entry("Start monitoring").id >= 0; }));
    ASSERT_TRUE(click("Start monitoring"));
    ASSERT_TRUE(served([&] { return entry("Stop monitoring").id >= 0; }));

    // "Quit monitoring" backs up what is pending and ends the program.
    kvtest::writeFile(home + "/docs/last.txt", "last");
    // The enabled entry shows that last.txt is pending. Quitting earlier could miss the change and
    // leave nothing to back up.
    ASSERT_TRUE(served([&] { return entry("Start immediate backup").enabled; }));
    click("Quit monitoring"); // the program may end before it answers
    ASSERT_TRUE(served([&] { return m_process->state() == QProcess::NotRunning; })) << "the program did not end";
    EXPECT_EQ(m_process->exitCode(), 0);
    // Looked at only after the process has ended: quitting must finish the copy first. A stop by
    // signal, tested elsewhere, leaves the file pending instead.
    EXPECT_TRUE(QFileInfo::exists(target(home + "/docs/last.txt") + ".gz"));
}

// A second start with windows, as from the desktop's menu while the first runs in the tray: the
// first shows its window, and the second ends.
TEST_F(WatchdogTrayTest, ASecondStartShowsTheRunningOnesWindow)
{
    start({QStringLiteral(KV_WATCHDOG_PATH), "-hide", "-force"});
    ASSERT_TRUE(served([&] { return !m_host.items.isEmpty(); })) << "no tray item was registered";
    EXPECT_FALSE(windowShown("^File change monitoring"));
    QProcess second;
    // The same environment as the first start, so both have the same socket, display and settings.
    second.setProcessEnvironment(m_env);
    second.start(QStringLiteral(KV_WATCHDOG_PATH), {});
    // Waits on this process's event loop rather than blocking, as the tray host here must go on
    // answering both programs.
    ASSERT_TRUE(served([&] { return second.state() == QProcess::NotRunning; })) << "the second start runs beside the first";
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(second.readAllStandardError(), "KvWatchdog: already running; its window is shown.\n");
    ASSERT_TRUE(served([&] { return windowShown("^File change monitoring"); }));
    EXPECT_EQ(m_process->state(), QProcess::Running);
}

TEST_F(WatchdogProgramTest, ChangedFilesReachTheDestinationsAndAStopKeepsThePendingList)
{
    if (!kvtest::havePeer("desktop-file-validate") || !kvtest::havePeer("unzip"))
        GTEST_SKIP() << "desktop-file-validate and unzip are needed";
    // The command is taken from a real entry and then used for the start, so the test covers the
    // way from the menu's mark to the running program.
    const QStringList command = autostartCommand();
    ASSERT_GE(command.size(), 3);
    EXPECT_EQ(command.first(), QStringLiteral(KV_WATCHDOG_PATH));
    EXPECT_EQ(command.mid(1), (QStringList{"-hide", "-force"}));
    start(command);

    const QByteArray docData = kvtest::randomBytes(200000, 3), photoData = kvtest::randomBytes(50000, 4);
    kvtest::writeFile(home + "/docs/report.txt", docData);
    // Written into a subfolder that did not exist at the start: the watch has to take in new
    // folders below the monitored one.
    kvtest::writeFile(home + "/photos/sub/raw.bin", photoData);
    // Served at the next tick; a request while nothing is pending yet is served too, so ask until
    // the copies are there.
    const QString gz = target(home + "/docs/report.txt") + ".gz";
    const QString zip = target(home + "/photos/sub/raw.bin") + ".zip";
    ASSERT_TRUE(kvtest::waitUntil([&] { return request() && QFileInfo::exists(gz) && QFileInfo::exists(zip); }, 60000))
        << logText().constData();
    // A target's name alone says little about its content, so the archives are tested with the
    // standard tools until both are whole.
    ASSERT_TRUE(kvtest::waitUntil([&] { return toolOk("gzip", {"-t", gz}) && toolOk("unzip", {"-tq", zip}); }));
    const kvtest::ToolResult unpacked = kvtest::runTool("gzip", {"-dc", gz});
    // Compared inside EXPECT_TRUE, so a failure does not print 200000 bytes.
    EXPECT_TRUE(unpacked.out == docData);
    const QString copy = home + "/raw.bin";
    // -j drops the stored folders, so the file lands directly in home under its own name, and -o
    // overwrites without asking.
    ASSERT_EQ(kvtest::runTool("unzip", {"-o", "-j", "-d", home, zip}).exitCode, 0);
    EXPECT_TRUE(toolOk("cmp", {copy, home + "/photos/sub/raw.bin"}));

    // The daily log, in the settings folder, starts with a byte-order mark.
    const QStringList logs = QDir(settings).entryList({"KvWatchdog *.log"});
    ASSERT_EQ(logs.size(), 1);
    EXPECT_TRUE(kvtest::readFile(settings + logs[0]).startsWith("\xEF\xBB\xBF"));

    // A change, then HUP (the terminal it was started from closed), which stops it as TERM does:
    // the pending file is in the settings file, and the next start copies it.
    kvtest::writeFile(home + "/docs/late.txt", "late");
    // A round trip through the program's event loop, which has the change by then.
    ASSERT_TRUE(TForceServer::send(false));
    (void)kvtest::signalProgram(*m_process, SIGHUP);
    ASSERT_TRUE(kvtest::waitForEnd(*m_process, 30000)) << "one HUP ends the program";
    EXPECT_EQ(m_process->exitStatus(), QProcess::NormalExit) << "signal " << m_process->exitCode();
    // A stop by signal does not back up first: late.txt must be in the saved list and not among
    // the copies.
    EXPECT_FALSE(QFileInfo::exists(target(home + "/docs/late.txt") + ".gz"));
    const QJsonObject saved = QJsonDocument::fromJson(kvtest::iniSectionsByPython(settings + WatchdogIniName)).object();
    EXPECT_EQ(saved["Monitor00"].toObject()["File000"].toString(), "late.txt") << saved["Monitor00"].toObject().size();
    // No file changes after this start, so the copy below can come only from what was known or
    // found when the program started.
    start(command);
    ASSERT_TRUE(kvtest::waitUntil([&] { return request() && QFileInfo::exists(target(home + "/docs/late.txt") + ".gz"); }));
}

TEST_F(WatchdogProgramTest, KillNineKeepsThePendingFilesAndTheNextStartCopiesThem)
{
    const QStringList command{QStringLiteral(KV_WATCHDOG_PATH), "-hide", "-force"};
    start(command);
    QStringList names;
    // Single digits keep the names in sorted order, which is how savedPending() returns them.
    for (int i = 0; i < 10; ++i) {
        names << QStringLiteral("pending%1.txt").arg(i);
        kvtest::writeFile(home + "/docs/" + names.last(), QByteArray::number(i));
    }
    // On disk soon after the changes, long before any backup or end.
    ASSERT_TRUE(kvtest::waitUntil([&] { return savedPending(0) == names; }, kvtest::scaledMs(10000)))
        << qPrintable(savedPending(0).join(','));
    (void)kvtest::signalProgram(*m_process, SIGKILL);
    ASSERT_TRUE(kvtest::waitForEnd(*m_process, 10000));
    // Nothing was copied before the kill, so the copies awaited below must come from the second
    // start.
    for (const QString &n : names)
        ASSERT_FALSE(QFileInfo::exists(target(home + "/docs/" + n) + ".gz"));
    start(command);
    // The request is repeated at each pass, because one sent before all names are queued again
    // might serve only some of them.
    ASSERT_TRUE(kvtest::waitUntil([&] {
        return request() && std::all_of(names.cbegin(), names.cend(), [&](const QString &n) {
            return QFileInfo::exists(target(home + "/docs/" + n) + ".gz");
        });
    })) << logText().constData();
    terminate();
}

TEST_F(WatchdogProgramTest, ChangesWhileStoppedAreCopiedAtTheStartWithTheirCount)
{
    const QStringList command{QStringLiteral(KV_WATCHDOG_PATH), "-hide", "-force"};
    start(command);
    kvtest::writeFile(home + "/docs/kept.txt", "kept");
    kvtest::writeFile(home + "/docs/edited.txt", "first");
    const QString kept = target(home + "/docs/kept.txt") + ".gz", edited = target(home + "/docs/edited.txt") + ".gz";
    ASSERT_TRUE(kvtest::waitUntil([&] { return request() && QFileInfo::exists(kept) && QFileInfo::exists(edited); }))
        << logText().constData();
    // The saved list must be empty before the stop. Otherwise the copies after the next start
    // could come from that list and say nothing about the comparison with the backup.
    ASSERT_TRUE(kvtest::waitUntil([&] { return savedPending(0).isEmpty(); }));
    terminate();

    // While it is not running: one file edited, one new in each folder, one left alone.
    const QDateTime keptTime = QFileInfo(kept).lastModified();
    kvtest::writeFile(home + "/docs/edited.txt", "second, longer");
    // A minute ahead, so the source is clearly newer than its copy whatever the resolution of the
    // file system's times.
    setTime(home + "/docs/edited.txt", QDateTime::currentDateTime().addSecs(60));
    kvtest::writeFile(home + "/docs/sub/new.txt", "new");
    kvtest::writeFile(home + "/photos/new.bin", "photo");
    start(command);
    const QString created = target(home + "/docs/sub/new.txt") + ".gz", photo = target(home + "/photos/new.bin") + ".zip";
    ASSERT_TRUE(kvtest::waitUntil([&] {
        // The edited file already has a copy from the first run, so its name proves nothing; the
        // unpacked content has to be the new one.
        return request() && QFileInfo::exists(created) && QFileInfo::exists(photo)
               && kvtest::runTool("gzip", {"-dc", edited}).out == "second, longer";
    })) << logText().constData();
    const QString log = QString::fromUtf8(logText());
    // docs holds three files by now: kept.txt, edited.txt and sub/new.txt. All three are looked at
    // and the last two queued, which gives "2 files queued (3 files looked at)". photos has just
    // the one new file.
    EXPECT_TRUE(log.contains(QStringLiteral("Comparison of \"%1/docs\" with its backup: 2 files queued (3 files looked at)").arg(home)))
        << qPrintable(log);
    EXPECT_TRUE(log.contains(QStringLiteral("Comparison of \"%1/photos\" with its backup: 1 file queued").arg(home)));
    EXPECT_EQ(QFileInfo(kept).lastModified(), keptTime) << "an unchanged file is not copied again";
    terminate();
}

TEST_F(WatchdogProgramTest, ANameWithALineBreakIsKeptAndCopied)
{
    start({QStringLiteral(KV_WATCHDOG_PATH), "-hide", "-force"});
    // A line break is a valid character in a Linux file name, yet the settings file is made of
    // lines, so the name has to be stored in another form and come back unchanged.
    const QString odd = QStringLiteral("two\nlines.txt");
    kvtest::writeFile(home + "/docs/" + odd, "odd");
    kvtest::writeFile(home + "/docs/plain.txt", "plain");
    ASSERT_TRUE(kvtest::waitUntil([&] { return savedPending(0) == (QStringList{"plain.txt", odd}); }))
        << qPrintable(savedPending(0).join('|'));
    ASSERT_TRUE(kvtest::waitUntil([&] {
        return request() && QFileInfo::exists(target(home + "/docs/" + odd) + ".gz")
               && QFileInfo::exists(target(home + "/docs/plain.txt") + ".gz");
    })) << logText().constData();
    EXPECT_EQ(kvtest::runTool("gzip", {"-dc", target(home + "/docs/" + odd) + ".gz"}).out, "odd");
    // Once copied, both names must leave the settings file too, or the next start would queue them
    // again.
    ASSERT_TRUE(kvtest::waitUntil([&] { return savedPending(0).isEmpty(); }));
    EXPECT_EQ(m_process->state(), QProcess::Running);
    terminate();
}

TEST_F(WatchdogProgramTest, AMissingFolderIsWaitedForAndTermEndsEveryState)
{
    const QStringList command{QStringLiteral(KV_WATCHDOG_PATH), "-hide", "-force"};
    // Every folder missing: running and waiting, and TERM ends it.
    ASSERT_TRUE(QDir(home + "/docs").removeRecursively());
    ASSERT_TRUE(QDir(home + "/photos").removeRecursively());
    // Returns only when the socket exists, so it already checks that missing folders do not hold
    // up the start.
    start(command);
    terminate();
    const QJsonObject saved = QJsonDocument::fromJson(kvtest::iniSectionsByPython(settings + WatchdogIniName)).object();
    // Switching the folder off would lose it for good, as it would then no longer be waited for at
    // the next start.
    EXPECT_EQ(saved["Monitor01"].toObject()["Enabled"].toString(), "1") << "a missing folder stays enabled";

    // One there, one missing: the one there is watched, the other once it appears.
    ASSERT_TRUE(QDir().mkpath(home + "/docs"));
    start(command);
    kvtest::writeFile(home + "/docs/d.txt", "d");
    ASSERT_TRUE(kvtest::waitUntil([&] { return request() && QFileInfo::exists(target(home + "/docs/d.txt") + ".gz"); }))
        << logText().constData();
    // Creates the folder and the file in one go: the file that came with the folder must be copied
    // as well.
    kvtest::writeFile(home + "/photos/sub/p.bin", "p");
    ASSERT_TRUE(kvtest::waitUntil([&] { return request() && QFileInfo::exists(target(home + "/photos/sub/p.bin") + ".zip"); }))
        << logText().constData();
    // A second change after the first copy shows that the folder is really watched now and was not
    // just read once when it appeared.
    kvtest::writeFile(home + "/photos/later.bin", "later");
    ASSERT_TRUE(kvtest::waitUntil([&] { return request() && QFileInfo::exists(target(home + "/photos/later.bin") + ".zip"); }));
    terminate();
}

// A task file on a drive mounted after the unattended start: the folder waits for it, keeps its
// check mark across a restart, and is watched once the file is back; requests answer with each
// folder's state meanwhile.
TEST_F(WatchdogProgramTest, AMissingTaskFileIsWaitedForAndItsFolderWatchedOnceItIsBack)
{
    const QString away = gzTask + ".away";
    // Renamed rather than deleted, so the same task can come back later with its content
    // unchanged.
    ASSERT_TRUE(QFile::rename(gzTask, away));
    const QString waits = "KvWatchdog: Task file not found: " + gzTask + " Directory \"" + home
                          + "/docs\" is monitored as soon as its task file is there.\n";
    const auto states = [] {
        QStringList lines;
        // A failed question yields a line that matches no expected state and so shows up in the
        // failure's message.
        return TForceServer::askStates(lines) ? lines : QStringList{"no answer"};
    };
    // Takes the second of the tab-separated fields. A line is built like "01, waiting-for-task, 1,
    // folder, task file", where the third field is the number of pending files. A folder that is
    // not listed gives an empty text.
    const auto stateOf = [&](int monitor) { return states().value(monitor).section('\t', 1, 1); };

    // Ended while it waits: the folder stays enabled with its pending file.
    ASSERT_EQ(WriteIniString(settings + WatchdogIniName, "Monitor00", "Count", "1").code, 0);
    // Puts a pending name into the settings by hand, as an earlier run would have left it. The
    // state line below must then count 1 for this folder.
    ASSERT_EQ(WriteIniString(settings + WatchdogIniName, "Monitor00", "File000", "kept.txt").code, 0);
    kvtest::writeFile(home + "/docs/kept.txt", "kept");
    startHeadless();
    ASSERT_TRUE(kvtest::waitUntil([&] { return errText().contains(waits); }, kvtest::scaledMs(10000))) << qPrintable(errText());
    EXPECT_EQ(states(), (QStringList{"01\twaiting-for-task\t1\t" + home + "/docs\t" + gzTask,
                                     "02\twatching\t0\t" + home + "/photos\t" + zipTask}));
    terminate();
    const QJsonObject saved = QJsonDocument::fromJson(kvtest::iniSectionsByPython(settings + WatchdogIniName)).object();
    EXPECT_EQ(saved["Monitor00"].toObject()["Enabled"].toString(), "1") << "a missing task keeps its folder enabled";
    EXPECT_EQ(savedPending(0), QStringList{"kept.txt"});

    // Started again while it is still missing, then the file comes back.
    QFile::remove(errFile);
    startHeadless();
    ASSERT_TRUE(kvtest::waitUntil([&] { return errText().contains(waits); }, kvtest::scaledMs(10000))) << qPrintable(errText());
    kvtest::writeFile(home + "/docs/while.txt", "changed while its task was away");
    // The request must be answered although this folder cannot be backed up yet.
    ASSERT_TRUE(request());
    EXPECT_EQ(stateOf(0), "waiting-for-task");
    ASSERT_TRUE(QFile::rename(away, gzTask));
    ASSERT_TRUE(kvtest::waitUntil([&] { return stateOf(0) == "watching"; }, kvtest::scaledMs(10000))) << qPrintable(states().join('\n'));
    kvtest::writeFile(home + "/docs/after.txt", "after");
    // Three files for three moments: kept.txt was pending before, while.txt changed while the task
    // was away and after.txt once it was back.
    ASSERT_TRUE(kvtest::waitUntil([&] {
        return request() && QFileInfo::exists(target(home + "/docs/after.txt") + ".gz")
               && QFileInfo::exists(target(home + "/docs/while.txt") + ".gz")
               && QFileInfo::exists(target(home + "/docs/kept.txt") + ".gz");
    })) << logText().constData();
    // The folder was looked at repeatedly while the task was missing, but the message may appear
    // only once.
    EXPECT_EQ(errText().count("Task file not found"), 1) << qPrintable(errText());
    EXPECT_TRUE(logText().contains(("Task file \"" + gzTask + "\" is there now.").toUtf8())) << logText().constData();
    terminate();
    const QJsonObject after = QJsonDocument::fromJson(kvtest::iniSectionsByPython(settings + WatchdogIniName)).object();
    EXPECT_EQ(after["Monitor00"].toObject()["Enabled"].toString(), "1");
}

// A task file written by a copy or a sync tool comes back empty first and whole later: the
// folder waits through both, every change is copied once the task reads, without a restart,
// and the settings never switch the folder off.
TEST_F(WatchdogProgramTest, ATaskFileThatComesBackEmptyFirstIsWaitedForUntilItReads)
{
    const QString away = gzTask + ".away";
    ASSERT_TRUE(QFile::rename(gzTask, away));
    const QString waiting = " Directory \"" + home + "/docs\" is monitored as soon as its task file is there.\n";
    const auto states = [] {
        QStringList lines;
        return TForceServer::askStates(lines) ? lines : QStringList{"no answer"};
    };
    // Gives an empty text while the section or the key is missing.
    const auto savedEnabled = [&] {
        return QJsonDocument::fromJson(kvtest::iniSectionsByPython(settings + WatchdogIniName))
            .object()["Monitor00"]
            .toObject()["Enabled"]
            .toString();
    };

    kvtest::writeFile(home + "/docs/missing.txt", "changed while the task was missing");
    startHeadless();
    ASSERT_TRUE(kvtest::waitUntil([&] { return errText().contains("Task file not found: " + gzTask + waiting); },
                                  kvtest::scaledMs(10000)))
        << qPrintable(errText());

    // The file now exists but cannot be read as a task. The program must say so with the reading
    // error and go on waiting, not treat the task as invalid.
    kvtest::writeFile(gzTask, "");
    ASSERT_TRUE(kvtest::waitUntil(
        [&] { return errText().contains("Error reading from backup task: " + gzTask + waiting); }, kvtest::scaledMs(10000)))
        << qPrintable(errText());
    kvtest::writeFile(home + "/docs/empty.txt", "changed while the task was empty");
    ASSERT_TRUE(request());
    EXPECT_EQ(states().value(0).section('\t', 1, 1), "waiting-for-task");
    // The settings may not hold the key at this moment, so just the wrong value is ruled out here;
    // the check after the end asks for "1".
    EXPECT_NE(savedEnabled(), "0");

    // QFile::rename does not replace an existing file, so the empty one has to go first.
    ASSERT_TRUE(QFile::remove(gzTask));
    ASSERT_TRUE(QFile::rename(away, gzTask));
    ASSERT_TRUE(kvtest::waitUntil([&] { return logText().contains(("Task file \"" + gzTask + "\" is there now.").toUtf8()); },
                                  kvtest::scaledMs(10000)))
        << logText().constData();
    ASSERT_TRUE(kvtest::waitUntil([&] { return states().value(0).section('\t', 1, 1) == "watching"; },
                                  kvtest::scaledMs(10000)))
        << qPrintable(states().join('\n'));
    kvtest::writeFile(home + "/docs/after.txt", "changed once the task was whole");
    ASSERT_TRUE(kvtest::waitUntil([&] {
        return request() && QFileInfo::exists(target(home + "/docs/missing.txt") + ".gz")
               && QFileInfo::exists(target(home + "/docs/empty.txt") + ".gz")
               && QFileInfo::exists(target(home + "/docs/after.txt") + ".gz");
    })) << logText().constData();
    // Covers the whole run: at no point may the empty file have been reported as a task with
    // invalid settings, which would leave the folder out.
    EXPECT_FALSE(errText().contains("invalid settings")) << qPrintable(errText());
    terminate();
    EXPECT_EQ(savedEnabled(), "1");
}

TEST_F(WatchdogProgramTest, AWatchedFolderDeletedAndMadeAgainIsToldAndWatchedAgain)
{
    startHeadless();
    // Removed while the program watches it; the wait below then expects the end of the watch and
    // the renewed waiting in one line.
    ASSERT_TRUE(QDir(home + "/docs").removeRecursively());
    const QString said = "KvWatchdog: The watched folder \"" + home + "/docs\" was deleted; watching it has ended. Directory \""
                         + home + "/docs\" not found! It is monitored as soon as it appears.\n";
    ASSERT_TRUE(kvtest::waitUntil([&] { return errText().contains(said); }, kvtest::scaledMs(10000))) << qPrintable(errText());
    // Writing the file also makes the folder again, so this change may come before any new watch
    // exists.
    kvtest::writeFile(home + "/docs/again.txt", "again");
    ASSERT_TRUE(kvtest::waitUntil([&] { return request() && QFileInfo::exists(target(home + "/docs/again.txt") + ".gz"); }))
        << logText().constData();
    // This one changes an existing, watched folder again, which proves the new watch and not just
    // a look at the folder when it came back.
    kvtest::writeFile(home + "/docs/later.txt", "later");
    ASSERT_TRUE(kvtest::waitUntil([&] { return request() && QFileInfo::exists(target(home + "/docs/later.txt") + ".gz"); }))
        << logText().constData();
    terminate();
}

// Without "Write log to file" (the default) an unattended start writes no log: a copy that fails
// is told on standard error, and the file stays pending.
TEST_F(WatchdogProgramTest, ACopyThatFailsIsToldOnStandardErrorWithoutALogFile)
{
    ASSERT_EQ(WriteIniString(settings + WatchdogIniName, "Config", "WriteLog", "0").code, 0);
    // A file where the copy needs its folder.
    const QString blocked = QFileInfo(target(home + "/docs/a.txt")).absolutePath();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(blocked).absolutePath()));
    kvtest::writeFile(blocked, "in the way");
    startHeadless();
    kvtest::writeFile(home + "/docs/a.txt", "a");
    // Ends at the mark before the reason, so the test does not depend on the wording of the
    // system's error.
    const QString said = "KvWatchdog: => 01: " + home + "/docs/a.txt => " + home + "/dst/ (docs.buj) *** ";
    ASSERT_TRUE(kvtest::waitUntil([&] { return request() && errText().contains(said); })) << qPrintable(errText());
    EXPECT_TRUE(QDir(settings).entryList({"KvWatchdog *.log"}).isEmpty());
    // With the obstacle gone no new change is made: the copy below shows that the failed file had
    // stayed pending.
    ASSERT_TRUE(QFile::remove(blocked));
    ASSERT_TRUE(kvtest::waitUntil([&] { return request() && QFileInfo::exists(target(home + "/docs/a.txt") + ".gz"); }))
        << qPrintable(errText());
    terminate();
}

// One watchdog per user: a second start (an autostart entry and a start by hand) would copy every
// change a second time and turn the versions over twice. It says so and ends; the first goes on.
TEST_F(WatchdogProgramTest, ASecondStartEndsBesideTheRunningOne)
{
    // Copied before startHeadless() takes the display variables out of m_env; the rows that need
    // windows use this copy.
    const QProcessEnvironment windows = m_env;
    startHeadless();
    // An unattended start that finds another running ends with 0, as the monitoring it was meant
    // to begin is there. One that asks for a window gets 1, since the running program has none to
    // show. The texts are compared whole, so nothing else may be printed.
    const struct Row {
        const char *name;
        QStringList args;
        bool offscreen;
        int exitCode;
        const char *said;
    } rows[] = {
        {"unattended", {"-hide", "-force"}, false, 0, "KvWatchdog: already running (another start of it monitors and serves requests); this start ends.\n"},
        {"unattended with windows", {"-hide", "-force"}, true, 0, "KvWatchdog: already running (another start of it monitors and serves requests); this start ends.\n"},
        {"window asked for", {}, true, 1, "KvWatchdog: already running without a window (an unattended start); this start ends.\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        QProcess second;
        second.setProcessEnvironment(r.offscreen ? windows : m_env);
        second.start(QStringLiteral(KV_WATCHDOG_PATH), r.args);
        ASSERT_TRUE(kvtest::waitForEnd(second, 10000)) << "the second start runs beside the first";
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), r.exitCode);
        EXPECT_EQ(QString::fromLocal8Bit(second.readAllStandardError()), QString::fromLatin1(r.said));
    }
    // The refused starts must leave the first one untouched: it still runs, and the next lines
    // check that its socket still serves requests.
    EXPECT_EQ(m_process->state(), QProcess::Running);
    kvtest::writeFile(home + "/docs/first.txt", "first");
    ASSERT_TRUE(kvtest::waitUntil([&] { return request() && QFileInfo::exists(target(home + "/docs/first.txt") + ".gz"); }))
        << logText().constData();
    terminate();
}

// TERM while a backup copies: the copies stop between files and the one under way is given up,
// so the program ends at once. No target is left half written, and what was not copied stays
// pending for the next start.
TEST_F(WatchdogProgramTest, TermDuringABackupEndsItAndKeepsWhatWasNotCopied)
{
    // Replacing a target goes one file after the other: a run long enough to be caught in.
    const QByteArray old = "an older copy";
    QStringList names;
    QHash<QString, QByteArray> data;
    for (int i = 0; i < 10; ++i) {
        const QString name = QStringLiteral("big%1.bin").arg(i, 2, 10, QLatin1Char('0'));
        names << name;
        // 8 << 20 is 8 MiB, so the ten files make 80 MiB to read, pack and write. That gives TERM
        // time to arrive before the run is over.
        data[name] = kvtest::randomBytes(8 << 20, 40 + i);
        kvtest::writeFile(home + "/docs/" + name, data[name]);
        kvtest::writeFile(target(home + "/docs/" + name) + ".gz", old);
        // A date far in the past makes the old targets older than their sources, so the program
        // finds all ten in need of a copy at its start.
        setTime(target(home + "/docs/" + name) + ".gz", QDateTime(QDate(2020, 1, 1), QTime(12, 0)));
    }
    startHeadless();
    ASSERT_TRUE(kvtest::waitUntil([&] { return savedPending(0) == names; })) << qPrintable(savedPending(0).join(','));
    ASSERT_TRUE(request());
    // The line tells that the run has begun. TERM follows at once, while most likely some of the
    // files are still to be copied.
    ASSERT_TRUE(kvtest::waitUntil([&] { return logText().contains("10 files need to be backed up"); })) << logText().constData();
    terminate();

    QStringList copied, notCopied;
    for (const QString &name : names) {
        const QString gz = target(home + "/docs/" + name) + ".gz";
        // Each target must be in one of two states: still the old text, or the complete new file.
        // The unpacking below fails for anything between.
        if (kvtest::readFile(gz) == old) {
            notCopied << name;
            continue;
        }
        copied << name;
        EXPECT_TRUE(kvtest::runTool("gzip", {"-dc", gz}).out == data[name]) << qPrintable(name) << " is not the whole file";
    }
    EXPECT_FALSE(notCopied.isEmpty()) << "TERM waited for the whole run";
    // The saved list must match the files still old, exactly: a copied file left in it would be
    // copied again, and a missing one would be lost. Both lists are in name order.
    EXPECT_EQ(savedPending(0), notCopied) << "copied: " << qPrintable(copied.join(','));
    // Hidden files are listed too, since a temporary file may have a name that begins with a dot.
    // Ten targets and nothing else may be there.
    const QStringList left = QDir(QFileInfo(target(home + "/docs/x")).absolutePath()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(left.size(), names.size()) << "temporary files left: " << qPrintable(left.join(','));

    // The next start copies the rest.
    startHeadless();
    ASSERT_TRUE(kvtest::waitUntil([&] {
        return request() && std::none_of(names.cbegin(), names.cend(), [&](const QString &n) {
                   return kvtest::readFile(target(home + "/docs/" + n) + ".gz") == old;
               });
    })) << logText().constData();
    terminate();
}

// A copy stuck in a read that never returns (a share whose server went away) does not hold TERM:
// the program ends within the copy engine's grace, with the file still pending.
TEST_F(WatchdogProgramTest, TermEndsTheProgramWhileACopyHangsInARead)
{
    kvtest::StallingMount mount(home + "/net", {{QStringLiteral("stuck.bin"), 100000}});
    if (!mount.mounted())
        KV_SKIP_WITHOUT_PEER(qPrintable(mount.why()));
    const QString ini = settings + WatchdogIniName;
    const QString task = kvtest::writeWatchTask(home + "/tasks/net.buj", {home + "/net"}, home + "/dst", 1);
    // Leaves only the stalling folder, so no other copy can blur the result.
    ASSERT_EQ(WriteIniString(ini, "Config", "Count", "1").code, 0);
    ASSERT_EQ(WriteIniString(ini, "Monitor00", "BackupTask", task).code, 0);
    ASSERT_EQ(WriteIniString(ini, "Monitor00", "Directory", home + "/net").code, 0);
    startHeadless();
    // Waits until a read has reached the mount. Only then is the copy really stuck, and TERM meets
    // the state the test is about.
    ASSERT_TRUE(kvtest::waitUntil([&] { return request() && mount.readsSeen(); })) << logText().constData();
    (void)kvtest::signalProgram(*m_process, SIGTERM);
    // The result is kept and the mount ended before it is checked, as a failed ASSERT leaves the
    // test at once.
    const bool ended = kvtest::waitForEnd(*m_process, 15000);
    mount.end();
    ASSERT_TRUE(ended) << "TERM waited for the stuck copy";
    EXPECT_EQ(m_process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_process->exitCode(), 0);
    EXPECT_EQ(savedPending(0), QStringList{"stuck.bin"});
    EXPECT_FALSE(QFileInfo::exists(target(home + "/net/stuck.bin") + ".gz"));
}

// Unattended, a folder left out at the start says why on standard error; with none left the
// program ends with exit code 1 after the reason.
TEST_F(WatchdogProgramTest, AFolderLeftOutAtTheStartSaysWhyOnStandardError)
{
    const QString ini = settings + WatchdogIniName;
    // The second folder's task cannot be followed: the first one is watched.
    kvtest::writeWatchTask(zipTask, {home + "/photos"}, home + "/dst/%date%", 2);
    startHeadless();
    const QString invalid = "KvWatchdog: The backup task \"" + zipTask + "\" has invalid settings!\n";
    ASSERT_TRUE(kvtest::waitUntil([&] { return errText().contains(invalid); }, kvtest::scaledMs(10000))) << qPrintable(errText());
    terminate();

    const struct Row {
        const char *name;
        // Puts the task into the state that the row is about, after the loop has written an intact
        // one.
        std::function<void()> spoil;
        QString said;
    } rows[] = {
        {"the task no longer names the folder",
         [&] { kvtest::writeWatchTask(gzTask, {home + "/photos"}, home + "/dst", 1); },
         "KvWatchdog: Directory \"" + home + "/docs\" not specified in " + gzTask + "!\n"},
    };
    ASSERT_EQ(WriteIniString(ini, "Config", "Count", "1").code, 0);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        kvtest::writeWatchTask(gzTask, {home + "/docs"}, home + "/dst", 1);
        // The run before may have changed the mark in the settings, so each row begins with an
        // intact task and an enabled folder.
        ASSERT_EQ(WriteIniString(ini, "Monitor00", "Enabled", "1").code, 0);
        r.spoil();
        QFile::remove(errFile);
        QProcess lone;
        // m_env has had no display since startHeadless() above, so this start is without windows
        // too. It does not go through start(), which would wait for a socket that need not come.
        lone.setProcessEnvironment(m_env);
        lone.setStandardErrorFile(errFile);
        lone.start(QStringLiteral(KV_WATCHDOG_PATH), {"-hide", "-force"});
        ASSERT_TRUE(kvtest::waitForEnd(lone, 10000));
        EXPECT_EQ(lone.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(lone.exitCode(), 1);
        // Compared as a whole: first the reason for the folder that was left out, then the line
        // that nothing remains to be monitored.
        EXPECT_EQ(errText(), r.said + "KvWatchdog: Please specify at least one directory to be monitored!\n");
    }
}

// A watched folder on a share whose server went away: the other folders are watched and copied,
// and TERM ends the program.
TEST_F(WatchdogProgramTest, AFolderThatNeverAnswersHoldsNothing)
{
    kvtest::StallingMount mount(home + "/net", {{QStringLiteral("gone"), -1}});
    if (!mount.mounted())
        KV_SKIP_WITHOUT_PEER(qPrintable(mount.why()));
    const QString ini = settings + WatchdogIniName;
    // Only the first folder is moved to the mount. The second stays as set up and must work as if
    // the first were not there.
    ASSERT_EQ(WriteIniString(ini, "Monitor00", "Directory", home + "/net/gone").code, 0);
    start({QStringLiteral(KV_WATCHDOG_PATH), "-hide", "-force"});
    kvtest::writeFile(home + "/photos/p.bin", "p");
    ASSERT_TRUE(kvtest::waitUntil([&] { return request() && QFileInfo::exists(target(home + "/photos/p.bin") + ".zip"); }))
        << logText().constData();
    // For the user a folder that does not answer looks like a missing one: the same message, and
    // it goes on being waited for.
    EXPECT_TRUE(logText().contains("Directory \"" + (home + "/net/gone").toUtf8() + "\" not found! It is monitored as soon as it appears."))
        << logText().constData();
    // The program ends while the mount still stalls; ending the mount first would free the stuck
    // call and prove nothing.
    terminate();
    mount.end();
}

TEST_F(WatchdogProgramTest, GarbledSettingsNeverCrashOrBlockAnUnattendedStart)
{
    const QString ini = settings + WatchdogIniName;
    // The intact settings are kept as the source for the row that cuts them in half.
    const QByteArray good = kvtest::readFile(ini);
    const QString badTask = home + "/tasks/bad.buj";
    kvtest::writeFile(badTask, kvtest::randomBytes(2000, 11));
    const auto utf16 = [](const QString &text) {
        // FF FE is the mark of UTF-16 with the low byte first, and each character unit takes two
        // bytes, so "A" becomes FF FE 41 00 on a machine of that byte order.
        return QByteArray("\xFF\xFE", 2) + QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    };
    // Each row replaces the whole settings file. The huge counts would mean two thousand million
    // folders or files if the program looped or reserved memory by them, and the negative ones
    // must not be used as sizes.
    const struct Row {
        const char *name;
        QByteArray content;
    } rows[] = {
        {"cut in half", good.left(good.size() / 2)},
        {"random bytes", kvtest::randomBytes(4000, 5)},
        {"empty", QByteArray()},
        {"huge counts", utf16(QStringLiteral("[Config]\r\nCount=2000000000\r\nInterval=abc\r\n[Monitor00]\r\nBackupTask=%1\r\n"
                                             "Directory=%2/docs\r\nCount=2000000000\r\nFile1999999999=x\r\n")
                                  .arg(gzTask, home))},
        {"negative counts", utf16(QStringLiteral("[Config]\r\nCount=-5\r\n[Monitor00]\r\nCount=-1\r\n"))},
        {"garbled task", utf16(QStringLiteral("[Config]\r\nCount=1\r\n[Monitor00]\r\nBackupTask=%1\r\nDirectory=%2/docs\r\n")
                                   .arg(badTask, home))},
        {"task is a folder", utf16(QStringLiteral("[Config]\r\nCount=1\r\n[Monitor00]\r\nBackupTask=%1/tasks\r\nDirectory=\r\n").arg(home))},
        {"no folder", utf16(QStringLiteral("[Config]\r\nCount=0\r\n"))},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        kvtest::writeFile(ini, r.content);
        // A socket file left by the row before would let upOrEnded() succeed before this program
        // has done anything.
        QFile::remove(TForceServer::socketPath());
        m_process = std::make_unique<QProcess>();
        m_process->setProcessEnvironment(m_env);
        // Started without start(), which insists on a socket: with such settings the program may
        // rightly end by itself.
        m_process->start(QStringLiteral(KV_WATCHDOG_PATH), {"-hide", "-force"});
        ASSERT_TRUE(m_process->waitForStarted());
        ASSERT_TRUE(kvtest::waitUntil([&] { return upOrEnded(); })) << "no socket: blocked before the event loop";
        // Ending is allowed, crashing is not. The exit code is left open, as it depends on what
        // the row leaves to monitor.
        if (m_process->state() == QProcess::NotRunning) {
            EXPECT_EQ(m_process->exitStatus(), QProcess::NormalExit);
            continue;
        }
        terminate();
        // The C++ runtime prints these words when an exception is not caught. The channels are not
        // forwarded here, so the text can be read from the process.
        EXPECT_FALSE(m_process->readAllStandardError().contains("terminate called")) << r.name;
    }
}

TEST_F(WatchdogProgramTest, HelpNeedsNoDisplayAndOnlyUnattendedStartsRunWithoutOne)
{
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        m_env.remove(name);
    QProcess help;
    help.setProcessEnvironment(m_env);
    help.start(QStringLiteral(KV_WATCHDOG_PATH), {"--help"});
    ASSERT_TRUE(kvtest::waitForEnd(help, 10000));
    EXPECT_EQ(help.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(help.exitCode(), 0);
    const QByteArray usage = help.readAllStandardOutput();
    EXPECT_TRUE(usage.startsWith("Usage: kvwatchdog")) << usage.constData();
    EXPECT_TRUE(usage.contains("-force"));

    QProcess windowed;
    windowed.setProcessEnvironment(m_env);
    // -hide alone does not make a start unattended: it still needs a window, so without a display
    // it has to end with 2 and a message.
    windowed.start(QStringLiteral(KV_WATCHDOG_PATH), {"-hide"});
    ASSERT_TRUE(kvtest::waitForEnd(windowed, 10000));
    EXPECT_EQ(windowed.exitStatus(), QProcess::NormalExit) << "Qt's abort without a display";
    EXPECT_EQ(windowed.exitCode(), 2);
    EXPECT_TRUE(windowed.readAllStandardError().contains("no display"));

    // Unattended, it monitors without one, and keeps its pending files across a kill.
    start({QStringLiteral(KV_WATCHDOG_PATH), "--force"});
    kvtest::writeFile(home + "/docs/headless.txt", "h");
    ASSERT_TRUE(kvtest::waitUntil([&] { return request() && QFileInfo::exists(target(home + "/docs/headless.txt") + ".gz"); }))
        << logText().constData();
    // A request sent while the copy was on its way would copy the next file too.
    ASSERT_TRUE(request("0"));
    kvtest::writeFile(home + "/photos/kept.bin", "k");
    // Periodic backups are off and the request was withdrawn, so this file has to stay in the
    // list, both now and after the end.
    ASSERT_TRUE(kvtest::waitUntil([&] { return savedPending(1) == QStringList{"kept.bin"}; }));
    terminate();
    EXPECT_EQ(savedPending(1), QStringList{"kept.bin"});

    // Nothing to monitor: one line on standard error and exit code 1, at once.
    const QString ini = settings + WatchdogIniName;
    ASSERT_EQ(WriteIniString(ini, "Config", "Count", "0").code, 0);
    QProcess nothing;
    nothing.setProcessEnvironment(m_env);
    // An empty list of folders gives the program nothing to wait for, unlike a folder that is just
    // missing, so it ends instead of staying up.
    nothing.start(QStringLiteral(KV_WATCHDOG_PATH), {"-force"});
    ASSERT_TRUE(kvtest::waitForEnd(nothing, 10000));
    EXPECT_EQ(nothing.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(nothing.exitCode(), 1);
    EXPECT_TRUE(nothing.readAllStandardError().contains("Please specify at least one directory to be monitored!"));
}

} // namespace

namespace {

// The libraries and the program file a running process has mapped.
QString mappedFiles(qint64 pid)
{
    // Linux lists every mapped file in this file with its full path, so a search for a part of a
    // library's name is enough.
    return QString::fromUtf8(kvtest::readFile(QStringLiteral("/proc/%1/maps").arg(pid)));
}

} // namespace

TEST_F(WatchdogProgramTest, AStartWithoutWindowsLoadsNoGuiLibraryAndOneWithWindowsBecomesTheWindowProgram)
{
    const QString window = QFileInfo(QStringLiteral(KV_WATCHDOG_PATH)).absolutePath() + "/kvwatchdog-window";
    ASSERT_TRUE(QFileInfo(window).isExecutable()) << "the window program is built beside kvwatchdog";
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        m_env.remove(name);
    start({QStringLiteral(KV_WATCHDOG_PATH), "-hide", "-force"});
    // start() has waited for the socket, so monitoring is running and the libraries needed for it
    // are mapped by now.
    QString maps = mappedFiles(m_process->processId());
    EXPECT_FALSE(maps.contains("libQt6Gui")) << qPrintable(maps);
    EXPECT_FALSE(maps.contains("libQt6Widgets"));
    EXPECT_FALSE(maps.contains(window));
    kvtest::writeFile(home + "/docs/console.txt", "c");
    ASSERT_TRUE(kvtest::waitUntil([&] { return request() && QFileInfo::exists(target(home + "/docs/console.txt") + ".gz"); }))
        << logText().constData();
    terminate();

    // With a platform for windows the same process becomes the window program and serves requests.
    m_env.insert("QT_QPA_PLATFORM", "offscreen");
    start({QStringLiteral(KV_WATCHDOG_PATH), "-hide", "-force"});
    // The process id is still the one from the start. Finding the window program in its maps shows
    // that it took the place of kvwatchdog in the same process and is no child of it.
    maps = mappedFiles(m_process->processId());
    EXPECT_TRUE(maps.contains(window)) << qPrintable(maps);
    EXPECT_TRUE(maps.contains("libQt6Widgets"));
    kvtest::writeFile(home + "/photos/window.bin", "w");
    ASSERT_TRUE(kvtest::waitUntil([&] { return request() && QFileInfo::exists(target(home + "/photos/window.bin") + ".zip"); }))
        << logText().constData();
    terminate();
}

// A platform asked for (an exported QT_QPA_PLATFORM, "-platform") whose display does not answer
// is no display: the unattended start runs without windows, as kelvex does, and any other says
// why it cannot start.
TEST_F(WatchdogProgramTest, APlatformWhoseDisplayDoesNotAnswerIsNoDisplay)
{
    const QString window = QFileInfo(QStringLiteral(KV_WATCHDOG_PATH)).absolutePath() + "/kvwatchdog-window";
    // Covers both programs, two platforms and both ways to ask for one. None of the platforms can
    // answer, since the display variables are removed below.
    const struct Row {
        QString program;
        const char *platform; // QT_QPA_PLATFORM, or with "-platform" on the command line
        bool argument;
    } rows[] = {
        {QStringLiteral(KV_WATCHDOG_PATH), "xcb", false},     {QStringLiteral(KV_WATCHDOG_PATH), "wayland", false},
        {QStringLiteral(KV_WATCHDOG_PATH), "xcb", true},      {window, "xcb", false},
        {window, "wayland", true},
    };
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        m_env.remove(name);
    for (const Row &r : rows) {
        SCOPED_TRACE(qPrintable(QFileInfo(r.program).fileName() + (r.argument ? " -platform " : " QT_QPA_PLATFORM=") + r.platform));
        QStringList args;
        // Each row asks in one way only, so a program that looks at just one of the two would fail
        // in some row.
        if (r.argument)
            args << "-platform" << r.platform;
        else
            m_env.insert("QT_QPA_PLATFORM", r.platform);

        // First the start that needs a window, which must end with a message. The same platform
        // then gets an unattended start, which must run.
        QProcess windowed;
        windowed.setProcessEnvironment(m_env);
        windowed.start(r.program, args + QStringList{"-hide"});
        ASSERT_TRUE(kvtest::waitForEnd(windowed, 10000));
        EXPECT_EQ(windowed.exitStatus(), QProcess::NormalExit) << "Qt's abort without a display";
        EXPECT_EQ(windowed.exitCode(), 2);
        EXPECT_TRUE(windowed.readAllStandardError().contains("no display"));

        m_process = std::make_unique<QProcess>();
        m_process->setProcessEnvironment(m_env);
        m_process->start(r.program, args + QStringList{"-hide", "-force"});
        ASSERT_TRUE(m_process->waitForStarted());
        ASSERT_TRUE(kvtest::waitUntil([&] { return upOrEnded(); }));
        // Ending by itself also ends the wait above, so the state is checked here, with the
        // program's own words in the message.
        ASSERT_EQ(m_process->state(), QProcess::Running) << m_process->readAllStandardError().constData();
        // Left out for the window program, which is the one that goes with the GUI libraries.
        if (r.program != window)
            EXPECT_FALSE(mappedFiles(m_process->processId()).contains("libQt6Gui")) << "it stays the program without windows";
        const QString name = QStringLiteral("%1-%2.txt").arg(QFileInfo(r.program).fileName(), r.platform);
        kvtest::writeFile(home + "/docs/" + name, "n");
        ASSERT_TRUE(kvtest::waitUntil([&] { return request() && QFileInfo::exists(target(home + "/docs/" + name) + ".gz"); }))
            << logText().constData();
        terminate();
        // Removed so that the next row, which may ask on the command line, does not inherit this
        // platform.
        m_env.remove("QT_QPA_PLATFORM");
    }
}

TEST_F(WatchdogProgramTest, WithoutItsWindowProgramOnlyAnUnattendedStartRunsAndSaysWhy)
{
    const QString alone = home + "/alone/kvwatchdog";
    ASSERT_TRUE(QDir().mkpath(home + "/alone"));
    // Copies only kvwatchdog, so no kvwatchdog-window lies beside it. QFile::copy carries the
    // permissions over, which leaves the copy executable.
    ASSERT_TRUE(QFile::copy(QStringLiteral(KV_WATCHDOG_PATH), alone));
    // A platform that needs no display: the start gets as far as looking for the window program,
    // and its absence is the only thing in the way.
    m_env.insert("QT_QPA_PLATFORM", "offscreen");

    QProcess windowed;
    windowed.setProcessEnvironment(m_env);
    windowed.start(alone, {"-hide"});
    ASSERT_TRUE(kvtest::waitForEnd(windowed, 10000));
    // Exit code 1, unlike the 2 for a missing display: a caller can tell the two reasons apart.
    EXPECT_EQ(windowed.exitCode(), 1);
    EXPECT_TRUE(windowed.readAllStandardError().contains("the window program " + alone.toUtf8() + "-window cannot be started"));

    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(m_env);
    m_process->start(alone, {"-force"});
    ASSERT_TRUE(m_process->waitForStarted());
    ASSERT_TRUE(kvtest::waitUntil([&] { return upOrEnded(); }));
    ASSERT_EQ(m_process->state(), QProcess::Running) << m_process->readAllStandardError().constData();
    kvtest::writeFile(home + "/docs/alone.txt", "a");
    ASSERT_TRUE(kvtest::waitUntil([&] { return request() && QFileInfo::exists(target(home + "/docs/alone.txt") + ".gz"); }))
        << logText().constData();
    terminate();
    // The unattended start works without windows but still has to say why. The text is read after
    // the end, from what the QProcess has collected.
    EXPECT_TRUE(m_process->readAllStandardError().contains("cannot be started"));
}
