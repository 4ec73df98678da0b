// Restore runs of the program (kelvex -restore -prompt:quiet) beside the standard tools on the
// same backups in the same run:
//  - a backup in separate files (made by the program's own backup run) restored into an empty
//    folder, against "cp -a" of the backup folder (goal <= 1.0 x cp) and "rsync -a" from it,
//  - a backup into one zip archive (the program's own) restored into an empty folder, against
//    "unzip -q" of that archive (goal <= 1.0 x unzip).
// Trees as in bench_BackupBench: small files of 1-16 KiB and large incompressible files. Every
// restore is checked with diff -r against the source after the first round.
//  - archives of text-like files of 1-64 KiB (the program's own, plain and AES-256) restored
//    and verified (kelvex -verify) with one worker and with four (program ini "CopyWorkers"),
//    against "unzip -q" (plain) and "7zz x" of the same archive.
// Usage: bench_RestoreBench [small trees, default 100000] [large files, default 300]
//                           [largest MiB, default 50] [work folder, default the temporary folder]
//                           [archived files, default 3000; 0 leaves the archive case out]
//                           [AES files, default 0: that many files of 1-64 KiB in the program's
//                            AES-256 archive restored with no spare core, the program and
//                            "7zz x -p" pinned to one processor, time and processor time]
// KV_BENCH_KEEP=1 keeps the work folder and the AES archive and prints the restore's command
// line, for profiling single runs.
#include "backup/task/BackupTask.h"
#include "bench/BenchTask.h"
#include "bench/RunBenchSupport.h"
#include "restore/restorerun/RestoreTask.h"
#include "restore/verify/VerifyTask.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <optional>

using namespace kvbench;

namespace {

// Where a restore into Out put the files of the source folder Src: the program restores an
// archive's files below the source folder it backed up (its path inside the archive is not
// repeated below Out); the full path is taken where an older archive leads there.
QString restoredTree(const QString &out, const QString &src)
{
    return QFileInfo::exists(out + src) ? out + src : out;
}

using kvbench::ZipPassword;

class Bench
{
public:
    explicit Bench(const QString &work) : m_work(work), m_home(work + QStringLiteral("/home"))
    {
        m_env = privateHome(m_home);
    }

    // RowKey names the separate-file restore's line of the peer table.
    void run(const QString &name, const QString &src, const QString &rowKey)
    {
        std::printf("%s (median of %d runs)\n", qPrintable(name), Rounds);
        layout(src, false, rowKey);
        layout(src, true);
    }

    // The program's archive of Src (AES-256 when Aes) backed up into Backup; its path.
    QString archiveOf(const QString &src, const QString &backup, bool aes)
    {
        removeTree(backup);
        const QString job = m_home + QStringLiteral("/bench.buj");
        writeBackupTask(job, src, backup, true, aes);
        setWorkers(0);
        require(measured(kelvex({QStringLiteral("-force"), QStringLiteral("-prompt:quiet"), job}), m_env,
                         m_work + QStringLiteral("/kelvex-output.txt")),
                "kelvex backup");
        QDirIterator zips(backup, {QStringLiteral("*.zip")}, QDir::Files, QDirIterator::Subdirectories);
        return zips.hasNext() ? zips.next() : backup;
    }

    // A restore task of Stored into Out (with the archive's password when Aes); its file.
    QString restoreTaskOf(const QString &stored, const QString &out, bool aes)
    {
        const QString file = m_home + QStringLiteral("/bench.rsj");
        kv::TRestoreTask r;
        r.Source = stored;
        r.DestDir = out;
        r.Overwrite = 0;
        r.RestoreMode = 2;
        r.Date = QDate::currentDate();
        if (aes)
            r.Password = ZipPassword;
        if (!kv::WriteRestoreTask(file, r))
            std::exit(1);
        return file;
    }

    // The program's AES-256 archive of Src restored with no spare core: the program (its default
    // pool) and "7zz x -p" each pinned to the same single processor, rounds in turn. Time and
    // processor time (user and system) of both.
    void aesOneCore(const QString &name, const QString &src)
    {
        const QString backup = m_work + QStringLiteral("/backup");
        const QString out = m_work + QStringLiteral("/out");
        const QString output = m_work + QStringLiteral("/kelvex-output.txt");
        const QString stored = archiveOf(src, backup, true);
        const QString restoreTask = restoreTaskOf(stored, out, true);
        const QStringList ours = onOneCpu(kelvex({QStringLiteral("-restore"), QStringLiteral("-prompt:quiet"), restoreTask}));
        const QStringList peer = onOneCpu({QStringLiteral("7zz"), QStringLiteral("x"), QStringLiteral("-bd"), QStringLiteral("-bso0"),
                                           QStringLiteral("-o") + out, QStringLiteral("-p") + QLatin1String(ZipPassword), stored});
        const bool withPeer = hasTool(QStringLiteral("7zz"));
        readTree(backup);
        std::vector<Measure> a, b;
        for (int round = 0; round < Rounds; ++round) {
            removeTree(out);
            a.push_back(measured(ours, m_env, output));
            require(a.back(), "kelvex -restore (AES-256, one processor)");
            if (round == 0)
                require(measured({QStringLiteral("diff"), QStringLiteral("-rq"), src, restoredTree(out, src)}),
                        "diff -r of the restore");
            if (withPeer) {
                removeTree(out);
                b.push_back(measured(peer));
                require(b.back(), "7zz x -p (one processor)");
            }
        }
        removeTree(out);
        if (qEnvironmentVariableIsEmpty("KV_BENCH_KEEP"))
            removeTree(backup);
        else
            std::printf("kept for profiling: env %s %s\n",
                        qPrintable(m_env.filter(QRegularExpression(QStringLiteral("^(HOME|XDG_[A-Z_]+)="))).join(u' ')),
                        qPrintable(ours.join(u' ')));
        const Measure k = medianOf(a), z = medianOf(b);
        std::printf("%s, one AES-256 archive restored on processor %d only (median of %d runs)\n", qPrintable(name), oneCpu(),
                    Rounds);
        std::printf("  %-16s %8.2f s, processor %8.2f s, %8.1f MiB peak\n", "kelvex -restore", k.seconds, k.cpuSeconds,
                    double(k.peakKiB) / 1024.0);
        if (withPeer)
            std::printf("  %-16s %8.2f s, processor %8.2f s, %8.1f MiB peak\n", "7zz x -p", z.seconds, z.cpuSeconds,
                        double(z.peakKiB) / 1024.0);
        printRow(QStringLiteral("aes-restore"), k, QStringLiteral("7zz x -p"), z, RowUnit::SecondsAndCpu);
    }

    // The program's archives of src (plain, then AES-256) restored and verified with 1 and 4
    // workers, beside unzip -q and 7zz x.
    void archives(const QString &name, const QString &src)
    {
        std::printf("%s, one archive (median of %d runs)\n", qPrintable(name), Rounds);
        for (const bool aes : {false, true}) {
            const QString backup = m_work + QStringLiteral("/backup");
            const QString out = m_work + QStringLiteral("/out");
            const QString output = m_work + QStringLiteral("/kelvex-output.txt");
            const QString stored = archiveOf(src, backup, aes);
            const QString restoreTask = restoreTaskOf(stored, out, aes);
            const QString verifyTask = m_home + QStringLiteral("/bench.vfj");
            kv::TVerifyTask v;
            v.Source = stored;
            v.DestDir = QStringLiteral("/");
            v.Origin = false;
            v.VerifyMode = kv::vlZip;
            v.ProtMode = 1;
            if (aes)
                v.DefPwd = ZipPassword;
            if (!v.WriteTaskFile(verifyTask))
                std::exit(1);
            const QStringList password = aes ? QStringList{QStringLiteral("-p") + QLatin1String(ZipPassword)} : QStringList{};
            struct Case {
                const char *title;
                QStringList command;
                int workers; // of the program; -1 for a peer
                QString output;
            };
            std::vector<Case> cases = {
                {"kelvex -restore, 1 worker", kelvex({QStringLiteral("-restore"), QStringLiteral("-prompt:quiet"), restoreTask}), 1, output},
                {"kelvex -restore, 4 workers", kelvex({QStringLiteral("-restore"), QStringLiteral("-prompt:quiet"), restoreTask}), 4, output},
                {"kelvex -verify, 1 worker", kelvex({QStringLiteral("-verify"), QStringLiteral("-prompt:quiet"), verifyTask}), 1, output},
                {"kelvex -verify, 4 workers", kelvex({QStringLiteral("-verify"), QStringLiteral("-prompt:quiet"), verifyTask}), 4, output},
                {"7zz x", QStringList{QStringLiteral("7zz"), QStringLiteral("x"), QStringLiteral("-bd"), QStringLiteral("-bso0"),
                                      QStringLiteral("-o") + out}
                              + password + QStringList{stored},
                 -1, QString()},
            };
            if (!aes)
                cases.push_back({"unzip -q", {QStringLiteral("unzip"), QStringLiteral("-q"), stored, QStringLiteral("-d"), out}, -1, QString()});
            readTree(backup);
            std::vector<std::vector<Measure>> times(cases.size());
            for (int round = 0; round < Rounds; ++round) {
                for (size_t c = 0; c < cases.size(); ++c) {
                    removeTree(out);
                    if (cases[c].workers > 0)
                        setWorkers(cases[c].workers);
                    times[c].push_back(measured(cases[c].command, cases[c].workers > 0 ? m_env : QStringList(), cases[c].output));
                    require(times[c].back(), cases[c].title);
                    if (round == 0 && QByteArray(cases[c].title).startsWith("kelvex -restore"))
                        require(measured({QStringLiteral("diff"), QStringLiteral("-rq"), src, restoredTree(out, src)}),
                                "diff -r of the restore");
                }
            }
            removeTree(out);
            removeTree(backup);
            setWorkers(0);
            const double unzip = aes ? 0.0 : medianOf(times.back()).seconds;
            const double sevenZip = medianOf(times[4]).seconds;
            std::printf("  %s\n", aes ? "AES-256" : "plain");
            for (size_t c = 0; c < cases.size(); ++c) {
                const Measure m = medianOf(times[c]);
                std::printf("    %-27s %8.2f s %8.1f MiB peak", cases[c].title, m.seconds, double(m.peakKiB) / 1024.0);
                if (cases[c].workers > 0)
                    std::printf("; %.2f x 7zz x%s", m.seconds / sevenZip,
                                aes ? "" : qPrintable(QStringLiteral(", %1 x unzip -q").arg(m.seconds / unzip, 0, 'f', 2)));
                std::printf("\n");
            }
            std::fflush(stdout);
        }
    }

private:
    void setWorkers(int workers) const { setProgramWorkers(m_home, workers); }

    QStringList kelvex(const QStringList &args) const
    {
        return QStringList{QStringLiteral(KV_KELVEX_PATH), QStringLiteral("-ini:") + m_home + QStringLiteral("/kv/Kelvex.ini"),
                           QStringLiteral("-noupdate")}
               + args;
    }

    void layout(const QString &src, bool archive, const QString &rowKey = QString())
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
        struct Peer {
            const char *title;
            QStringList command;
        };
        // cp -a makes its target folder itself: the copy of the backup folder is the restore.
        const std::vector<Peer> peers =
            archive ? std::vector<Peer>{{"unzip -q", {QStringLiteral("unzip"), QStringLiteral("-q"), stored, QStringLiteral("-d"), out}}}
                    : std::vector<Peer>{{"cp -a", {QStringLiteral("cp"), QStringLiteral("-a"), stored, out}},
                                        {"rsync -a", {QStringLiteral("rsync"), QStringLiteral("-a"), stored + u'/', out + u'/'}}};
        readTree(backup);
        std::vector<Measure> ours;
        std::vector<std::vector<Measure>> theirs(peers.size());
        for (int round = 0; round < Rounds; ++round) {
            removeTree(out);
            ours.push_back(measured(restore, m_env, output));
            require(ours.back(), "kelvex -restore");
            if (round == 0)
                require(measured({QStringLiteral("diff"), QStringLiteral("-rq"), src, restoredTree(out, src)}),
                        "diff -r of the restore");
            for (size_t i = 0; i < peers.size(); ++i) {
                if (!hasTool(peers[i].command.first()))
                    continue;
                removeTree(out);
                theirs[i].push_back(measured(peers[i].command));
                require(theirs[i].back(), peers[i].title);
            }
        }
        removeTree(out);
        const Measure a = medianOf(ours);
        std::printf("  %-9s kelvex -restore %8.2f s %8.1f MiB peak\n", archive ? "archive" : "separate", a.seconds,
                    double(a.peakKiB) / 1024.0);
        for (size_t i = 0; i < peers.size(); ++i) {
            const Measure b = medianOf(theirs[i]);
            if (theirs[i].empty())
                std::printf("  %-9s %-15s missing\n", "", peers[i].title);
            else
                std::printf("  %-9s %-15s %8.2f s %8.1f MiB peak; ratio %.2f%s\n", "", peers[i].title, b.seconds,
                            double(b.peakKiB) / 1024.0, a.seconds / b.seconds, i == 0 ? " (goal <= 1.0)" : "");
        }
        std::fflush(stdout);
        if (!rowKey.isEmpty())
            printRow(rowKey, a, QLatin1String(peers.front().title), medianOf(theirs.front()));
    }

    // Compressed archives for the archive case (AES-256 with aes).
    static void writeBackupTask(const QString &file, const QString &src, const QString &dest, bool archive,
                                std::optional<bool> aes = std::nullopt)
    {
        kv::BackupTask t;
        t.SetTaskDefaults();
        t.Settings.Destination = dest;
        t.Settings.DestMode = archive ? kv::dmOneZip : kv::dmOneFolder;
        t.Settings.Compress = aes.has_value();
        if (aes.value_or(false))
            kvbench::encryptWithBenchPassword(t);
        kvbench::writeWithSource(t, src, file);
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
    work.setAutoRemove(qEnvironmentVariableIsEmpty("KV_BENCH_KEEP"));
    Bench bench(work.path());
    std::mt19937 gen(20261212);
    const QString src = work.path() + QStringLiteral("/src");
    if (smallCount > 0) {
        smallTree(src, smallCount, gen);
        bench.run(QStringLiteral("%1 files of 1-16 KiB").arg(smallCount), src, QStringLiteral("restore-") + countKey(smallCount));
        removeTree(src);
    }
    if (largeCount > 0) {
        largeTree(src, largeCount, largeMiB, gen);
        bench.run(QStringLiteral("%1 files of 1-%2 MiB").arg(largeCount).arg(largeMiB), src, QString());
        removeTree(src);
    }
    const int archivedCount = argc > 5 ? std::atoi(argv[5]) : 3000;
    if (archivedCount > 0) {
        packedTree(src, archivedCount, gen);
        bench.archives(QStringLiteral("%1 files of 1-64 KiB").arg(archivedCount), src);
        removeTree(src);
    }
    const int aesCount = argc > 6 ? std::atoi(argv[6]) : 0;
    if (aesCount > 0) {
        packedTree(src, aesCount, gen);
        bench.aesOneCore(QStringLiteral("%1 files of 1-64 KiB").arg(aesCount), src);
        removeTree(src);
    }
    return 0;
}
