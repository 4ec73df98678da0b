// kelvex-window without arguments under a virtual X server in a private home: the Control Panel
// shows the tasks of a hand-written "Kelvex.ini", Esc closes it with exit code 0 and the file
// written back keeps the list; with "Keep running in background" and a tray on the session bus
// the window goes to the tray instead, where a click on the icon shows the program's info box.
#include "BackupTaskFixture.h"

#include "foundation/files/FileTimes.h"
#include "foundation/program/ExitCodes.h"
#include "mainwindow/autobackup/AutoTask.h"
#include "testsupport/TestSupport.h"
#include "testsupport/TrayHost.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDateTime>
#include <QElapsedTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace {

QByteArray utf16(const QByteArray &AUtf8)
{
    const QString text = QString::fromUtf8(AUtf8);
    QByteArray data("\xFF\xFE", 2);
    data.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    return data;
}

class VirtualDisplay
{
public:
    bool Start()
    {
        m_server.setProgram(QStringLiteral("Xvfb"));
        m_server.setArguments({"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"});
        m_server.start();
        if (!m_server.waitForStarted(kvtest::scaledMs(10000)))
            return false;
        kvtest::waitUntil([this] {
            m_server.waitForReadyRead(100);
            m_number += m_server.readAllStandardOutput();
            return m_number.contains('\n');
        }, 20000);
        return m_number.trimmed().toInt() > 0 || m_number.trimmed() == "0";
    }
    QString Display() const { return u':' + QString::fromLatin1(m_number.trimmed()); }
    ~VirtualDisplay()
    {
        m_server.terminate();
        m_server.waitForFinished(5000);
    }

private:
    QProcess m_server;
    QByteArray m_number;
};

// The private home, settings and environment of one window program under a display.
struct WindowHome {
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QString settings = home.filePath(".config/Kelvex6/Kelvex.ini");
    QString tasks = home.filePath("Documents/Kelvex/");

    bool Prepare(const QString &ADisplay)
    {
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.filePath(".config"));
        // A runtime folder of its own: another window program running meanwhile would otherwise
        // be this one's first instance and take the start over.
        const QString runtime = home.filePath("runtime");
        env.insert("XDG_RUNTIME_DIR", runtime);
        env.insert("DISPLAY", ADisplay);
        env.remove("QT_QPA_PLATFORM");
        return QDir().mkpath(runtime)
               && QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // Starts AProgram in this home; false when it did not start.
    bool Launch(QProcess &AProcess, const QString &AProgram, const QStringList &AArgs = {}) const
    {
        AProcess.setProcessEnvironment(env);
        AProcess.start(AProgram, AArgs);
        return AProcess.waitForStarted(kvtest::scaledMs(10000));
    }
    QString Tool(const QString &AProgram, const QStringList &AArgs) const
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(AProgram, AArgs);
        p.waitForFinished(kvtest::scaledMs(10000));
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    // The names of the mapped windows other than the Control Panel (an editor, a dialog).
    QStringList OtherShownWindows() const
    {
        QStringList names;
        const QStringList ids = Tool("xdotool", {"search", "--onlyvisible", "--name", "."}).split(u'\n', Qt::SkipEmptyParts);
        for (const QString &id : ids) {
            const QString name = Tool("xdotool", {"getwindowname", id.trimmed()}).trimmed();
            if (!name.isEmpty() && name != u"Kelvex - Control Panel")
                names << name;
        }
        return names;
    }
    // The window id of the shown Control Panel, empty when none is mapped.
    QString ShownWindow() const
    {
        return Tool("xdotool", {"search", "--onlyvisible", "--name", "^Kelvex - Control Panel$"}).section(u'\n', 0, 0).trimmed();
    }
};

// A session bus of its own with a tray watcher on it, as a desktop's tray offers it. The watcher
// answers the program's questions from this thread's event loop.
class SessionTray
{
public:
    bool Start()
    {
        m_bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        if (!m_bus.waitForStarted() || !m_bus.waitForReadyRead(kvtest::scaledMs(10000)))
            return false;
        m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
        m_connection = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(m_address, "traywatcher"));
        return m_connection->isConnected() && m_connection->registerVirtualObject("/StatusNotifierWatcher", &m_watcher)
               && m_connection->registerService("org.kde.StatusNotifierWatcher");
    }
    ~SessionTray()
    {
        if (m_connection) {
            m_connection->unregisterService("org.kde.StatusNotifierWatcher");
            m_connection->unregisterObject("/StatusNotifierWatcher");
            m_connection.reset();
            QDBusConnection::disconnectFromBus("traywatcher");
        }
        m_bus.kill();
        m_bus.waitForFinished();
    }
    [[nodiscard]] const QString &Address() const { return m_address; }
    // Every icon registered so far.
    [[nodiscard]] QStringList Icons()
    {
        QCoreApplication::processEvents();
        return m_watcher.items;
    }
    // The icons that are still there: an icon that goes leaves the bus.
    [[nodiscard]] QStringList LiveIcons()
    {
        QStringList live;
        for (const QString &item : Icons())
            if (m_connection->interface()->isServiceRegistered(item))
                live << item;
        return live;
    }
    // A click on AIcon, as the tray host reports it.
    void Click(const QString &AIcon)
    {
        m_connection->asyncCall(
            QDBusMessage::createMethodCall(AIcon, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate") << 10 << 10);
    }

private:
    QProcess m_bus;
    QString m_address;
    std::unique_ptr<QDBusConnection> m_connection;
    kvtest::TrayHostRecorder m_watcher;
};

TEST(ControlPanelWindow, ShowsTheListOfKelvexIniAndWritesItBackAtClose)
{
    for (const char *tool : {"Xvfb", "xwininfo", "xdotool"}) {
        if (!kvtest::havePeer(QString::fromLatin1(tool)))
            GTEST_SKIP() << tool;
    }
    VirtualDisplay display;
    ASSERT_TRUE(display.Start());
    WindowHome w;
    QTemporaryDir &home = w.home;
    const QString &settings = w.settings;
    const QString &tasks = w.tasks;
    kvtest::writeFile(tasks + "Alpha.buj", utf16("[Global]\r\nDestination=" + home.filePath("dest").toUtf8() + "\r\n"));
    kvtest::writeFile(tasks + "Beta.buj", utf16("[Global]\r\nDestination=/nowhere\r\n"));
    kvtest::writeFile(settings, utf16("[MyBackup]\r\nCount=3\r\nTask0=Alpha.buj\r\nTask1=&Weekly tasks\r\nTask2=Beta.buj\r\n"));

    ASSERT_TRUE(w.Prepare(display.Display()));
    QProcess program;
    ASSERT_TRUE(w.Launch(program, QStringLiteral(KV_WINDOW_PATH)));
    QString window;
    const auto tool = [&w](const QString &AProgram, const QStringList &AArgs) { return w.Tool(AProgram, AArgs); };
    ASSERT_TRUE(kvtest::waitUntil([&] {
        const QString tree = tool("xwininfo", {"-root", "-tree"});
        for (const QString &line : tree.split(u'\n')) {
            if (line.contains("\"Kelvex - Control Panel\""))
                window = line.trimmed().section(u' ', 0, 0);
        }
        return !window.isEmpty();
    }, 30000));
    tool("xdotool", {"windowfocus", "--sync", window});
    tool("xdotool", {"key", "--window", window, "Escape"});
    ASSERT_TRUE(kvtest::waitForEnd(program, 30000)) << program.readAllStandardError().toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    const QByteArray json = kvtest::iniSectionsByPython(settings);
    EXPECT_TRUE(json.contains(R"("MyBackup": {"Count": "3", "Task0": "Alpha.buj", "Task1": "&Weekly tasks", "Task2": "Beta.buj"})"))
        << json.toStdString();
}

TEST(ControlPanelWindow, KeptRunningTheClosedWindowGoesToTheTrayWhereAClickOnTheIconShowsItsInfo)
{
    for (const char *tool : {"Xvfb", "xdotool", "dbus-daemon"}) {
        if (!kvtest::havePeer(QString::fromLatin1(tool)))
            GTEST_SKIP() << tool;
    }
    VirtualDisplay display;
    ASSERT_TRUE(display.Start());
    SessionTray tray;
    ASSERT_TRUE(tray.Start());
    WindowHome w;
    kvtest::writeFile(w.tasks + "Alpha.buj", utf16("[Global]\r\nDestination=/nowhere\r\n"));
    kvtest::writeFile(w.settings, utf16("[Config]\r\nSysTray=1\r\n[MyBackup]\r\nCount=1\r\nTask0=Alpha.buj\r\n"));
    ASSERT_TRUE(w.Prepare(display.Display()));
    w.env.insert("DBUS_SESSION_BUS_ADDRESS", tray.Address());
    w.env.insert("QT_QPA_PLATFORM", "xcb");
    QProcess program;
    ASSERT_TRUE(w.Launch(program, QStringLiteral(KV_WINDOW_PATH)));
    QString window;
    ASSERT_TRUE(kvtest::waitUntil([&] {
        QCoreApplication::processEvents();
        return !(window = w.ShownWindow()).isEmpty();
    }, 30000)) << program.readAllStandardError().toStdString();
    w.Tool("xdotool", {"windowfocus", "--sync", window});
    w.Tool("xdotool", {"key", "--window", window, "Escape"});
    // The window is hidden, the program goes on and its icon is in the tray.
    EXPECT_TRUE(kvtest::waitUntil([&] { return !tray.Icons().isEmpty() && w.ShownWindow().isEmpty(); }, 30000))
        << "icons " << tray.Icons().join(u' ').toStdString() << ", shown " << w.ShownWindow().toStdString()
        << ", running " << (program.state() == QProcess::Running) << "\n"
        << program.readAllStandardError().toStdString();
    EXPECT_EQ(program.state(), QProcess::Running);
    // One icon: the start's own went when the window's took its place.
    EXPECT_TRUE(kvtest::waitUntil([&] { return tray.LiveIcons().size() == 1; }, 30000))
        << "icons " << tray.LiveIcons().join(u' ').toStdString();
    EXPECT_TRUE(kvtest::iniSectionsByPython(w.settings).contains(R"("SysTray": "1")"));
    // A click on the icon shows the info box of the program, a second one closes it.
    const QStringList live = tray.LiveIcons();
    ASSERT_EQ(live.size(), 1);
    QStringList shown;
    tray.Click(live.first());
    EXPECT_TRUE(kvtest::waitUntil([&] {
        QCoreApplication::processEvents();
        return (shown = w.OtherShownWindows()) == QStringList{"Kelvex"};
    }, 30000)) << "shown: " << shown.join(u'|').toStdString();
    tray.Click(live.first());
    EXPECT_TRUE(kvtest::waitUntil([&] {
        QCoreApplication::processEvents();
        return w.OtherShownWindows().isEmpty();
    }, 30000)) << "the second click did not close the box";
    EXPECT_EQ(program.state(), QProcess::Running);
    EXPECT_FALSE(program.readAllStandardError().contains("unique connections"));
    program.kill();
    program.waitForFinished(kvtest::scaledMs(10000));
}

// SIGTERM (a log-out, a shutdown) ends the program in a modal editor or dialog: nothing open is
// saved, the settings are written and the program is gone well before the session's own kill.
TEST(ControlPanelWindow, SigtermEndsTheProgramInAnEditorOrADialog)
{
    for (const char *tool : {"Xvfb", "xdotool"}) {
        if (!kvtest::havePeer(QString::fromLatin1(tool)))
            GTEST_SKIP() << tool;
    }
    VirtualDisplay display;
    ASSERT_TRUE(display.Start());
    const struct {
        const char *name;
        bool listed;     // a task in the list (else the first start opens the new-task wizard)
        bool edit;       // started with "-edit" on the task
    } rows[] = {{"the new-task wizard of the first start", false, false}, {"the editor of a task", true, true}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        WindowHome w;
        const QString task = w.tasks + "Alpha.buj";
        QByteArray ini = "[Config]\r\nUseWizard=1\r\n";
        if (r.listed) {
            kvtest::writeFile(task, utf16("[Global]\r\nDestination=/nowhere\r\nNote=untouched\r\n"));
            ini += "[MyBackup]\r\nCount=1\r\nTask0=Alpha.buj\r\n";
        }
        kvtest::writeFile(w.settings, utf16(ini));
        // Old times: a file written again is newer.
        const QDateTime old(QDate(2020, 1, 1), QTime(12, 0));
        for (const QString &file : {w.settings, task}) {
            QFile f(file);
            if (f.exists() && f.open(QIODevice::ReadWrite))
                f.setFileTime(old, QFileDevice::FileModificationTime);
        }
        const QByteArray taskBytes = r.listed ? kvtest::readFile(task) : QByteArray();
        ASSERT_TRUE(w.Prepare(display.Display()));
        QProcess program;
        ASSERT_TRUE(w.Launch(program, QStringLiteral(KV_WINDOW_PATH), r.edit ? QStringList{"-edit", task} : QStringList{}));
        QStringList shown;
        ASSERT_TRUE(kvtest::waitUntil([&] { return !(shown = w.OtherShownWindows()).isEmpty(); }, 30000))
            << program.readAllStandardError().toStdString();
        ASSERT_EQ(program.state(), QProcess::Running);
        (void)kvtest::signalProgram(program, SIGTERM);
        QElapsedTimer ending;
        ending.start();
        ASSERT_TRUE(kvtest::waitForEnd(program, 5000))
            << "still open: " << w.OtherShownWindows().join(u'|').toStdString();
        EXPECT_LT(ending.elapsed(), kvtest::scaledMs(5000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << shown.join(u'|').toStdString();
        EXPECT_EQ(program.exitCode(), int(kv::TExitCode::Aborted)) << program.readAllStandardError().toStdString();
        EXPECT_GT(QFileInfo(w.settings).lastModified(), old);
        EXPECT_TRUE(kvtest::iniSectionsByPython(w.settings).contains(R"("UseWizard": "1")"));
        if (r.listed) {
            EXPECT_EQ(kvtest::readFile(task), taskBytes);
            EXPECT_EQ(QFileInfo(task).lastModified(), old);
        }
        EXPECT_EQ(QDir(w.tasks).entryList({"*.buj"}, QDir::Files).size(), r.listed ? 1 : 0);
    }
}

// The window closed while a run it started goes on ("Keep running in background" not ticked):
// the run goes on to its end display, and once that is answered the program ends.
TEST(ControlPanelWindow, ClosedDuringARunTheProgramEndsOnceTheRunHasEnded)
{
    for (const char *tool : {"Xvfb", "xdotool"}) {
        if (!kvtest::havePeer(QString::fromLatin1(tool)))
            GTEST_SKIP() << tool;
    }
    VirtualDisplay display;
    ASSERT_TRUE(display.Start());
    WindowHome w;
    QTemporaryDir &home = w.home;
    constexpr int fileCount = 30;
    for (int i = 0; i < fileCount; ++i)
        kvtest::writeFile(home.filePath(QStringLiteral("src/f%1.bin").arg(i)), kvtest::randomBytes(256 * 1024, quint32(i)));
    kv::BackupTask t;
    t.SetTaskDefaults();
    t.Settings.Destination = home.filePath("dest");
    t.Settings.DestMode = kv::dmOneFolder;
    t.Settings.TaskLogName = home.filePath("run.log");
    // A speed limit keeps the run going while the window closes.
    t.Settings.MaxRate = 1000;
    auto dir = std::make_unique<kv::TExtensionList>(t.DefaultTimePeriod(), kv::sdmNormal);
    dir->VPath = dir->SPath = home.filePath("src");
    t.SourceDirs.push_back(std::move(dir));
    ASSERT_TRUE(QDir().mkpath(w.tasks));
    ASSERT_TRUE(t.WriteTaskFile(w.tasks + "Slow.buj"));
    kvtest::writeFile(w.settings, utf16("[Config]\r\nSysTray=0\r\n[MyBackup]\r\nCount=1\r\nTask0=" + w.tasks.toUtf8()
                                       + "Slow.buj\r\n"));
    ASSERT_TRUE(w.Prepare(display.Display()));
    QProcess program;
    ASSERT_TRUE(w.Launch(program, QStringLiteral(KV_WINDOW_PATH)));
    QString window;
    ASSERT_TRUE(kvtest::waitUntil([&] { return !(window = w.ShownWindow()).isEmpty(); }, 30000))
        << program.readAllStandardError().toStdString();
    const auto copied = [&] {
        QDirIterator it(home.filePath("dest"), {"*.bin"}, QDir::Files, QDirIterator::Subdirectories);
        int n = 0;
        for (; it.hasNext(); it.next())
            ++n;
        return n;
    };
    // Alt+B starts the selected task.
    w.Tool("xdotool", {"windowfocus", "--sync", window});
    w.Tool("xdotool", {"key", "--window", window, "alt+b"});
    ASSERT_TRUE(kvtest::waitUntil([&] { return copied() > 0; }, 60000)) << program.readAllStandardError().toStdString();
    ASSERT_LT(copied(), fileCount) << "the machine was too fast: the run ended before the window closed";
    w.Tool("xdotool", {"windowfocus", "--sync", window});
    w.Tool("xdotool", {"key", "--window", window, "Escape"});
    ASSERT_TRUE(kvtest::waitUntil([&] { return w.ShownWindow().isEmpty(); }, 30000));
    // The run goes on to its end display, which waits for "Done": Return presses it (during the
    // run it does nothing).
    QStringList shown;
    ASSERT_TRUE(kvtest::waitUntil([&] {
        if (program.state() != QProcess::Running)
            return true;
        shown = w.OtherShownWindows();
        if (copied() < fileCount || shown.isEmpty())
            return shown.isEmpty() && copied() == fileCount;
        // The window's only one left.
        const QString progress =
            w.Tool("xdotool", {"search", "--onlyvisible", "--pid", QString::number(program.processId())}).section(u'\n', 0, 0).trimmed();
        w.Tool("xdotool", {"windowfocus", "--sync", progress});
        w.Tool("xdotool", {"key", "--window", progress, "Return"});
        return false;
    }, 120000)) << "shown: " << shown.join(u'|').toStdString() << ", copied " << copied();
    const bool ended = kvtest::waitForEnd(program, 10000);
    if (!ended) {
        shown = w.OtherShownWindows();
        program.kill();
        program.waitForFinished(kvtest::scaledMs(10000));
    }
    ASSERT_TRUE(ended) << "still running, shown: " << shown.join(u'|').toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    EXPECT_TRUE(QString::fromUtf8(kvtest::readFile(home.filePath("run.log"))).contains("Status: OK"));
    EXPECT_TRUE(kvtest::iniSectionsByPython(w.settings).contains("Slow.buj"));
}

// The backup runs recorded in the logs below ADir: each run's head line starts with "Kelvane -".
int loggedRuns(const QString &ADir)
{
    int runs = 0;
    QDirIterator logs(ADir, {"*.log"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (logs.hasNext()) {
        QFile file(logs.next());
        if (file.open(QIODevice::ReadOnly))
            runs += int(QString::fromUtf8(file.readAll())
                            .count(QRegularExpression(QStringLiteral("^Kelvane -"), QRegularExpression::MultilineOption)));
    }
    return runs;
}

bool backedUp(const QString &ADest)
{
    QDirIterator copies(ADest, {"a.txt"}, QDir::Files, QDirIterator::Subdirectories);
    return copies.hasNext();
}

TEST(ControlPanelWindow, TimedSlotsRunInAWindowStartedByHandAndAfterItWentToTheBackground)
{
    for (const char *tool : {"Xvfb", "xdotool"}) {
        if (!kvtest::havePeer(QString::fromLatin1(tool)))
            GTEST_SKIP() << tool;
    }
    const int firstDue = kvtest::scaledMs(8000) / 1000, secondDue = kvtest::scaledMs(45000) / 1000;
    const QDateTime start = QDateTime::currentDateTime();
    if (start.date() != start.addSecs(secondDue + 60).date())
        GTEST_SKIP() << "the slots would fall on tomorrow";
    VirtualDisplay display;
    ASSERT_TRUE(display.Start());
    WindowHome w;
    QTemporaryDir &home = w.home;
    kvtest::writeFile(home.filePath("src/a.txt"), "alpha");
    // Two timed slots: the first falls due while the window is open, the second once it went to
    // the background ("Keep running in background" is ticked, and there is no tray).
    // A listed task: an empty list would lead to the task folder's tasks first.
    QByteArray ini = "[Config]\r\nSysTray=1\r\nTaskCount=16\r\n[MyBackup]\r\nCount=1\r\nTask0=First.buj\r\n";
    const qint64 today = kv::DayNumberOf(kv::DateAndTimeToDateTime(start.date(), QTime(0, 0)));
    for (int slot : {0, 1}) {
        const QString name = slot == 0 ? "First" : "Second";
        const QString task = w.tasks + name + ".buj";
        ASSERT_TRUE(QDir().mkpath(w.tasks));
        ASSERT_TRUE(kvtest::WriteOneFolderTask(task, home.filePath("src"), home.filePath("dest" + name)));
        const QTime due = start.time().addSecs(slot == 0 ? firstDue : secondDue);
        ini += QStringLiteral("[AutoTask%1]\r\nName=%2\r\nCaption=%3\r\nMode=3\r\nAutoEnd=2\r\nWeekDay=895\r\n"
                              "BackupDate=%4\r\nBackupTime=%5\r\n")
                   .arg(slot).arg(task, name).arg(today).arg(due.msecsSinceStartOfDay())
                   .toUtf8();
    }
    kvtest::writeFile(w.settings, utf16(ini));
    ASSERT_TRUE(w.Prepare(display.Display()));
    QProcess program;
    ASSERT_TRUE(w.Launch(program, QStringLiteral(KV_WINDOW_PATH)));
    QString window;
    ASSERT_TRUE(kvtest::waitUntil([&] { return !(window = w.ShownWindow()).isEmpty(); }, 30000))
        << program.readAllStandardError().toStdString();
    // The session's start beside it: the running program has the slots, this one ends.
    QProcess autoStart;
    ASSERT_TRUE(w.Launch(autoStart, QStringLiteral(KV_KELVEX_PATH), {"-auto", "-noupdate"}));
    ASSERT_TRUE(kvtest::waitForEnd(autoStart, 30000));
    EXPECT_EQ(autoStart.exitCode(), 0) << autoStart.readAllStandardError().toStdString();

    ASSERT_TRUE(kvtest::waitUntil([&] { return backedUp(home.filePath("destFirst")); }, 60000))
        << "the first slot did not run with the window open\n" << program.readAllStandardError().toStdString();
    EXPECT_FALSE(w.ShownWindow().isEmpty()) << "the window went away";
    w.Tool("xdotool", {"windowfocus", "--sync", window});
    w.Tool("xdotool", {"key", "--window", window, "Escape"});
    ASSERT_TRUE(kvtest::waitUntil([&] { return w.ShownWindow().isEmpty(); }, 30000));
    ASSERT_FALSE(backedUp(home.filePath("destSecond")))
        << "the machine was too slow: the second slot ran before the window was closed";
    EXPECT_EQ(program.state(), QProcess::Running);

    EXPECT_TRUE(kvtest::waitUntil([&] { return backedUp(home.filePath("destSecond")); }, 90000))
        << "the second slot did not run in the background\n" << program.readAllStandardError().toStdString();
    EXPECT_EQ(program.state(), QProcess::Running);
    // Each slot ran once: the session's start ran none of them again.
    EXPECT_TRUE(kvtest::waitUntil([&] { return loggedRuns(home.path()) >= 2; }, 30000));
    EXPECT_EQ(loggedRuns(home.path()), 2);
    program.terminate();
    EXPECT_TRUE(kvtest::waitForEnd(program, 30000));
}

// The runs in the log file ALog: each run's head line starts with "Kelvane -".
int runsIn(const QString &ALog)
{
    QFile file(ALog);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return int(QString::fromUtf8(file.readAll())
                   .count(QRegularExpression(QStringLiteral("^Kelvane -"), QRegularExpression::MultilineOption)));
}

// A session's automatic start ("-auto") beside a window started by hand hands its logon over: the
// window program runs the slots due at start, once per start; the start itself ends at once.
TEST(ControlPanelWindow, AnAutomaticStartBesideTheWindowHandsItsLogonOver)
{
    for (const char *tool : {"Xvfb", "xdotool"}) {
        if (!kvtest::havePeer(QString::fromLatin1(tool)))
            GTEST_SKIP() << tool;
    }
    VirtualDisplay display;
    ASSERT_TRUE(display.Start());
    WindowHome w;
    QTemporaryDir &home = w.home;
    kvtest::writeFile(home.filePath("src/a.txt"), "alpha");
    ASSERT_TRUE(QDir().mkpath(w.tasks));
    // "Always on logon", "Daily on logon" (not yet run today) and another "Always on logon", each
    // with a log of its own; none shows a window.
    struct Slot {
        const char *name;
        int mode;
    };
    const Slot slotList[] = {{"Logon", 1}, {"Daily", 2}, {"Last", 1}};
    QByteArray ini = "[Config]\r\nTaskCount=16\r\n[MyBackup]\r\nCount=1\r\nTask0=Logon.buj\r\n";
    for (int i = 0; i < 3; ++i) {
        const QString name = QLatin1String(slotList[i].name);
        kv::BackupTask t;
        t.SetTaskDefaults();
        t.Settings.Destination = home.filePath("dest" + name);
        t.Settings.DestMode = kv::dmOneFolder;
        t.Settings.TaskLogName = home.filePath("logs/" + name + ".log");
        auto dir = std::make_unique<kv::TExtensionList>(t.DefaultTimePeriod(), kv::sdmNormal);
        dir->VPath = dir->SPath = home.filePath("src");
        t.SourceDirs.push_back(std::move(dir));
        ASSERT_TRUE(t.WriteTaskFile(w.tasks + name + ".buj"));
        ini += QStringLiteral("[AutoTask%1]\r\nName=%2\r\nCaption=%3\r\nMode=%4\r\nAutoEnd=2\r\n")
                   .arg(i).arg(w.tasks + name + ".buj", name).arg(slotList[i].mode).toUtf8();
    }
    ASSERT_TRUE(QDir().mkpath(home.filePath("logs")));
    kvtest::writeFile(w.settings, utf16(ini));
    ASSERT_TRUE(w.Prepare(display.Display()));
    QProcess program;
    ASSERT_TRUE(w.Launch(program, QStringLiteral(KV_WINDOW_PATH)));
    ASSERT_TRUE(kvtest::waitUntil([&] { return !w.ShownWindow().isEmpty(); }, 30000))
        << program.readAllStandardError().toStdString();
    const auto runs = [&](const char *ALog) { return runsIn(home.filePath(QStringLiteral("logs/%1.log").arg(QLatin1String(ALog)))); };
    EXPECT_EQ(runs("Logon") + runs("Daily") + runs("Last"), 0) << "a start by hand runs no logon slot";

    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        QProcess autoStart;
        ASSERT_TRUE(w.Launch(autoStart, QStringLiteral(KV_KELVEX_PATH), {"-auto", "-noupdate"}));
        ASSERT_TRUE(kvtest::waitForEnd(autoStart, 30000));
        EXPECT_EQ(autoStart.exitCode(), 0) << autoStart.readAllStandardError().toStdString();
        // The slots run in order: once the last one has run, the daily one was decided.
        ASSERT_TRUE(kvtest::waitUntil([&] { return runs("Last") >= start; }, 90000))
            << "the running program did not run the logon slots\n" << program.readAllStandardError().toStdString();
        EXPECT_EQ(runs("Logon"), start);
        EXPECT_EQ(runs("Daily"), 1) << "the daily slot runs at the first logon of the day only";
        EXPECT_EQ(runs("Last"), start);
    }
    EXPECT_TRUE(backedUp(home.filePath("destLogon")));
    EXPECT_TRUE(backedUp(home.filePath("destDaily")));
    EXPECT_FALSE(w.ShownWindow().isEmpty()) << "the window went away";
    EXPECT_EQ(program.state(), QProcess::Running);
    program.terminate();
    EXPECT_TRUE(kvtest::waitForEnd(program, 30000));
}

} // namespace

