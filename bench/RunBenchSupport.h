#pragma once
// Running the program and the standard tools for the run benchmarks (backup, verify, restore):
// timing and peak memory of a child process through GNU time, generated trees, medians of rounds.
#include "bench/BenchSupport.h"
#include "foundation/ini/IniFileUtils.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace kvbench {

inline constexpr int Rounds = 3;

struct Measure {
    double seconds = 0;
    double cpuSeconds = 0;  // user and system time of the process and its waited-for children
    long peakKiB = 0;
    int exitCode = -1;
    // With a sampled tree (measured's sampleTree): the largest sum of the resident sizes of every
    // process below GNU time, and the most processes seen at once. A tool that forks helpers, as
    // rsync -a does, counts them all.
    long treeRssKiB = 0;
    int treeProcesses = 0;
};

// The processes below Pid, level by level (children before grandchildren).
inline std::vector<pid_t> descendants(pid_t pid)
{
    std::vector<pid_t> found;
    std::vector<pid_t> parents{pid};
    for (size_t i = 0; i < parents.size(); ++i) {
        const QDir tasks(QStringLiteral("/proc/%1/task").arg(parents[i]));
        for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile children(tasks.filePath(task) + QStringLiteral("/children"));
            if (!children.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray &child : children.readAll().split(' ')) {
                const pid_t c = pid_t(child.trimmed().toInt());
                if (c > 0) {
                    found.push_back(c);
                    parents.push_back(c);
                }
            }
        }
    }
    return found;
}

// One look at the processes below Pid: their summed resident size raises M's peak.
inline void sampleTree(pid_t pid, Measure &m)
{
    long rss = 0;
    int processes = 0;
    for (const pid_t p : descendants(pid)) {
        QFile status(QStringLiteral("/proc/%1/status").arg(p));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        ++processes;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                rss += line.mid(6).simplified().split(' ').value(0).toLong();
        }
    }
    m.treeRssKiB = std::max(m.treeRssKiB, rss);
    m.treeProcesses = std::max(m.treeProcesses, processes);
}

// Starts argv[0] (looked up on PATH) with Env and waits; the time from start to end and the peak
// resident size of the process and its waited-for children. Output: standard output and error
// go to the file Output when it is given. With SampleTree the whole process tree's resident size
// is looked at every 2 ms as well (Measure's tree figures), which keeps a processor partly busy.
inline Measure measured(const QStringList &command, const QStringList &env = {}, const QString &output = QString(),
                        bool sampleTree = false)
{
    // Through GNU time: the peak of a process started by posix_spawn or fork would include the
    // size of this program, which the child had before its exec.
    QTemporaryFile peakFile;
    if (!peakFile.open())
        std::exit(1);
    const QStringList args = QStringList{QStringLiteral("/usr/bin/time"), QStringLiteral("-f"), QStringLiteral("%M %U %S"),
                                         QStringLiteral("-o"), peakFile.fileName()}
                             + command;
    std::vector<QByteArray> argBytes, envBytes;
    for (const QString &a : args)
        argBytes.push_back(a.toLocal8Bit());
    for (const QString &e : env)
        envBytes.push_back(e.toLocal8Bit());
    std::vector<char *> argv, envp;
    for (QByteArray &a : argBytes)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (QByteArray &e : envBytes)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    ::sync();
    QElapsedTimer timer;
    timer.start();
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    const QByteArray outputName = output.toLocal8Bit();
    if (!output.isEmpty()) {
        ::posix_spawn_file_actions_addopen(&actions, 1, outputName.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.isEmpty() ? environ : envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "%s could not be started\n", argv[0]);
        std::exit(1);
    }
    int status = 0;
    Measure m;
    if (sampleTree) {
        pid_t ended = 0;
        while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 || (ended < 0 && errno == EINTR)) {
            kvbench::sampleTree(pid, m);
            ::usleep(2000);
        }
    } else {
        ::waitpid(pid, &status, 0);
    }
    m.seconds = double(timer.nsecsElapsed()) / 1e9;
    // A child that failed puts a line of its own before the figures.
    const QStringList figures = QString::fromLatin1(peakFile.readAll()).trimmed().section(u'\n', -1).split(u' ');
    m.peakKiB = figures.value(0).toLong();
    m.cpuSeconds = figures.value(1).toDouble() + figures.value(2).toDouble();
    m.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m;
}

inline void require(const Measure &m, const char *what)
{
    if (m.exitCode != 0) {
        std::fprintf(stderr, "%s ended with %d\n", what, m.exitCode);
        std::exit(1);
    }
}

inline void removeTree(const QString &path)
{
    QDir(path).removeRecursively();
}

// Count files of 1-16 KiB, 100 per folder in folders of 100 folders.
inline void smallTree(const QString &root, int count, std::mt19937 &gen)
{
    for (int i = 0; i < count; ++i) {
        const QString dir = root + QStringLiteral("/g%1/d%2").arg(i / 10000).arg((i / 100) % 100);
        if (i % 100 == 0)
            QDir().mkpath(dir);
        const qint64 size = 1024 + qint64(gen() % (15 * 1024 + 1));
        if (!writeAll(dir + QStringLiteral("/f%1.txt").arg(i), textLike(size, gen)))
            std::exit(1);
    }
}

// Count text-like files of 1-96 KiB (48 KiB on average) in a tree of many small folders, as a
// home's project and document folders are: one or two files a folder (1.5 on average), the
// files' paths 5 to 10 folders deep. Ten top folders of four levels, below them chains of
// folders each hung on a random earlier folder whose depth leaves room.
inline void deepTree(const QString &root, int count, std::mt19937 &gen)
{
    std::vector<std::pair<QString, int>> folders; // path, depth below root
    for (int i = 0; i < 10; ++i)
        folders.emplace_back(root + QStringLiteral("/p%1/src/mod%2/pkg").arg(i / 3).arg(i), 4);
    const int wanted = int(double(count) / 1.5);
    while (int(folders.size()) < wanted) {
        const auto &[parent, depth] = folders[gen() % folders.size()];
        if (depth >= 10)
            continue;
        const QString path = parent + QStringLiteral("/d%1").arg(folders.size());
        folders.emplace_back(path, depth + 1);
    }
    int made = 0;
    for (size_t i = 0; i < folders.size() && made < count; ++i) {
        if (!QDir().mkpath(folders[i].first))
            std::exit(1);
        // One or two files, taking turns, the last folder whatever is left.
        const int here = i + 1 == folders.size() ? count - made : std::min(count - made, 1 + int(i % 2));
        for (int j = 0; j < here; ++j, ++made) {
            const qint64 size = 1024 + qint64(gen() % (95 * 1024 + 1));
            if (!writeAll(folders[i].first + QStringLiteral("/f%1.txt").arg(made), textLike(size, gen)))
                std::exit(1);
        }
    }
}

// Count incompressible files of 1 to MaxMiB MiB, 20 per folder.
inline void largeTree(const QString &root, int count, int maxMiB, std::mt19937 &gen)
{
    for (int i = 0; i < count; ++i) {
        const QString dir = root + QStringLiteral("/d%1").arg(i / 20);
        if (i % 20 == 0)
            QDir().mkpath(dir);
        const qint64 size = (1 + qint64(gen() % quint32(maxMiB))) * 1024 * 1024 - qint64(gen() % 4096);
        if (!writeAll(dir + QStringLiteral("/f%1.bin").arg(i), randomData(size, gen)))
            std::exit(1);
    }
}

// The pool of the program of the private home Home for the runs that follow (program ini, section
// "Config", key "CopyWorkers"): Workers threads, 0 its default (one per processor).
inline void setProgramWorkers(const QString &home, int workers)
{
    if (kv::WriteIniInteger(home + QStringLiteral("/kv/Kelvex.ini"), QStringLiteral("Config"),
                            QStringLiteral("CopyWorkers"), workers)
            .failed()) {
        std::fprintf(stderr, "the program ini cannot be written\n");
        std::exit(1);
    }
}

// Count text-like files of 1-64 KiB, 100 per folder.
inline void packedTree(const QString &root, int count, std::mt19937 &gen)
{
    for (int i = 0; i < count; ++i) {
        const QString dir = root + QStringLiteral("/d%1").arg(i / 100);
        if (i % 100 == 0)
            QDir().mkpath(dir);
        const qint64 size = 1024 + qint64(gen() % (63 * 1024 + 1));
        if (!writeAll(dir + QStringLiteral("/f%1.txt").arg(i), textLike(size, gen)))
            std::exit(1);
    }
}

// The median time and processor time of the rounds, with the largest peak; all zero without
// rounds (a peer that is not installed).
inline Measure medianOf(const std::vector<Measure> &runs)
{
    if (runs.empty())
        return {};
    std::vector<double> times, cpu;
    Measure m;
    for (const Measure &r : runs) {
        times.push_back(r.seconds);
        cpu.push_back(r.cpuSeconds);
        m.peakKiB = std::max(m.peakKiB, r.peakKiB);
        m.treeRssKiB = std::max(m.treeRssKiB, r.treeRssKiB);
        m.treeProcesses = std::max(m.treeProcesses, r.treeProcesses);
        m.exitCode = r.exitCode;
    }
    m.seconds = median(times);
    m.cpuSeconds = median(cpu);
    return m;
}

// Reads every file of the tree once.
inline void readTree(const QString &root)
{
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    while (it.hasNext()) {
        QFile f(it.next());
        if (!f.open(QIODevice::ReadOnly))
            std::exit(1);
        while (f.read(buffer.data(), buffer.size()) > 0) {
        }
    }
}

// A private home for the program's runs (its settings, data, cache and runtime folders below
// Home, no display); returns the environment of the runs.
inline QStringList privateHome(const QString &home)
{
    for (const char *dir : {"", "/config", "/data", "/cache", "/runtime", "/kv"})
        QDir().mkpath(home + QLatin1String(dir));
    QFile::setPermissions(home + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env.toStringList();
}

// Whether the tool Program is on PATH: a peer that is missing leaves its row without a figure
// instead of ending the benchmark.
inline bool hasTool(const QString &program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

// The last processor this process may run on: "no spare core" cases pin both sides to it.
inline int oneCpu()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return 0;
    int last = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set))
            last = cpu;
    return last;
}

// Command run on the one processor of oneCpu() only.
inline QStringList onOneCpu(const QStringList &command)
{
    return QStringList{QStringLiteral("taskset"), QStringLiteral("-c"), QString::number(oneCpu())} + command;
}

// The size part of a row key: 10000 gives "10k", 1000 and 300 stay as they are.
inline QString countKey(int count)
{
    return count >= 10000 && count % 1000 == 0 ? QString::number(count / 1000) + u'k' : QString::number(count);
}

// The size part of a row key for MiB: 1024 gives "1gib", 300 "300mib".
inline QString mibKey(qint64 mib)
{
    return mib % 1024 == 0 ? QString::number(mib / 1024) + QStringLiteral("gib") : QString::number(mib) + QStringLiteral("mib");
}

enum class RowUnit { Seconds, MiB, SecondsAndCpu };

// One line of the peer table (bench/peer-table.sh reads them), the same in every benchmark:
//   row <key>: ours <figure> <unit>, peer <name> <figure> <unit>, ratio <ours / peer>
// with ", cpu ours <s> s, peer <s> s, cpu ratio <x>" for SecondsAndCpu, and
// "peer <name> missing" when the peer did not run (Theirs without rounds).
inline void printRow(const QString &key, const Measure &ours, const QString &peer, const Measure &theirs,
                     RowUnit unit = RowUnit::Seconds)
{
    const bool mib = unit == RowUnit::MiB;
    const char *u = mib ? "MiB" : "s";
    const double a = mib ? double(ours.peakKiB) / 1024.0 : ours.seconds;
    const double b = mib ? double(theirs.peakKiB) / 1024.0 : theirs.seconds;
    std::printf("row %s: ours %.3f %s, peer %s ", qPrintable(key), a, u, qPrintable(peer));
    if (b <= 0) {
        std::printf("missing\n");
    } else {
        std::printf("%.3f %s, ratio %.3f", b, u, a / b);
        if (unit == RowUnit::SecondsAndCpu)
            std::printf(", cpu ours %.3f s, peer %.3f s, cpu ratio %.3f", ours.cpuSeconds, theirs.cpuSeconds,
                        theirs.cpuSeconds > 0 ? ours.cpuSeconds / theirs.cpuSeconds : 0.0);
        std::printf("\n");
    }
    std::fflush(stdout);
}

} // namespace kvbench
