// The compressed layouts of a backup on a real corpus (files of /usr, about 300 MB: programs,
// libraries, headers, documentation, locale data), the program (kelvex -force -prompt:quiet, one
// destination folder) beside the tool a user would take instead, rounds in turn:
//  - one zip archive (layout 4) beside "7zz a -tzip",
//  - one AES-256 zip archive beside "7zz a -tzip -mem=AES256 -p...",
//  - per-file gzip copies beside "pigz -6 -r" on a fresh copy of the tree (made untimed);
//  - the one zip archive made again over its previous archive, the source unchanged and with 5 %
//    of its files changed before each round, beside "7zz u -tzip" on its own previous archive
//    (both archives made once, untimed, before the first round).
// Each figure is the median of the rounds; beside the time, the processor time (user and system)
// and the processors kept busy (processor time / time), and the peak resident memory (GNU time).
// The first round's results are read back with unzip -t, 7zz t and gzip -t.
// Goals: one zip and AES zip <= 0.8 x 7zz, their peak memory <= 7zz's; gzip <= 0.5 x pigz; the
// re-runs <= 1.5 x 7zz u.
// Usage: bench_PackBench [corpus MiB, default 300] [work folder, default the temporary folder]
//                        [rounds, default 3]
// KV_PACK_RERUN_ONLY=1 runs the re-run rows only.
// KV_PACK_SOURCE names another tree to take the corpus from (default /usr). KV_BENCH_KEEP=1 keeps
// the work folder and prints the program's command line of each case, for profiling single runs.
#include "backup/task/BackupTask.h"
#include "bench/BenchTask.h"
#include "bench/RunBenchSupport.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace kvbench;

namespace {

using kvbench::ZipPassword;
// Larger files are left out: one of them would be most of a small corpus.
constexpr qint64 LargestFile = 32LL * 1024 * 1024;

enum class Packing { OneZip, OneAesZip, GzipFiles };

struct Candidate {
    QString path;
    qint64 size;
};

// The regular readable files below Root in name order (symbolic links not followed).
void listFiles(const QString &root, std::vector<Candidate> &out)
{
    const QFileInfoList entries = QDir(root).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden
                                                               | QDir::System,
                                                           QDir::Name);
    for (const QFileInfo &e : entries) {
        if (e.isSymLink())
            continue;
        if (e.isDir())
            listFiles(e.filePath(), out);
        else if (e.isFile() && e.isReadable() && e.size() > 0 && e.size() <= LargestFile)
            out.push_back({e.filePath(), e.size()});
    }
}

// About Target bytes of files of Source copied below Root with their relative paths: every n-th
// file in name order, so that the corpus spans the whole tree (the same files in every run on the
// same system). The number of files and bytes copied.
std::pair<int, qint64> copyCorpus(const QString &source, const QString &root, qint64 target)
{
    std::vector<Candidate> all;
    listFiles(source, all);
    qint64 total = 0;
    for (const Candidate &c : all)
        total += c.size;
    if (all.empty() || total == 0) {
        std::fprintf(stderr, "no files below %s\n", qPrintable(source));
        std::exit(1);
    }
    const size_t stride = size_t(std::max<qint64>(1, total / std::max<qint64>(1, target)));
    int files = 0;
    qint64 bytes = 0;
    for (size_t i = 0; i < all.size() && bytes < target; i += stride) {
        const QString to = root + all[i].path.mid(source.size());
        QDir().mkpath(QFileInfo(to).path());
        if (!QFile::copy(all[i].path, to))
            continue;  // vanished or unreadable after all
        QFile::setPermissions(to, QFile::permissions(to) | QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        ++files;
        bytes += all[i].size;
    }
    return {files, bytes};
}

class Bench
{
public:
    Bench(const QString &work, int rounds)
        : m_work(work), m_home(work + QStringLiteral("/home")), m_env(privateHome(m_home)), m_rounds(rounds)
    {
        setProgramWorkers(m_home, 0);
    }

    struct Pair {
        Measure ours, theirs;
    };

    // Every case in turn in each round; the medians of each.
    std::vector<Pair> run(const QString &src, const std::vector<Packing> &kinds)
    {
        readTree(src);
        std::vector<std::vector<Measure>> ours(kinds.size()), theirs(kinds.size());
        std::vector<bool> withPeer;
        for (Packing kind : kinds)
            withPeer.push_back(hasTool(kind == Packing::GzipFiles ? QStringLiteral("pigz") : QStringLiteral("7zz")));
        for (int round = 0; round < m_rounds; ++round) {
            for (size_t i = 0; i < kinds.size(); ++i) {
                const QString task = m_home + QStringLiteral("/bench-pack-%1.buj").arg(int(kinds[i]));
                writeTask(task, src, dest(), kinds[i]);
                removeTree(dest());
                if (round == 0 && !qEnvironmentVariableIsEmpty("KV_BENCH_KEEP"))
                    std::printf("kept for profiling: env %s %s\n",
                                qPrintable(m_env.filter(QRegularExpression(QStringLiteral("^(HOME|XDG_[A-Z_]+)="))).join(u' ')),
                                qPrintable(kelvex(task).join(u' ')));
                std::fflush(stdout);
                ours[i].push_back(measured(kelvex(task), m_env, m_work + QStringLiteral("/kelvex-output.txt")));
                require(ours[i].back(), "kelvex");
                if (round == 0)
                    checkPacked(kinds[i]);
                removeTree(dest());
                if (!withPeer[i])
                    continue;
                theirs[i].push_back(peerRun(src, kinds[i]));
            }
        }
        std::vector<Pair> pairs;
        for (size_t i = 0; i < kinds.size(); ++i)
            pairs.push_back({medianOf(ours[i]), medianOf(theirs[i])});
        return pairs;
    }

    // The one zip archive made again over its previous one beside "7zz u -tzip" over its own,
    // rounds in turn; before each round Percent % of the files (other ones each round) change.
    Pair rerun(const QString &src, int Percent)
    {
        const QString task = m_home + QStringLiteral("/bench-rerun.buj");
        const QString rerunDest = m_work + QStringLiteral("/rerun-dest");
        const QString archive = m_work + QStringLiteral("/rerun-peer.zip");
        writeTask(task, src, rerunDest, Packing::OneZip);
        removeTree(rerunDest);
        QFile::remove(archive);
        require(measured(kelvex(task), m_env, m_work + QStringLiteral("/kelvex-output.txt")), "kelvex (first archive)");
        const bool peer = hasTool(QStringLiteral("7zz"));
        const QStringList update{QStringLiteral("7zz"), QStringLiteral("u"), QStringLiteral("-bd"), QStringLiteral("-bso0"),
                                 QStringLiteral("-tzip"), archive, src};
        if (peer)
            require(measured(update), "7zz u (first archive)");
        std::vector<QString> all;
        QDirIterator it(src, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            all.push_back(it.next());
        std::sort(all.begin(), all.end());
        std::vector<Measure> ours, theirs;
        for (int round = 0; round < m_rounds; ++round) {
            // Every (100 / Percent)-th file, from another start each round: it grows by a line.
            const size_t stride = Percent > 0 ? size_t(100 / Percent) : 0;
            for (size_t i = stride ? size_t(round) % stride : all.size(); i < all.size(); i += stride) {
                QFile f(all[i]);
                if (f.open(QIODevice::Append))
                    f.write("changed for the re-run\n");
            }
            ours.push_back(measured(kelvex(task), m_env, m_work + QStringLiteral("/kelvex-output.txt")));
            require(ours.back(), "kelvex (re-run)");
            if (peer) {
                theirs.push_back(measured(update));
                require(theirs.back(), "7zz u");
            }
        }
        QDirIterator zip(rerunDest, {QStringLiteral("*.zip")}, QDir::Files, QDirIterator::Subdirectories);
        if (!zip.hasNext()) {
            std::fprintf(stderr, "no archive in %s\n", qPrintable(rerunDest));
            std::exit(1);
        }
        if (peer)
            require(measured({QStringLiteral("7zz"), QStringLiteral("t"), QStringLiteral("-bd"), zip.next()}, {},
                             QStringLiteral("/dev/null")),
                    "7zz t of the re-run's archive");
        removeTree(rerunDest);
        QFile::remove(archive);
        return {medianOf(ours), medianOf(theirs)};
    }

    static const char *peerName(Packing kind)
    {
        switch (kind) {
        case Packing::OneZip: return "7zz a -tzip";
        case Packing::OneAesZip: return "7zz a -tzip AES256";
        case Packing::GzipFiles: return "pigz -6 -r -f";
        }
        return "";
    }

private:
    QString dest() const { return m_work + QStringLiteral("/dest"); }

    QStringList kelvex(const QString &task) const
    {
        return {QStringLiteral(KV_KELVEX_PATH), QStringLiteral("-ini:") + m_home + QStringLiteral("/kv/Kelvex.ini"),
                QStringLiteral("-noupdate"), QStringLiteral("-force"), QStringLiteral("-prompt:quiet"), task};
    }

    Measure peerRun(const QString &src, Packing kind) const
    {
        const QString archive = m_work + QStringLiteral("/peer.zip");
        const QString copy = m_work + QStringLiteral("/copy");
        QFile::remove(archive);
        removeTree(copy);
        QStringList command;
        if (kind == Packing::GzipFiles) {
            require(measured({QStringLiteral("cp"), QStringLiteral("-a"), src, copy}), "cp -a (copy for pigz)");
            // -f: pigz skips the corpus's files that already end in ".gz" and ends with 1 otherwise.
            command = {QStringLiteral("pigz"), QStringLiteral("-6"), QStringLiteral("-r"), QStringLiteral("-f"), copy};
        } else {
            command = {QStringLiteral("7zz"), QStringLiteral("a"), QStringLiteral("-bd"), QStringLiteral("-bso0"), QStringLiteral("-tzip")};
            if (kind == Packing::OneAesZip)
                command << QStringLiteral("-mem=AES256") << QStringLiteral("-p") + QLatin1String(ZipPassword);
            command << archive << src;
        }
        const Measure m = measured(command);
        require(m, peerName(kind));
        QFile::remove(archive);
        removeTree(copy);
        return m;
    }

    // The program's results read back with the peers.
    void checkPacked(Packing kind) const
    {
        if (kind == Packing::GzipFiles) {
            require(measured({QStringLiteral("gzip"), QStringLiteral("-t"), QStringLiteral("-r"), dest()}), "gzip -t -r of the kelvex copies");
            return;
        }
        QDirIterator it(dest(), {QStringLiteral("*.zip")}, QDir::Files, QDirIterator::Subdirectories);
        if (!it.hasNext()) {
            std::fprintf(stderr, "no archive in %s\n", qPrintable(dest()));
            std::exit(1);
        }
        const QString zip = it.next();
        if (kind == Packing::OneZip)
            require(measured({QStringLiteral("unzip"), QStringLiteral("-tq"), zip}, {}, QStringLiteral("/dev/null")),
                    "unzip -t of the kelvex archive");
        if (!hasTool(QStringLiteral("7zz")))
            return;
        const QStringList password = kind == Packing::OneAesZip ? QStringList{QStringLiteral("-p") + QLatin1String(ZipPassword)} : QStringList{};
        require(measured(QStringList{QStringLiteral("7zz"), QStringLiteral("t"), QStringLiteral("-bd")} + password + QStringList{zip}, {},
                         QStringLiteral("/dev/null")),
                "7zz t of the kelvex archive");
    }

    static void writeTask(const QString &file, const QString &src, const QString &dest, Packing packing)
    {
        kv::BackupTask t;
        t.SetTaskDefaults();
        t.Settings.Destination = dest;
        t.Settings.DestMode = packing == Packing::GzipFiles ? kv::dmOneFolder : kv::dmOneZip;
        t.Settings.Compress = true;
        if (packing == Packing::OneAesZip)
            kvbench::encryptWithBenchPassword(t);
        kvbench::writeWithSource(t, src, file);
    }

    QString m_work, m_home;
    QStringList m_env;
    int m_rounds;
};

void printCase(const char *title, const Measure &m)
{
    std::printf("  %-20s %8.2f s, processor %8.2f s (%.1f busy), %8.1f MiB peak\n", title, m.seconds, m.cpuSeconds,
                m.seconds > 0 ? m.cpuSeconds / m.seconds : 0.0, double(m.peakKiB) / 1024.0);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const qint64 corpusMiB = argc > 1 ? std::max(1LL, std::atoll(argv[1])) : 300;
    QTemporaryDir work(argc > 2 ? QString::fromLocal8Bit(argv[2]) + QStringLiteral("/kv-packbench-XXXXXX")
                                : QDir::tempPath() + QStringLiteral("/kv-packbench-XXXXXX"));
    if (!work.isValid())
        return 1;
    work.setAutoRemove(qEnvironmentVariableIsEmpty("KV_BENCH_KEEP"));
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : Rounds;
    const QString source = qEnvironmentVariableIsEmpty("KV_PACK_SOURCE") ? QStringLiteral("/usr")
                                                                         : qEnvironmentVariable("KV_PACK_SOURCE");
    const QString src = work.path() + QStringLiteral("/src");
    const auto [files, bytes] = copyCorpus(source, src, corpusMiB << 20);
    std::printf("corpus: %d files of %s, %.1f MiB; processors: %d usable\n", files, qPrintable(source),
                double(bytes) / (1 << 20), int(QThread::idealThreadCount()));
    std::fflush(stdout);
    Bench bench(work.path(), rounds);
    // KV_PACK_RERUN_ONLY=1: only the re-run rows (for a quick look at them).
    const bool rerunOnly = !qEnvironmentVariableIsEmpty("KV_PACK_RERUN_ONLY");
    const std::vector<Packing> kinds = rerunOnly ? std::vector<Packing>{}
                                                 : std::vector<Packing>{Packing::OneZip, Packing::OneAesZip, Packing::GzipFiles};
    const auto pairs = bench.run(src, kinds);
    const QString size = QString::number(corpusMiB) + QStringLiteral("mb");
    const QString keys[] = {QStringLiteral("zip-usr-"), QStringLiteral("aes-zip-usr-"), QStringLiteral("gzip-usr-")};
    const char *titles[] = {"one zip archive", "one AES-256 zip archive", "gzip per file"};
    for (size_t i = 0; i < kinds.size(); ++i) {
        std::printf("%s (median of %d rounds)\n", titles[i], rounds);
        printCase("kelvex", pairs[i].ours);
        if (pairs[i].theirs.seconds > 0)
            printCase(Bench::peerName(kinds[i]), pairs[i].theirs);
        printRow(keys[i] + size, pairs[i].ours, QString::fromLatin1(Bench::peerName(kinds[i])), pairs[i].theirs,
                 RowUnit::SecondsAndCpu);
    }
    // The archives' peak: the larger of the plain and the AES archive, each side.
    if (!rerunOnly) {
        Measure ours = pairs[0].ours, theirs = pairs[0].theirs;
        ours.peakKiB = std::max(pairs[0].ours.peakKiB, pairs[1].ours.peakKiB);
        theirs.peakKiB = std::max(pairs[0].theirs.peakKiB, pairs[1].theirs.peakKiB);
        printRow(QStringLiteral("mem-zip-usr-") + size, ours, QStringLiteral("7zz a -tzip"), theirs, RowUnit::MiB);
    }
    // The nightly case: the archive made again over a source that is unchanged, or 5 % changed.
    for (const int percent : {0, 5}) {
        const Bench::Pair pair = bench.rerun(src, percent);
        std::printf("one zip archive made again, %d %% of the files changed (median of %d rounds)\n", percent, rounds);
        printCase("kelvex", pair.ours);
        if (pair.theirs.seconds > 0)
            printCase("7zz u -tzip", pair.theirs);
        printRow(QStringLiteral("zip-rerun%1-usr-").arg(percent) + size, pair.ours, QStringLiteral("7zz u -tzip"), pair.theirs,
                 RowUnit::SecondsAndCpu);
    }
    return 0;
}
