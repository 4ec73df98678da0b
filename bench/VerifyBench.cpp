// A verify run of the program (kelvex -verify -prompt:quiet) over a plain backup that the
// program's own backup run made, beside "diff -rq" (and "rsync -rcn --delete" for the small
// files) on the same two trees in the same run. Trees: 100,000 small files of 1-16 KiB and 300
// files of 1-50 MiB. Goal: at most 1.0 x diff -rq.
// Every tree is read once before the first timed run, then each tool runs Rounds times in turn
// and the medians are compared.
// Usage: bench_VerifyBench [small files, default 100000] [large files, default 300]
//                          [largest MiB, default 50] [work folder, default the temporary folder]
// A count of 0 leaves that tree out. Run it in a release build (bench/README.md).
#include "backup/task/BackupTask.h"
#include "bench/RunBenchSupport.h"
#include "restore/verify/VerifyTask.h"

#include <QCoreApplication>
#include <QTemporaryDir>

using namespace kvbench;

namespace {

class Bench
{
public:
    explicit Bench(const QString &work) : m_work(work), m_home(work + QStringLiteral("/home")), m_env(privateHome(m_home))
    {
    }

    // RowKey, when given, names the lines of the peer table (RowKey-diff, RowKey-rsync).
    void run(const QString &name, const QString &src, bool withRsync, const QString &rowKey = QString())
    {
        const bool withDiff = hasTool(QStringLiteral("diff"));
        withRsync = withRsync && hasTool(QStringLiteral("rsync"));
        const QString dest = m_work + QStringLiteral("/dest");
        const QString ini = QStringLiteral("-ini:") + m_home + QStringLiteral("/kv/Kelvex.ini");
        const QString backupTask = m_home + QStringLiteral("/bench.buj");
        const QString verifyTask = m_home + QStringLiteral("/bench.vfj");
        writeTasks(backupTask, verifyTask, src, dest);
        const QString output = m_work + QStringLiteral("/kelvex-output.txt");
        removeTree(dest);
        require(measured({QStringLiteral(KV_KELVEX_PATH), ini, QStringLiteral("-noupdate"), QStringLiteral("-force"),
                          QStringLiteral("-prompt:quiet"), backupTask},
                         m_env, output),
                "kelvex backup");
        // The backup's time-stamp file is no copy of a source file.
        QFile::remove(dest + QStringLiteral("/$TimeStamp.kvu"));
        const QStringList kelvex{QStringLiteral(KV_KELVEX_PATH), ini, QStringLiteral("-noupdate"), QStringLiteral("-verify"),
                                 QStringLiteral("-prompt:quiet"), verifyTask};
        const QStringList diff{QStringLiteral("diff"), QStringLiteral("-rq"), src, dest};
        const QStringList rsync{QStringLiteral("rsync"), QStringLiteral("-rcn"), QStringLiteral("--delete"), src + u'/',
                                dest + u'/'};
        readTree(src);
        readTree(dest);
        std::vector<Measure> kv, df, rs;
        for (int round = 0; round < Rounds; ++round) {
            kv.push_back(measured(kelvex, m_env, output));
            require(kv.back(), "kelvex -verify");
            if (withDiff) {
                df.push_back(measured(diff));
                require(df.back(), "diff -rq");
            }
            if (withRsync) {
                rs.push_back(measured(rsync));
                require(rs.back(), "rsync -rcn --delete");
            }
        }
        removeTree(dest);
        const Measure k = medianOf(kv), d = medianOf(df);
        std::printf("%s (median of %d runs)\n", qPrintable(name), Rounds);
        std::printf("  %-22s %9.2f s  %8.1f MiB peak\n", "kelvex -verify", k.seconds, double(k.peakKiB) / 1024.0);
        std::printf("  %-22s %9.2f s  %8.1f MiB peak\n", "diff -rq", d.seconds, double(d.peakKiB) / 1024.0);
        if (withRsync) {
            const Measure r = medianOf(rs);
            std::printf("  %-22s %9.2f s  %8.1f MiB peak\n", "rsync -rcn --delete", r.seconds, double(r.peakKiB) / 1024.0);
            std::printf("  ratio: %.2f x rsync -rcn\n", k.seconds / r.seconds);
        }
        if (withDiff)
            std::printf("  ratio: %.2f x diff -rq (goal <= 1.0)\n", k.seconds / d.seconds);
        std::fflush(stdout);
        if (!rowKey.isEmpty()) {
            printRow(rowKey + QStringLiteral("-diff"), k, QStringLiteral("diff -rq"), d);
            printRow(rowKey + QStringLiteral("-rsync"), k, QStringLiteral("rsync -rcn"), medianOf(rs));
        }
    }

private:
    static void writeTasks(const QString &backupFile, const QString &verifyFile, const QString &src, const QString &dest)
    {
        kv::BackupTask t;
        t.SetTaskDefaults();
        t.Settings.Destination = dest;
        t.Settings.DestMode = kv::dmOneFolder;
        auto dir = std::make_unique<kv::TExtensionList>(t.DefaultTimePeriod(), kv::sdmNormal);
        dir->VPath = src;
        dir->SPath = src;
        t.SourceDirs.push_back(std::move(dir));
        kv::TVerifyTask v;
        v.Source = dest;
        v.DestDir = src;
        v.Origin = false;
        v.ProtMode = 1;
        if (!t.WriteTaskFile(backupFile) || !v.WriteTaskFile(verifyFile))
            std::exit(1);
    }

    QString m_work, m_home;
    QStringList m_env;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int smallCount = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int largeCount = argc > 2 ? std::atoi(argv[2]) : 300;
    const int largeMiB = argc > 3 ? std::max(1, std::atoi(argv[3])) : 50;
    QTemporaryDir work(argc > 4 ? QString::fromLocal8Bit(argv[4]) + QStringLiteral("/kv-verifybench-XXXXXX")
                                : QDir::tempPath() + QStringLiteral("/kv-verifybench-XXXXXX"));
    if (!work.isValid())
        return 1;
    Bench bench(work.path());
    std::mt19937 gen(20261212);
    const QString src = work.path() + QStringLiteral("/src");
    if (smallCount > 0) {
        smallTree(src, smallCount, gen);
        bench.run(QStringLiteral("%1 files of 1-16 KiB").arg(smallCount), src, true,
                  QStringLiteral("verify-") + countKey(smallCount));
        removeTree(src);
    }
    if (largeCount > 0) {
        largeTree(src, largeCount, largeMiB, gen);
        bench.run(QStringLiteral("%1 files of 1-%2 MiB").arg(largeCount).arg(largeMiB), src, false);
        removeTree(src);
    }
    return 0;
}
