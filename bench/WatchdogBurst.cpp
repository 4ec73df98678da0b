// The real kvwatchdog beside lsyncd (rsync on inotify) and inotifywait: a burst of new small files
// mirrored into the destination, the cost of one copy beside the main program's backup of the
// same files, and the program at rest on a large tree (processor time and resident memory).
//
//   bench_WatchdogBurst [files] [idle files] [idle seconds] [work folder]
//   defaults:            10000   100000       20             the temporary folder
//
// Burst: the files (1-4 KiB, 100 per folder) are written into the empty watched folder; the
// watchdog is asked for a backup as soon as they are written, and its figure runs from the
// moment its backup starts (the log's "need to be backed up" line) until every file is in the
// destination. lsyncd mirrors with default.rsync and a delay of 0, so its rsync runs already
// while the files are written; its figure runs from the end of the burst. Both are checked
// byte for byte afterwards. The rounds alternate, medians of three.
// First copy: from the request to the first file in the destination (goal 50 ms).
// Copy cost: the watchdog's time per 1,000 copies (same runs) beside kelvex backing up the same
// files into an empty folder (-noupdate -force -prompt:quiet).
// Idle: the program watching a tree of idle files (whose backup is complete) once its start-up
// comparison is done, beside inotifywait -m -r on the same tree: processor time of all threads
// (from /proc, in nanoseconds) over the window, scaled to a minute, and the resident size.
// The program runs without a display ("-hide -force", as the entry at logon starts it where none
// answers); KV_BENCH_WATCHDOG_DISPLAY=1 runs it on the benchmark's display instead (the window
// program, hidden in the tray when one runs).
// KV_BENCH_WATCHDOG names another kvwatchdog to run instead (an older build, to compare).
#include "backup/task/BackupTask.h"
#include "bench/BenchTask.h"
#include "bench/RunBenchSupport.h"
#include "watchdog/ForceRequests.h"

#include <QCoreApplication>
#include <QProcess>
#include <QThread>

#include <signal.h>
#include <unistd.h>

using namespace kvbench;

namespace {

constexpr int Timeout = 300; // seconds a run may take before the benchmark gives up

void writeUtf16(const QString &file, const QString &text)
{
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "%s cannot be written\n", qPrintable(file));
        std::exit(1);
    }
    f.write("\xFF\xFE", 2);
    f.write(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}

double now()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return double(clock.nsecsElapsed()) / 1e9;
}

// Processor time of every thread of Pid in seconds (scheduler statistics, nanoseconds).
double cpuOf(qint64 pid)
{
    double total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &t : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(t) + QStringLiteral("/schedstat"));
        if (f.open(QIODevice::ReadOnly))
            total += QString::fromLatin1(f.readAll()).section(u' ', 0, 0).toDouble() / 1e9;
    }
    return total;
}

// Processor time of Pid in seconds, threads that have ended included (user and system time of
// /proc/<pid>/stat, in clock ticks): the copies run on threads that end with the run.
double cpuWithEndedThreads(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = f.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // utime and stime: fields 14 and 15 of the line, 12 and 13 after the name.
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(::sysconf(_SC_CLK_TCK));
}

// The resident size of Pid in MiB.
double rssOf(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

bool fileHas(const QString &name, const QByteArray &text)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) && f.readAll().contains(text);
}

// Waits up to Seconds for Ready.
template <typename F>
bool waitFor(F ready, double seconds)
{
    const double end = now() + seconds;
    while (!ready()) {
        if (now() > end)
            return false;
        QThread::msleep(10);
    }
    return true;
}

QStringList burstNames(int count)
{
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << QStringLiteral("d%1/f%2.txt").arg(i / 100, 3, 10, QLatin1Char('0')).arg(i, 6, 10, QLatin1Char('0'));
    return names;
}

// The burst: folders and files written one after another.
void writeBurst(const QString &src, const QStringList &names, std::mt19937 &gen)
{
    for (int i = 0; i < names.size(); ++i) {
        if (i % 100 == 0)
            QDir().mkpath(src + u'/' + names[i].section(u'/', 0, 0));
        if (!writeAll(src + u'/' + names[i], textLike(1024 + qint64(gen() % 3073), gen)))
            std::exit(1);
    }
}

// Follows the destination: Count tells how many of Names are there, in order (both tools write
// a copy under another name and rename it into place, so a name there is a complete file).
struct Arrivals {
    QString dst;
    const QStringList &names;
    int done = 0;
    int count()
    {
        while (done < names.size() && QFileInfo::exists(dst + u'/' + names[done]))
            ++done;
        return done;
    }
};

bool sameTrees(const QString &src, const QString &dst, const QStringList &names)
{
    for (const QString &n : names) {
        QFile a(src + u'/' + n), b(dst + u'/' + n);
        if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.readAll() != b.readAll()) {
            std::fprintf(stderr, "%s differs from its copy\n", qPrintable(n));
            return false;
        }
    }
    return true;
}

// A private home with the watchdog's settings: one monitored folder Src, plain copies to Dst,
// backups on request only, the log written.
class Watchdog
{
public:
    Watchdog(const QString &home, const QString &src, const QString &dst) : m_home(home), m_src(src)
    {
        for (const char *d : {"", "/.config/Kelvex6", "/run", "/tasks"})
            QDir().mkpath(home + QLatin1String(d));
        QFile::setPermissions(home + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString task = home + QStringLiteral("/tasks/burst.buj");
        writeUtf16(task, QStringLiteral("[Global]\r\nDestMode=1\r\nDestination=%1\r\nCompress=0\r\nDirCount=1\r\n"
                                        "[Dir000]\r\nSource=%2\r\nBackupMode=1\r\n")
                             .arg(dst, src));
        writeUtf16(home + QStringLiteral("/.config/Kelvex6/KvWatchdog.ini"),
                   QStringLiteral("[Config]\r\nInterval=-1\r\nWriteLog=1\r\nCount=1\r\n[Monitor00]\r\nBackupTask=%1\r\n"
                                  "Directory=%2\r\n")
                       .arg(task, src));
    }
    ~Watchdog() { stop(); }

    // Starts the program hidden and waits until its comparison with the backup is done.
    void start()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home + QStringLiteral("/run"));
        // As the entry at logon starts it where no display answers; KV_BENCH_WATCHDOG_DISPLAY=1
        // keeps the display of the benchmark (the window program, in the tray when one runs).
        if (qEnvironmentVariableIntValue("KV_BENCH_WATCHDOG_DISPLAY") != 1) {
            for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
                env.remove(QLatin1String(name));
        }
        qputenv("XDG_RUNTIME_DIR", (m_home + QStringLiteral("/run")).toLocal8Bit());
        m_process.setProcessEnvironment(env);
        m_process.setStandardOutputFile(m_home + QStringLiteral("/output.txt"));
        m_process.setStandardErrorFile(m_home + QStringLiteral("/output.txt"), QIODevice::Append);
        m_process.start(qEnvironmentVariable("KV_BENCH_WATCHDOG", QStringLiteral(KV_WATCHDOG_PATH)),
                        {QStringLiteral("-hide"), QStringLiteral("-force")});
        if (!m_process.waitForStarted()
            || !waitFor([this] { return QFileInfo::exists(kv::TForceServer::socketPath()) && logHas("Comparison of"); },
                        Timeout)) {
            std::fprintf(stderr, "kvwatchdog did not start (see %s)\n", qPrintable(m_home));
            std::exit(1);
        }
    }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        m_process.waitForFinished(30000);
    }
    [[nodiscard]] qint64 pid() const { return m_process.processId(); }
    [[nodiscard]] bool logHas(const char *text) const
    {
        const QDir dir(m_home + QStringLiteral("/.config/Kelvex6"));
        const QStringList logs = dir.entryList({QStringLiteral("KvWatchdog *.log")}, QDir::Files);
        return std::any_of(logs.cbegin(), logs.cend(), [&](const QString &l) { return fileHas(dir.filePath(l), text); });
    }
    // The destination of the monitored folder's files (the full-structure layout).
    [[nodiscard]] QString copyOf(const QString &dst) const { return dst + m_src; }

private:
    QString m_home, m_src;
    QProcess m_process;
};

struct BurstResult {
    double seconds = 0;    // from the backup's start (ours) or the burst's end (lsyncd) to complete
    double fromBurst = 0;  // from the burst's end to complete
    double cpu = 0;        // processor time of the program meanwhile
    double burstSeconds = 0;
    double firstCopy = 0;  // ours: from the backup request to the first file in the destination
};

BurstResult watchdogBurst(const QString &work, const QStringList &names, std::mt19937 &gen)
{
    const QString home = work + QStringLiteral("/wd"), src = home + QStringLiteral("/src"), dst = home + QStringLiteral("/dst");
    removeTree(home);
    QDir().mkpath(src);
    QDir().mkpath(dst);
    BurstResult r;
    {
        Watchdog wd(home, src, dst);
        wd.start();
        const double begin = now();
        writeBurst(src, names, gen);
        const double written = now();
        r.burstSeconds = written - begin;
        const double cpuBefore = cpuWithEndedThreads(wd.pid());
        const double requested = now();
        kv::TForceServer::send(true);
        Arrivals arrivals{wd.copyOf(dst), names};
        double fired = 0, lastProgress = now();
        int seen = 0;
        while (arrivals.count() < names.size()) {
            if (r.firstCopy == 0 && arrivals.done > 0)
                r.firstCopy = now() - requested;
            if (fired == 0 && wd.logHas("need to be backed up"))
                fired = now();
            if (now() - written > Timeout) {
                std::fprintf(stderr, "kvwatchdog: %d of %d files copied after %d s\n", arrivals.done, int(names.size()),
                             Timeout);
                std::exit(1);
            }
            if (arrivals.done != seen) {
                seen = arrivals.done;
                lastProgress = now();
            } else if (now() - lastProgress > 1.5) {
                // Files the watcher handed over after the backup took its list: another one.
                kv::TForceServer::send(true);
                lastProgress = now();
            }
            QThread::msleep(2);
        }
        const double complete = now();
        if (r.firstCopy == 0)
            r.firstCopy = complete - requested;
        r.cpu = cpuWithEndedThreads(wd.pid()) - cpuBefore;
        if (fired == 0)
            fired = written;
        r.seconds = complete - fired;
        r.fromBurst = complete - written;
        if (!sameTrees(src, wd.copyOf(dst), names))
            std::exit(1);
    }
    removeTree(home);
    return r;
}

BurstResult lsyncdBurst(const QString &work, const QStringList &names, std::mt19937 &gen)
{
    const QString home = work + QStringLiteral("/ls"), src = home + QStringLiteral("/src"), dst = home + QStringLiteral("/dst");
    removeTree(home);
    QDir().mkpath(src);
    QDir().mkpath(dst);
    const QString config = home + QStringLiteral("/burst.lua"), log = home + QStringLiteral("/lsyncd.log");
    {
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly))
            std::exit(1);
        f.write(QStringLiteral("settings { nodaemon = true, logfile = \"%1\", statusFile = \"%2/status\" }\n"
                               "sync { default.rsync, source = \"%3\", target = \"%4\", delay = 0 }\n")
                    .arg(log, home, src, dst)
                    .toUtf8());
    }
    QProcess lsyncd;
    lsyncd.setStandardOutputFile(home + QStringLiteral("/output.txt"));
    lsyncd.setStandardErrorFile(home + QStringLiteral("/output.txt"), QIODevice::Append);
    lsyncd.start(QStringLiteral("lsyncd"), {config});
    if (!lsyncd.waitForStarted() || !waitFor([&] { return fileHas(log, "finished"); }, Timeout)) {
        std::fprintf(stderr, "lsyncd did not start (see %s)\n", qPrintable(home));
        std::exit(1);
    }
    BurstResult r;
    const double begin = now();
    const double cpuBefore = cpuOf(lsyncd.processId());
    writeBurst(src, names, gen);
    const double written = now();
    r.burstSeconds = written - begin;
    Arrivals arrivals{dst, names};
    while (arrivals.count() < names.size()) {
        if (now() - written > Timeout) {
            std::fprintf(stderr, "lsyncd: %d of %d files copied after %d s\n", arrivals.done, int(names.size()), Timeout);
            std::exit(1);
        }
        QThread::msleep(2);
    }
    r.seconds = r.fromBurst = now() - written;
    r.cpu = cpuOf(lsyncd.processId()) - cpuBefore; // lsyncd itself; its rsync children are apart
    if (!sameTrees(src, dst, names))
        std::exit(1);
    lsyncd.terminate();
    lsyncd.waitForFinished(30000);
    removeTree(home);
    return r;
}

// The main program's backup of the same files into an empty folder.
Measure mainBackup(const QString &work, const QStringList &names, std::mt19937 &gen)
{
    const QString home = work + QStringLiteral("/kx"), src = home + QStringLiteral("/src"), dst = home + QStringLiteral("/dst");
    removeTree(home);
    QDir().mkpath(src);
    QDir().mkpath(dst);
    writeBurst(src, names, gen);
    kv::BackupTask t;
    t.SetTaskDefaults();
    t.Settings.Destination = dst;
    t.Settings.DestMode = kv::dmOneFolder;
    const QString task = home + QStringLiteral("/burst.buj");
    kvbench::writeWithSource(t, src, task);
    const QStringList env = privateHome(home + QStringLiteral("/home"));
    const Measure m = measured({QStringLiteral(KV_KELVEX_PATH), QStringLiteral("-ini:") + home + QStringLiteral("/home/kv/Kelvex.ini"),
                                QStringLiteral("-noupdate"), QStringLiteral("-force"), QStringLiteral("-prompt:quiet"), task},
                               env, home + QStringLiteral("/output.txt"));
    require(m, "kelvex");
    if (!sameTrees(src, dst, names))
        std::exit(1);
    removeTree(home);
    return m;
}

struct IdleResult {
    double cpuPerMinute = 0;
    double mib = 0;
};

IdleResult idleOf(qint64 pid, double seconds)
{
    QThread::msleep(2000); // what the start left over settles
    const double before = cpuOf(pid);
    QThread::msleep(qint64(seconds * 1000));
    return {(cpuOf(pid) - before) * 60.0 / seconds, rssOf(pid)};
}

IdleResult watchdogIdle(const QString &work, const QString &tree, double seconds)
{
    const QString home = work + QStringLiteral("/idle-wd"), dst = work + QStringLiteral("/idle-dst");
    removeTree(home);
    Watchdog wd(home, tree, dst);
    wd.start();
    // At rest means nothing pending: a comparison that queued files would measure something else.
    if (!wd.logHas("No files queued")) {
        std::fprintf(stderr, "the comparison at the start queued files (see %s)\n", qPrintable(home));
        std::exit(1);
    }
    return idleOf(wd.pid(), seconds);
}

IdleResult inotifyIdle(const QString &work, const QString &tree, double seconds)
{
    const QString log = work + QStringLiteral("/inotifywait.txt");
    QFile::remove(log);
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(log);
    p.start(QStringLiteral("inotifywait"), {QStringLiteral("-m"), QStringLiteral("-r"), tree});
    if (!p.waitForStarted() || !waitFor([&] { return fileHas(log, "Watches established"); }, Timeout)) {
        std::fprintf(stderr, "inotifywait did not start\n");
        std::exit(1);
    }
    const IdleResult r = idleOf(p.processId(), seconds);
    p.terminate();
    p.waitForFinished();
    return r;
}

void printRow(const QString &key, double ours, const char *peer, double theirs, const char *unit, double floor = 0)
{
    std::printf("row %s: ours %.3f %s, peer %s %.3f %s, ratio %.3f\n", qPrintable(key), ours, unit, peer, theirs, unit,
                ours / std::max(theirs, floor));
    std::fflush(stdout);
}

template <typename T, typename F>
double medianBy(const std::vector<T> &v, F f)
{
    std::vector<double> x;
    for (const T &e : v)
        x.push_back(f(e));
    return median(x);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int files = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int idleFiles = argc > 2 ? std::atoi(argv[2]) : 100000;
    const double idleSeconds = argc > 3 ? std::atof(argv[3]) : 20;
    const QString work = (argc > 4 ? QString::fromLocal8Bit(argv[4]) : QDir::tempPath()) + QStringLiteral("/kv-watchdog-burst");
    removeTree(work);
    QDir().mkpath(work);
    ::signal(SIGPIPE, SIG_IGN);
    std::mt19937 gen(20261215);
    const QStringList names = burstNames(files);
    const bool havePeer = hasTool(QStringLiteral("lsyncd"));

    if (files > 0) {
        std::vector<BurstResult> ours, theirs;
        std::vector<Measure> backups;
        for (int round = 0; round < Rounds; ++round) {
            ours.push_back(watchdogBurst(work, names, gen));
            if (havePeer)
                theirs.push_back(lsyncdBurst(work, names, gen));
            backups.push_back(mainBackup(work, names, gen));
            const BurstResult &o = ours.back();
            std::printf("round %d: kvwatchdog %.2f s from its backup's start (%.2f s from the burst's end, CPU %.2f s, "
                        "first copy %.0f ms after the request)",
                        round + 1, o.seconds, o.fromBurst, o.cpu, o.firstCopy * 1000);
            if (havePeer)
                std::printf(", lsyncd %.2f s from the burst's end (lsyncd's own CPU %.2f s)", theirs.back().seconds,
                            theirs.back().cpu);
            std::printf(", kelvex backup %.2f s (CPU %.2f s); the burst took %.2f s\n", backups.back().seconds,
                        backups.back().cpuSeconds, o.burstSeconds);
            std::fflush(stdout);
        }
        const double o = medianBy(ours, [](const BurstResult &r) { return r.seconds; });
        const double oCpu = medianBy(ours, [](const BurstResult &r) { return r.cpu; });
        const Measure b = medianOf(backups);
        const double perK = 1000.0 / files;
        std::printf("per copied file: kvwatchdog %.1f us (CPU %.1f us), kelvex backup %.1f us (CPU %.1f us)\n",
                    o * 1e6 / files, oCpu * 1e6 / files, b.seconds * 1e6 / files, b.cpuSeconds * 1e6 / files);
        // Goal: the first copy within 50 ms of the request (polled every 2 ms).
        std::printf("first copy after a backup request: kvwatchdog %.0f ms (median)\n",
                    medianBy(ours, [](const BurstResult &r) { return r.firstCopy; }) * 1000);
        const QString key = QStringLiteral("watchdog-burst-") + countKey(files);
        if (havePeer)
            printRow(key, o, "lsyncd", medianBy(theirs, [](const BurstResult &r) { return r.seconds; }), "s");
        else
            std::printf("row %s: ours %.3f s, peer lsyncd missing\n", qPrintable(key), o);
        printRow(QStringLiteral("watchdog-copy-1000"), o * perK, "kelvex-backup", b.seconds * perK, "s");
    }

    if (idleFiles > 0) {
        const QString tree = work + QStringLiteral("/idle-src");
        for (int i = 0; i < idleFiles; ++i) {
            const QString dir = tree + QStringLiteral("/d%1").arg(i / 100, 4, 10, QLatin1Char('0'));
            if (i % 100 == 0)
                QDir().mkpath(dir);
            if (!writeAll(dir + QStringLiteral("/f%1.txt").arg(i), QByteArray::number(i)))
                std::exit(1);
        }
        // The backup is complete: the start-up comparison finds nothing to queue.
        const QString copy = work + QStringLiteral("/idle-dst") + tree;
        QDir().mkpath(QFileInfo(copy).path());
        require(measured({QStringLiteral("cp"), QStringLiteral("-a"), tree, copy}), "cp -a");
        const bool haveInotify = hasTool(QStringLiteral("inotifywait"));
        std::vector<IdleResult> ours, theirs;
        for (int round = 0; round < Rounds; ++round) {
            ours.push_back(watchdogIdle(work, tree, idleSeconds));
            if (haveInotify)
                theirs.push_back(inotifyIdle(work, tree, idleSeconds));
            std::printf("idle round %d over %.0f s: kvwatchdog %.3f s a minute, %.1f MiB", round + 1, idleSeconds,
                        ours.back().cpuPerMinute, ours.back().mib);
            if (haveInotify)
                std::printf("; inotifywait %.3f s a minute, %.1f MiB", theirs.back().cpuPerMinute, theirs.back().mib);
            std::printf("\n");
            std::fflush(stdout);
        }
        const QString n = countKey(idleFiles);
        const double cpu = medianBy(ours, [](const IdleResult &r) { return r.cpuPerMinute; });
        const double mib = medianBy(ours, [](const IdleResult &r) { return r.mib; });
        if (haveInotify) {
            // A peer that takes no measurable time is counted as 1 ms a minute.
            printRow(QStringLiteral("watchdog-idle-cpu-") + n, cpu, "inotifywait",
                     medianBy(theirs, [](const IdleResult &r) { return r.cpuPerMinute; }), "s", 0.001);
            printRow(QStringLiteral("watchdog-idle-mem-") + n, mib, "inotifywait",
                     medianBy(theirs, [](const IdleResult &r) { return r.mib; }), "MiB");
        } else {
            std::printf("row watchdog-idle-cpu-%s: ours %.3f s, peer inotifywait missing\n", qPrintable(n), cpu);
            std::printf("row watchdog-idle-mem-%s: ours %.3f MiB, peer inotifywait missing\n", qPrintable(n), mib);
        }
    }
    removeTree(work);
    return 0;
}
