// Restore runs of the program (kelvex -restore -prompt:quiet) beside the standard tools on the
// same backups in the same run:
//  - a backup in separate files (made by the program's own backup run) restored into an empty
//    folder, against "rsync -a" from the backup folder (goal <= 1.0 x rsync),
//  - a backup into one zip archive (the program's own) restored into an empty folder, against
//    "unzip -q" of that archive (goal <= 1.0 x unzip).
// Trees as in bench_BackupBench: small files of 1-16 KiB and large incompressible files. Every
// restore is checked with diff -r against the source after the first round.
// Usage: bench_RestoreBench [small trees, default 100000] [large files, default 300]
//                           [largest MiB, default 50] [work folder, default the temporary folder]
#include "backup/task/BackupTask.h"
#include "bench/RunBenchSupport.h"
#include "restore/restorerun/RestoreTask.h"

#include <QCoreApplication>
#include <QTemporaryDir>

using namespace kvbench;

namespace {


class Bench
{
public:
    explicit Bench(const QString &work) : m_work(work), m_home(work + QStringLiteral("/home"))
    {
        m_env = privateHome(m_home);
    }

    void run(const QString &name, const QString &src)
    {
        std::printf("%s (median of %d runs)\n", qPrintable(name), Rounds);
        layout(src, false);
        layout(src, true);
    }

private:
    QStringList kelvex(const QStringList &args) const
    {
        return QStringList{QStringLiteral(KV_KELVEX_PATH), QStringLiteral("-ini:") + m_home + QStringLiteral("/kv/Kelvex.ini"),
                           QStringLiteral("-noupdate")}
               + args;
    }

    void layout(const QString &src, bool archive)
    {
        const QString backup = m_work + QStringLiteral("/backup");
        const QString out = m_work + QStringLiteral("/out");
        const QString output = m_work + QStringLiteral("/kelvex-output.txt");
        removeTree(backup);
        const QString job = m_home + QStringLiteral("/bench.buj");
        writeBackupTask(job, src, backup, archive);
        require(measured(kelvex({QStringLiteral("-force"), QStringLiteral("-prompt:quiet"), job}), m_env, output),
                "kelvex backup");
        // One folder without the full path: the backup folder holds the tree itself.
        QString stored = backup;
        if (archive) {
            QDirIterator zips(backup, {QStringLiteral("*.zip")}, QDir::Files, QDirIterator::Subdirectories);
            stored = zips.hasNext() ? zips.next() : stored;
        }
        const QString task = m_home + QStringLiteral("/bench.rsj");
        kv::TRestoreTask t;
        t.Source = stored;
        t.DestDir = out;
        t.Overwrite = 0;
        t.RestoreMode = archive ? 2 : 0;
        t.Date = QDate::currentDate();
        if (!kv::WriteRestoreTask(task, t))
            std::exit(1);
        const QStringList restore = kelvex({QStringLiteral("-restore"), QStringLiteral("-prompt:quiet"), task});
        const QStringList other = archive ? QStringList{QStringLiteral("unzip"), QStringLiteral("-q"), stored,
                                                        QStringLiteral("-d"), out}
                                          : QStringList{QStringLiteral("rsync"), QStringLiteral("-a"), stored + u'/', out + u'/'};
        readTree(backup);
        std::vector<Measure> ours, theirs;
        for (int round = 0; round < Rounds; ++round) {
            removeTree(out);
            ours.push_back(measured(restore, m_env, output));
            require(ours.back(), "kelvex -restore");
            if (round == 0) {
                const QString restored = archive ? out + src : out;
                require(measured({QStringLiteral("diff"), QStringLiteral("-rq"), src, restored}), "diff -r of the restore");
            }
            removeTree(out);
            theirs.push_back(measured(other));
            require(theirs.back(), archive ? "unzip -q" : "rsync -a");
        }
        removeTree(out);
        const Measure a = medianOf(ours), b = medianOf(theirs);
        const char *tool = archive ? "unzip -q" : "rsync -a";
        std::printf("  %-9s kelvex -restore %8.2f s %8.1f MiB peak; %-8s %8.2f s; ratio %.2f (goal <= 1.0)\n",
                    archive ? "archive" : "separate", a.seconds, double(a.peakKiB) / 1024.0, tool, b.seconds,
                    a.seconds / b.seconds);
        std::fflush(stdout);
    }

    static void writeBackupTask(const QString &file, const QString &src, const QString &dest, bool archive)
    {
        kv::BackupTask t;
        t.SetTaskDefaults();
        t.Settings.Destination = dest;
        t.Settings.DestMode = archive ? kv::dmOneZip : kv::dmOneFolder;
        auto dir = std::make_unique<kv::TExtensionList>(t.DefaultTimePeriod(), kv::sdmNormal);
        dir->VPath = src;
        dir->SPath = src;
        t.SourceDirs.push_back(std::move(dir));
        if (!t.WriteTaskFile(file))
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
    QTemporaryDir work(argc > 4 ? QString::fromLocal8Bit(argv[4]) + QStringLiteral("/kv-restorebench-XXXXXX")
                                : QDir::tempPath() + QStringLiteral("/kv-restorebench-XXXXXX"));
    if (!work.isValid())
        return 1;
    Bench bench(work.path());
    std::mt19937 gen(20261212);
    const QString src = work.path() + QStringLiteral("/src");
    if (smallCount > 0) {
        smallTree(src, smallCount, gen);
        bench.run(QStringLiteral("%1 files of 1-16 KiB").arg(smallCount), src);
        removeTree(src);
    }
    if (largeCount > 0) {
        largeTree(src, largeCount, largeMiB, gen);
        bench.run(QStringLiteral("%1 files of 1-%2 MiB").arg(largeCount).arg(largeMiB), src);
        removeTree(src);
    }
    return 0;
}
