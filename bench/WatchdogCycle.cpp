// The watchdog's cycle: the time from a saved file to its copy in the destination with the real
// kvwatchdog, with an immediate request after each change (goal p95 <= 1.5 s: the tick plus the
// copy) and with a 5-second interval (goal p95 <= 6 s); one tick with 100,000 pending files
// (goal < 10 ms); the pending-files popup with 100,000 entries (goal < 200 ms to open).
#include "foundation/paths/PathUtils.h"
#include "ui/dialogs/ListSelectDlg.h"
#include "watchdog/ForceRequests.h"
#include "watchdog/MonitorCycle.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace kv;

namespace {

// The text goes out as UTF-16 with the byte order mark FF FE in front. Each code unit takes two
// bytes, hence size() * 2, and no terminator is written. The units keep the processor's byte
// order, which matches the mark on little-endian machines.
void writeUtf16(const QString &file, const QString &text)
{
    QFile f(file);
    if (f.open(QIODevice::WriteOnly)) {
        f.write("\xFF\xFE", 2);
        f.write(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    }
}

QString writeTask(const QString &file, const QString &source, const QString &dest)
{
    // Both paths are filled in by one arg() call, so a percent sign followed by a digit inside
    // dest is not taken for a placeholder.
    writeUtf16(file, QStringLiteral("[Unicode]\r\nEncoding=UTF-16LE\r\n[Global]\r\nDestMode=1\r\nDestination=%1\r\n"
                                    "DirCount=1\r\n[Dir000]\r\nSource=%2\r\nBackupMode=1\r\n")
                         .arg(dest, source));
    return file;
}

// Takes the values by copy, so sorting leaves the caller's order alone. The index is rounded down:
// for 30 samples p95 gives 0.95 * 29 = 27.55, so element 27, the 28th smallest. An empty list
// gives 0.
double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[size_t(p * double(v.size() - 1))];
}

// Stands in for both the backup host and the log sink of the cycle, so saving settings, warnings
// and log lines add nothing to the measured ticks.
struct NullHost : TBackupRunHost, TWatchLogSink {
    void SaveSettings() override {}
    void ShowDestinationWarning(const QString &) override {}
    void AddLine(const QString &) override {}
};

// Change-to-copy times of the real program in seconds.
std::vector<double> programLatency(const QString &program, int interval, int samples, bool request)
{
    QTemporaryDir home;
    const QString h = home.path();
    for (const char *d : {"src", "dst", ".config/Kelvex6", "run"})
        QDir().mkpath(h + '/' + d);
    // The XDG rules require a runtime folder that only its owner can access.
    QFile::setPermissions(h + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString task = writeTask(h + "/t.buj", h + "/src", h + "/dst");
    writeUtf16(h + "/.config/Kelvex6/KvWatchdog.ini",
               QStringLiteral("[Config]\r\nInterval=%1\r\nCount=1\r\n[Monitor00]\r\nBackupTask=%2\r\nDirectory=%3\r\n")
                   .arg(interval)
                   .arg(task, h + "/src"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", h);
    env.insert("XDG_CONFIG_HOME", h + "/.config");
    env.insert("XDG_RUNTIME_DIR", h + "/run");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // The socket path is looked up and the requests are sent from this process, so it needs the
    // same runtime folder as the child. Each call sets it again for its own temporary home.
    qputenv("XDG_RUNTIME_DIR", (h + "/run").toLocal8Bit());
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(program, {"-hide", "-force"});
    p.waitForStarted();
    QElapsedTimer wait;
    wait.start();
    while (!QFileInfo::exists(TForceServer::socketPath()) && wait.elapsed() < 10000)
        QThread::msleep(5);
    std::vector<double> times;
    for (int i = 0; i < samples; ++i) {
        const QString name = QStringLiteral("/src/f%1.txt").arg(i);
        // The copy is expected below dst under the source's full path, as RemoveDrive returns it.
        // Every sample uses a new name, so an earlier copy cannot end the wait.
        const QString target = h + "/dst/" + RemoveDrive(h + name);
        QElapsedTimer t;
        t.start();
        QFile f(h + name);
        if (f.open(QIODevice::WriteOnly))
            f.write("changed\n");
        // Closing flushes the buffered text, so the content is on its way to the watcher before a
        // backup is requested.
        f.close();
        if (request)
            TForceServer::send(true);
        // Polling every 2 ms limits the resolution. A copy that does not appear enters the samples
        // as slightly over 20 s.
        while (!QFileInfo::exists(target) && t.elapsed() < 20000)
            QThread::msleep(2);
        times.push_back(double(t.nsecsElapsed()) / 1e9);
    }
    p.terminate();
    // The program has to end before home goes out of scope and its folder is deleted.
    p.waitForFinished();
    return times;
}

} // namespace

int main(int argc, char **argv)
{
    // Qt reads the platform name while QApplication is constructed, so this must come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString program = QStringLiteral(KV_WATCHDOG_PATH);

    const std::vector<double> now = programLatency(program, -1, 30, true);
    std::printf("change to copy, immediate request: p50 %.3f s, p95 %.3f s (goal p95 <= 1.5 s)\n",
                percentile(now, 0.5), percentile(now, 0.95));
    const std::vector<double> periodic = programLatency(program, 5, 12, false);
    std::printf("change to copy, 5-second interval: p50 %.3f s, p95 %.3f s (goal p95 <= 6 s)\n",
                percentile(periodic, 0.5), percentile(periodic, 0.95));

    // One tick with 100,000 pending files.
    QTemporaryDir tmp;
    QDir().mkpath(tmp.filePath("src"));
    TMonTaskList folders;
    NullHost host;
    TMonitorCycle cycle(folders, host, host, [] { return QDateTime::currentDateTime(); });
    // Ticks come only from the loop below, so each can be timed alone.
    cycle.UseTimer = false;
    cycle.Run().LogDir = tmp.path();
    cycle.Interval = IntervalControlsFor(3600);
    const QString task = writeTask(tmp.filePath("t.buj"), tmp.filePath("src"), tmp.filePath("dst"));
    folders.Tasks.push_back(std::make_unique<TMonTask>(task, tmp.filePath("src")));
    if (!cycle.StartMonitoring())
        std::printf("monitoring did not start\n");
    // Only names are queued; no such files are created. Entry 12345 becomes d012/f012345.txt,
    // which makes 100 folders of 1,000 names.
    for (int i = 0; i < 100000; ++i)
        folders.AddPending(0, QStringLiteral("d%1/f%2.txt").arg(i / 1000, 3, 10, QLatin1Char('0')).arg(i, 6, 10, QLatin1Char('0')));
    std::vector<double> ticks;
    for (int i = 0; i < 50; ++i) {
        QElapsedTimer t;
        t.start();
        cycle.Tick();
        (void)cycle.TrayTip();
        ticks.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::printf("tick with %d pending files: p50 %.3f ms, p95 %.3f ms (goal < 10 ms)\n", cycle.FileCount(),
                percentile(ticks, 0.5), percentile(ticks, 0.95));

    // The pending-files popup.
    std::vector<double> opens;
    // The time covers collecting the names, filling the popup and handling its first events;
    // closing it is left out.
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        QStringList items;
        cycle.GetChangedFileList(items);
        TListSelectDialog popup;
        popup.AddList(items, QString());
        popup.ShowList(QPoint(10, 10), 20);
        QCoreApplication::processEvents();
        opens.push_back(double(t.nsecsElapsed()) / 1e6);
        popup.close();
    }
    std::printf("pending-files popup with %d entries opens: median %.1f ms (goal < 200 ms)\n", cycle.FileCount(),
                percentile(opens, 0.5));
    return 0;
}
