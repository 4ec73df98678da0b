// Where a start of the real program shows itself: without a display (or on Qt's offscreen
// platform) the run happens in "kelvex" itself, which loads no GUI library; with a display the
// start becomes the window program beside it, in the same process with the same arguments.
// No X server is needed: Qt's "minimal" platform stands in for a reachable display; a display
// that is named but does not answer counts as none.
#include "backup/task/BackupTaskSettings.h"
#include "shell/tests/KelvexTestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <csignal>

namespace {

using KelvexDisplayTest = kvtest::KelvexHome;

TEST_F(KelvexDisplayTest, StartRunsInTheProgramTheDisplayRuleChooses)
{
    sourceTree(path("src"));
    // The program after the backup records the process that runs the backup: its program file,
    // its process id and the libraries it has loaded by the end of the run.
    const QString probe = path("probe/probe.sh");
    kvtest::writeFile(probe, "#!/bin/sh\nd=$(dirname \"$0\")\nreadlink /proc/$PPID/exe > \"$d/exe\"\n"
                             "echo $PPID > \"$d/pid\"\ncat /proc/$PPID/maps > \"$d/maps\"\n");
    QFile::setPermissions(probe, QFile::permissions(probe) | QFileDevice::ExeOwner);
    const QString job = backupTask("job.buj", {path("src")}, path("dest"), [&](kv::BackupTask &t) {
        t.Settings.BuPostCmd = kv::TExternalProg{probe, 0, kv::WaitEnabled};
    });
    const QString console = QFileInfo(QStringLiteral(KV_KELVEX_PATH)).canonicalFilePath();
    const QString window = QFileInfo(console).absolutePath() + "/kelvex-window";

    struct Case {
        const char *what;
        QStringList environment; // NAME=value, on top of a start without display
        QStringList options;
        bool windows;
    };
    const Case cases[] = {
        {"no display", {}, {}, false},
        {"a platform but no display", {"QT_QPA_PLATFORM=minimal"}, {}, false},
        {"X display", {"DISPLAY=:77", "QT_QPA_PLATFORM=minimal"}, {}, true},
        {"Wayland display", {"WAYLAND_DISPLAY=wayland-77", "QT_QPA_PLATFORM=minimal"}, {}, true},
        {"display with offscreen platform", {"DISPLAY=:77", "QT_QPA_PLATFORM=offscreen"}, {}, false},
        // A display named but gone (its X server ended): nobody would see a window.
        {"X display gone", {"DISPLAY=:97", "QT_QPA_PLATFORM="}, {}, false},
        {"X display gone, X asked for", {"DISPLAY=:97", "QT_QPA_PLATFORM=xcb"}, {}, false},
        {"display with offscreen among the options", {"DISPLAY=:77", "QT_QPA_PLATFORM=minimal"},
         {"-platform", "offscreen"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *record : {"exe", "pid", "maps"})
            QFile::remove(path("probe/") + QLatin1String(record));

        QProcessEnvironment env = m_env;
        for (const QString &entry : c.environment)
            env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(KV_KELVEX_PATH), c.options + iniArgs() + QStringList{"-force", "-prompt:quiet", job});
        ASSERT_TRUE(process.waitForStarted(10000));
        const qint64 pid = process.processId();
        ASSERT_TRUE(kvtest::waitForEnd(process, 120000)) << "kelvex did not end";
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData() << qPrintable(text(defaultLog()));

        // Started by the backup run, so it names the process the run happened in.
        EXPECT_EQ(text(path("probe/pid")).trimmed().toLongLong(), pid);
        EXPECT_EQ(text(path("probe/exe")).trimmed(), c.windows ? window : console);
        const QString maps = text(path("probe/maps"));
        ASSERT_TRUE(maps.contains("libQt6Core.so")) << qPrintable(maps);
        if (c.windows) {
            EXPECT_TRUE(maps.contains("libQt6Widgets.so"));
        } else {
            for (const char *library : {"libQt6Gui.so", "libQt6Widgets.so", "libQt6Svg.so"})
                EXPECT_FALSE(maps.contains(QLatin1String(library))) << library;
        }
    }
}

TEST_F(KelvexDisplayTest, WithoutItsWindowProgramAStartWithADisplayRunsOnTheConsole)
{
    sourceTree(path("src"));
    const QString job = backupTask("job.buj", {path("src")}, path("dest"));
    // The program alone in a folder of its own.
    const QString alone = path("alone/kelvex");
    QDir().mkpath(path("alone"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(KV_KELVEX_PATH), alone));
    m_env.insert("DISPLAY", ":77");
    m_env.insert("QT_QPA_PLATFORM", "minimal");
    const Run result = run(iniArgs() + QStringList{"-force", "-prompt:quiet", job}, alone);
    EXPECT_EQ(result.exitCode, 0) << qPrintable(result.err);
    EXPECT_TRUE(result.err.contains("the window program " + path("alone/kelvex-window") + " cannot be started"))
        << qPrintable(result.err);
    EXPECT_EQ(treeDifference(path("src"), path("dest")), "");
}

// Runs xdotool on Display; its output.
QString xdotool(const QString &display, const QStringList &arguments)
{
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral("xdotool"), arguments);
    tool.waitForFinished(30000);
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

// The visible windows of process Pid, in the order xdotool lists them.
QStringList windowsOf(const QString &display, qint64 pid)
{
    return xdotool(display, {"search", "--onlyvisible", "--pid", QString::number(pid)})
        .split(u'\n', Qt::SkipEmptyParts);
}

// Escape in the progress window of the real window program asks whether to cancel; yes cancels
// the run: exit code 5 and the cancel in the log.
TEST_F(KelvexDisplayTest, EscapeInTheProgressWindowAsksAndCancelsTheRun)
{
    for (const char *tool : {"Xvfb", "xdotool"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            KV_SKIP_WITHOUT_PEER(std::string(tool) + " missing");
    kvtest::XServer x;
    ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start";
    for (int i = 0; i < 80; ++i)
        kvtest::writeFile(path("src/f%1.bin").arg(i), kvtest::randomBytes(256 * 1024, quint32(i)));
    // A speed limit keeps the run going until it is cancelled.
    const QString job = backupTask("job.buj", {path("src")}, path("dest"),
                                   [](kv::BackupTask &t) { t.Settings.MaxRate = 500; });
    m_env.insert("DISPLAY", x.display());
    m_env.insert("QT_QPA_PLATFORM", "xcb");
    QProcess process;
    process.setProcessEnvironment(m_env);
    // Not quiet: a quiet run shows no window. The end display closes after a second.
    process.start(QStringLiteral(KV_KELVEX_PATH),
                  iniArgs() + QStringList{"-force", "-wait:1", "-logdir:" + path("logs"), job});
    ASSERT_TRUE(process.waitForStarted(10000));
    const qint64 pid = process.processId();
    QStringList windows;
    (void)waitUntil([&] {
        windows = windowsOf(x.display(), pid);
        return !windows.isEmpty() || kvtest::waitForEnd(process, 1);
    });
    ASSERT_FALSE(windows.isEmpty()) << "no progress window: " << process.readAllStandardError().constData();
    // A loaded machine may map the window before it takes keys: Escape goes again until the
    // question shows (a question that is open already gets no second Escape).
    QStringList now;
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired() && process.state() != QProcess::NotRunning) {
        xdotool(x.display(), {"windowfocus", "--sync", windows.last()});
        xdotool(x.display(), {"key", "Escape"});
        if (waitUntil([&] {
                now = windowsOf(x.display(), pid);
                return now.size() > windows.size() || kvtest::waitForEnd(process, 1);
            }, 3000))
            break;
    }
    ASSERT_GT(now.size(), windows.size()) << "the run ended without a question";
    for (const QString &window : now)
        if (!windows.contains(window))
            xdotool(x.display(), {"windowfocus", "--sync", window});
    xdotool(x.display(), {"key", "alt+y"});
    ASSERT_TRUE(kvtest::waitForEnd(process, 120000));
    QString log;
    for (const QString &name : QDir(path("logs")).entryList({"*.log"}, QDir::Files))
        log += text(path("logs/" + name));
    EXPECT_EQ(process.exitCode(), 5) << qPrintable(log + process.readAllStandardError());
    EXPECT_TRUE(log.contains("Canceled by user")) << qPrintable(log);
    EXPECT_LT(files(path("dest")).size(), 80);
}

// The names of the visible windows of process Pid.
QStringList windowNamesOf(const QString &display, qint64 pid)
{
    QStringList names;
    for (const QString &window : windowsOf(display, pid))
        names << xdotool(display, {"getwindowname", window});
    return names;
}

// A stop signal ends the window program within seconds in every state of a run, nobody being
// there to answer: while the run copies, while its end display waits for "Done", while a
// restore's confirmation list waits (started on the command line or in the restore dialog).
TEST_F(KelvexDisplayTest, AStopSignalEndsTheWindowProgramInEveryStateOfARun)
{
    for (const char *tool : {"Xvfb", "xdotool"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            KV_SKIP_WITHOUT_PEER(std::string(tool) + " missing");
    kvtest::XServer x;
    ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start";
    for (int i = 0; i < 80; ++i)
        kvtest::writeFile(path("src/f%1.bin").arg(i), kvtest::randomBytes(256 * 1024, quint32(i)));
    kvtest::writeFile(path("small/a.txt"), "alpha\n");
    // A speed limit keeps the run copying until the signal.
    const QString slow = backupTask("slow.buj", {path("src")}, path("dest-slow"),
                                    [](kv::BackupTask &t) { t.Settings.MaxRate = 500; });
    const QString small = backupTask("small.buj", {path("small")}, path("dest-small"));
    const QString restore = restoreTask("back.rsj", path("src"), path("restored"));
    m_env.insert("DISPLAY", x.display());
    m_env.insert("QT_QPA_PLATFORM", "xcb");
    const QString log = defaultLog();

    struct Row {
        const char *what;
        QStringList arguments;
        // The run is in the state the row is about; AProcess's windows are named ANames.
        std::function<bool(const QStringList &ANames)> ready;
        // Brings the run there once its first window shows (a click), when given.
        std::function<void(qint64 APid)> start;
    };
    const auto copying = [this](const QStringList &) {
        for (const QString &name : files(path("dest-slow")))
            if (!isTemporaryName(name))
                return true;
        return false;
    };
    const auto listShown = [](const QStringList &ANames) {
        return std::any_of(ANames.begin(), ANames.end(), [](const QString &n) { return n.startsWith("Restore files ["); });
    };
    const Row rows[] = {
        {"a backup copying", {"-force", "-prompt:wait", slow}, copying, {}},
        {"a backup's end display waiting for Done",
         {"-force", "-prompt:wait", small},
         [this, log](const QStringList &ANames) { return !ANames.isEmpty() && text(log).contains("==> End"); },
         {}},
        {"a restore's confirmation list, started on the command line", {"-restore", "-prompt:wait", restore}, listShown, {}},
        {"a restore's confirmation list, started in the restore dialog",
         {restore},
         listShown,
         [&x](qint64 APid) {
             // "Show selected files and start restore", the dialog's last button but one, at the
             // bottom right.
             const QStringList windows = windowsOf(x.display(), APid);
             const QStringList geometry =
                 xdotool(x.display(), {"getwindowgeometry", "--shell", windows.value(0)}).split(u'\n');
             int left = 0, top = 0, width = 0, height = 0;
             for (const QString &line : geometry) {
                 const int value = line.section(u'=', 1).toInt();
                 left = line.startsWith("X=") ? value : left;
                 top = line.startsWith("Y=") ? value : top;
                 width = line.startsWith("WIDTH=") ? value : width;
                 height = line.startsWith("HEIGHT=") ? value : height;
             }
             xdotool(x.display(), {"mousemove", QString::number(left + width - 176), QString::number(top + height - 32),
                                   "click", "1"});
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        QFile::remove(log);
        QDir(path("dest-small")).removeRecursively();
        QDir(path("restored")).removeRecursively();
        QProcess process;
        process.setProcessEnvironment(m_env);
        process.start(QStringLiteral(KV_KELVEX_PATH), iniArgs() + row.arguments);
        ASSERT_TRUE(process.waitForStarted(10000));
        const qint64 pid = process.processId();
        QStringList names;
        ASSERT_TRUE(waitUntil([&] {
            names = windowNamesOf(x.display(), pid);
            return !names.isEmpty() || kvtest::waitForEnd(process, 1);
        })) << "no window";
        if (row.start)
            row.start(pid);
        ASSERT_TRUE(waitUntil([&] {
            names = windowNamesOf(x.display(), pid);
            return row.ready(names) || kvtest::waitForEnd(process, 1);
        })) << "shown: " << qPrintable(names.join(u'|'));
        ASSERT_EQ(process.state(), QProcess::Running) << qPrintable(process.readAllStandardError());
        ::kill(pid_t(pid), SIGTERM);
        const bool ended = kvtest::waitForEnd(process, 10000);
        if (!ended) {
            names = windowNamesOf(x.display(), pid);
            process.kill();
            process.waitForFinished(10000);
        }
        EXPECT_TRUE(ended) << "still open: " << qPrintable(names.join(u'|'));
        if (!ended)
            continue;
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 5) << qPrintable(process.readAllStandardError() + text(log));
    }
    EXPECT_LT(files(path("dest-slow")).size(), 80) << "the backup was not cancelled";
}

} // namespace
