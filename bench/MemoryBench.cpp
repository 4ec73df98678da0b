// Peak memory of whole backup runs of the program (kelvex -force -prompt:quiet, one destination
// folder) beside the standard tools on the same generated data in the same run:
//  - per-file gzip copies of a corpus of about 300 MB, beside "pigz -6 -r" on a fresh copy of
//    the tree (made untimed): once as text-like files of 1-64 KiB, once as four large files
//    (text, random, zeros), which the program deflates in blocks on all processors
//    (goal: <= 32 MiB),
//  - a plain backup of 10,000 files of 1-16 KiB beside "rsync -a" (goal: <= 1.5 x rsync).
// Peak memory is GNU time's maximum resident set size of the process (for the plain backup also
// the resident sizes of every process of the run summed, sampled every 2 ms: rsync -a copies with
// three processes at once); the run time is printed too, to see that a smaller peak did not cost
// the parallel speed. Every kelvex result of the first round is read back (gzip -t -r, diff -r).
// Usage: bench_MemoryBench [corpus MiB, default 300] [small files, default 10000]
//                          [work folder, default the temporary folder] [workers, default 0: one
//                          per processor] [1: also the per-file gzip of the corpus of small
//                          files on one processor beside "pigz -6 -p 1"]
// Besides, one line per case for the peer table (bench/peer-table.sh): the per-file gzip's larger
// peak of the two corpora beside pigz's on the same corpus, the plain backup's beside rsync's.
#include "backup/task/BackupTask.h"
#include "bench/BenchTask.h"
#include "bench/RunBenchSupport.h"

#include <QCoreApplication>
#include <QTemporaryDir>

using namespace kvbench;

namespace {

class Bench
{
public:
    explicit Bench(const QString &work) : m_work(work), m_home(work + QStringLiteral("/home")), m_env(privateHome(m_home)) {}

    void setWorkers(int workers) const { setProgramWorkers(m_home, workers); }

    struct Pair {
        Measure ours, theirs;
    };

    // Per-file gzip copies of Src by the program and by pigz -6 -r (on a copy of the tree), rounds
    // in turn; with OneCore both pinned to the processor of oneCpu() and pigz on one thread.
    Pair gzipRounds(const QString &src, bool oneCore)
    {
        const bool withPigz = hasTool(QStringLiteral("pigz"));
        const QString dest = m_work + QStringLiteral("/dest");
        const QString copy = m_work + QStringLiteral("/copy");
        const QString task = m_home + QStringLiteral("/bench-gzip.buj");
        writeTask(task, src, dest, true);
        readTree(src);
        const auto pinned = [oneCore](const QStringList &command) { return oneCore ? onOneCpu(command) : command; };
        const QStringList pigzCommand = oneCore ? QStringList{QStringLiteral("pigz"), QStringLiteral("-6"), QStringLiteral("-p"),
                                                              QStringLiteral("1"), QStringLiteral("-r"), copy}
                                                : QStringList{QStringLiteral("pigz"), QStringLiteral("-6"), QStringLiteral("-r"), copy};
        std::vector<Measure> ours, pigz;
        for (int round = 0; round < Rounds; ++round) {
            removeTree(dest);
            ours.push_back(measured(pinned(kelvex(task)), m_env, output()));
            require(ours.back(), "kelvex (gzip per file)");
            if (round == 0)
                require(measured({QStringLiteral("gzip"), QStringLiteral("-t"), QStringLiteral("-r"), dest}),
                        "gzip -t -r of the kelvex copies");
            removeTree(dest);
            if (!withPigz)
                continue;
            removeTree(copy);
            require(measured({QStringLiteral("cp"), QStringLiteral("-a"), src, copy}), "cp -a (copy for pigz)");
            pigz.push_back(measured(pinned(pigzCommand)));
            require(pigz.back(), "pigz");
            removeTree(copy);
        }
        return {medianOf(ours), medianOf(pigz)};
    }

    Pair gzipCase(const QString &name, const QString &src)
    {
        const Pair result = gzipRounds(src, false);
        print(name + QStringLiteral(", gzip per file"), result.ours, "pigz -6 -r", result.theirs, "peak <= 32 MiB");
        return result;
    }

    // The program with one copy worker beside "pigz -6 -p 1 -r", both on one processor.
    void oneCoreCase(const QString &name, const QString &src, int workers)
    {
        setWorkers(1);
        const Pair result = gzipRounds(src, true);
        setWorkers(workers);
        print(name + QStringLiteral(", gzip per file on processor %1 only").arg(oneCpu()), result.ours, "pigz -6 -p 1",
              result.theirs, "time <= 1.1 x pigz");
        printRow(QStringLiteral("gzip-one-core"), result.ours, QStringLiteral("pigz -6 -p 1"), result.theirs);
    }

    // A plain backup of Src by the program and by rsync -a.
    void plainCase(const QString &name, const QString &src, const QString &rowKey)
    {
        const bool withRsync = hasTool(QStringLiteral("rsync"));
        const QString dest = m_work + QStringLiteral("/dest");
        const QString task = m_home + QStringLiteral("/bench-plain.buj");
        writeTask(task, src, dest, false);
        readTree(src);
        std::vector<Measure> ours, rsync;
        for (int round = 0; round < Rounds; ++round) {
            removeTree(dest);
            ours.push_back(measured(kelvex(task), m_env, output(), true));
            require(ours.back(), "kelvex (plain)");
            if (round == 0)
                require(measured({QStringLiteral("diff"), QStringLiteral("-rq"), src, dest}), "diff -r of the kelvex backup");
            removeTree(dest);
            if (!withRsync)
                continue;
            rsync.push_back(measured({QStringLiteral("rsync"), QStringLiteral("-a"), src + u'/', dest + u'/'}, {}, {}, true));
            require(rsync.back(), "rsync -a");
        }
        removeTree(dest);
        const Measure o = medianOf(ours), r = medianOf(rsync);
        print(name + QStringLiteral(", plain backup"), o, "rsync -a", r, "peak <= 1.5 x rsync");
        // GNU time's peak is that of the largest single process; rsync -a copies with three at
        // once (sender, generator, receiver), each with its own libraries and lists. The sum over
        // the whole tree, sampled, for the full picture (proportional sizes are left out: this
        // program maps the same libraries as kelvex and would take half of theirs). Without
        // /proc/PID/task/TID/children (a kernel without CONFIG_PROC_CHILDREN) nothing is summed.
        if (o.treeRssKiB > 0 && r.treeRssKiB > 0)
            std::printf("  whole process tree, sampled every 2 ms: kelvex %.1f MiB (%d process), rsync -a %.1f MiB "
                        "(%d processes together): %.2f x\n",
                        double(o.treeRssKiB) / 1024.0, o.treeProcesses, double(r.treeRssKiB) / 1024.0, r.treeProcesses,
                        double(o.treeRssKiB) / double(r.treeRssKiB));
        printRow(rowKey, o, QStringLiteral("rsync -a"), r, RowUnit::MiB);
    }

private:
    QStringList kelvex(const QString &task) const
    {
        return {QStringLiteral(KV_KELVEX_PATH), QStringLiteral("-ini:") + m_home + QStringLiteral("/kv/Kelvex.ini"),
                QStringLiteral("-noupdate"), QStringLiteral("-force"), QStringLiteral("-prompt:quiet"), task};
    }

    // The program's console lines go to a file, as a scheduler would keep them.
    QString output() const { return m_work + QStringLiteral("/kelvex-output.txt"); }

    static void print(const QString &title, const Measure &ours, const char *peer, const Measure &theirs, const char *goal)
    {
        std::printf("%s (median of %d runs; goal: %s)\n", qPrintable(title), Rounds, goal);
        std::printf("  %-12s %8.2f s %8.1f MiB peak\n", "kelvex", ours.seconds, double(ours.peakKiB) / 1024.0);
        if (theirs.peakKiB <= 0) {
            std::printf("  %-12s missing\n", peer);
        } else {
            std::printf("  %-12s %8.2f s %8.1f MiB peak\n", peer, theirs.seconds, double(theirs.peakKiB) / 1024.0);
            std::printf("  ratios: peak %.2f x, time %.2f x\n", double(ours.peakKiB) / double(theirs.peakKiB),
                        ours.seconds / theirs.seconds);
        }
        std::fflush(stdout);
    }

    static void writeTask(const QString &file, const QString &src, const QString &dest, bool gzip)
    {
        kv::BackupTask t;
        t.SetTaskDefaults();
        t.Settings.Destination = dest;
        t.Settings.DestMode = kv::dmOneFolder;
        t.Settings.Compress = gzip;
        kvbench::writeWithSource(t, src, file);
    }

    QString m_work, m_home;
    QStringList m_env;
};

// Four large files of about Total bytes together: 30 % and 20 % text-like, 20 % random, 30 % zeros.
void largeCorpus(const QString &root, qint64 total, std::mt19937 &gen)
{
    QDir().mkpath(root);
    const bool written = writeAll(root + QStringLiteral("/text-a.log"), textLike(total * 3 / 10, gen))
                         && writeAll(root + QStringLiteral("/text-b.txt"), textLike(total * 2 / 10, gen))
                         && writeAll(root + QStringLiteral("/random.bin"), randomData(total * 2 / 10, gen))
                         && writeAll(root + QStringLiteral("/zeros.img"), QByteArray(total * 3 / 10, '\0'));
    if (!written)
        std::exit(1);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const qint64 corpusMiB = argc > 1 ? std::atoll(argv[1]) : 300;
    const int smallCount = argc > 2 ? std::atoi(argv[2]) : 10000;
    QTemporaryDir work(argc > 3 ? QString::fromLocal8Bit(argv[3]) + QStringLiteral("/kv-memorybench-XXXXXX")
                                : QDir::tempPath() + QStringLiteral("/kv-memorybench-XXXXXX"));
    if (!work.isValid())
        return 1;
    Bench bench(work.path());
    const int workers = argc > 4 ? std::atoi(argv[4]) : 0;
    const bool oneCore = argc > 5 && std::atoi(argv[5]) == 1;
    bench.setWorkers(workers);
    std::mt19937 gen(20261214);
    const QString src = work.path() + QStringLiteral("/src");
    if (corpusMiB > 0) {
        // Files of 1-64 KiB, 32.5 KiB on average.
        const int files = int(corpusMiB * 1024 * 2 / 65);
        packedTree(src, files, gen);
        const QString name = QStringLiteral("%1 files of 1-64 KiB (%2 MiB)").arg(files).arg(corpusMiB);
        const auto small = bench.gzipCase(name, src);
        if (oneCore)
            bench.oneCoreCase(name, src, workers);
        removeTree(src);
        largeCorpus(src, corpusMiB << 20, gen);
        const auto large = bench.gzipCase(QStringLiteral("4 large files (%1 MiB)").arg(corpusMiB), src);
        removeTree(src);
        const auto &higher = small.ours.peakKiB > large.ours.peakKiB ? small : large;
        printRow(QStringLiteral("mem-gzip-%1mb").arg(corpusMiB), higher.ours, QStringLiteral("pigz -6 -r"), higher.theirs,
                 RowUnit::MiB);
    }
    if (smallCount > 0) {
        smallTree(src, smallCount, gen);
        bench.plainCase(QStringLiteral("%1 files of 1-16 KiB").arg(smallCount), src, QStringLiteral("mem-backup-") + countKey(smallCount));
        removeTree(src);
    }
    return 0;
}
