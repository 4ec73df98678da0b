// Time of our zip writer against the peers on the same tree in the same run: a generated corpus
// of a few thousand files (text-like, random, zeros; sizes from a few bytes to several MiB) is
// packed by TZipWrite (deflate, zlib 6) against "zip -r -6", and by TZipWrite with AES-256 against
// "7zz a -tzip -mem=AES256". Medians of the runs; the result lines are our time / the peer's
// (goal for plain zip: 1.0 or less). Every archive is checked with unzip -t or 7zz t.
// With more than one worker the files below the in-memory bound are made ahead on a pool
// (TZipEntryQueue) as the backup run does; "7zz a -tzip -mx=5" and the AES peer then also run
// with all their threads (goals: 1.0 or less against those).
// Usage: bench_ZipWriteBench [total MiB, default 300] [files, default 3000] [runs, default 3]
//                            [workers, default one per processor]
#include "bench/BenchSupport.h"
#include "copyengine/JobPool.h"
#include "copyengine/ZipEntryQueue.h"
#include "copyengine/ZipWrite.h"
#include "foundation/files/FileUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

using namespace kv;
using namespace kvbench;

namespace {

// Sizes: most files small, some large; scaled so the total is about totalBytes.
std::vector<qint64> fileSizes(int files, qint64 totalBytes, std::mt19937 &gen)
{
    std::lognormal_distribution<double> dist(8.0, 2.2);
    std::vector<double> raw(files);
    double sum = 0;
    for (double &v : raw) {
        v = std::min(dist(gen), 8.0 * 1024 * 1024);
        sum += v;
    }
    std::vector<qint64> sizes;
    for (double v : raw)
        sizes.push_back(std::max<qint64>(1, qint64(v * double(totalBytes) / sum)));
    return sizes;
}

void makeCorpus(const QString &root, int files, qint64 totalBytes)
{
    std::mt19937 gen(42);
    const auto sizes = fileSizes(files, totalBytes, gen);
    for (int i = 0; i < files; ++i) {
        const QString dir = root + QString("/d%1/s%2").arg(i % 17).arg(i % 5);
        QDir().mkpath(dir);
        QByteArray data;
        switch (i % 5) {
        case 0:
            data = randomData(sizes[size_t(i)], gen);
            break;
        case 1:
            data = QByteArray(sizes[size_t(i)], '\0');
            break;
        default:
            data = textLike(sizes[size_t(i)], gen);
        }
        if (!writeAll(dir + QString("/f%1.dat").arg(i), data)) {
            std::fprintf(stderr, "cannot write the corpus\n");
            std::exit(2);
        }
    }
}

// Adds the tree the way the backup run does: folder entries, then their files; with Queue the
// small files are made ahead and every entry is written in its order.
void addTree(TZipWrite &zip, const QString &dir, TZipEntryQueue *queue)
{
    auto writeOldest = [&] {
        int ratio = -1;
        queue->WriteOldest(zip, ratio);
    };
    QDir d(dir);
    for (const QFileInfo &fi : d.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        if (fi.isDir()) {
            while (queue && !queue->Empty())
                writeOldest();
            zip.AddDir(fi.filePath());
            addTree(zip, fi.filePath(), queue);
            continue;
        }
        TFileData data;
        (void)GetFileData(fi.filePath(), data);
        if (queue && queue->TakesAhead(data.FileSize)) {
            while (!queue->HasRoom(data.FileSize))
                writeOldest();
            queue->Submit(zip, fi.filePath(), fi.filePath(), data, true);
            continue;
        }
        while (queue && !queue->Empty())
            writeOldest();
        int ratio = -1;
        zip.AddFileFrom(fi.filePath(), fi.filePath(), data, ratio, true);
    }
    while (queue && !queue->Empty())
        writeOldest();
}

double timeOurs(const QString &root, const QString &zipName, const QByteArray &password, int workers)
{
    QFile::remove(zipName);
    QElapsedTimer t;
    t.start();
    std::unique_ptr<JobPool> pool;
    std::unique_ptr<TZipEntryQueue> queue;
    if (workers > 1) {
        pool = std::make_unique<JobPool>(workers);
        queue = std::make_unique<TZipEntryQueue>(workers, [&](TCopyThread &Job) { Job.Start(*pool); });
    }
    TZipWrite zip(zipName, root, password, 3, 0);
    addTree(zip, root, queue.get());
    zip.WriteDirectory();
    return t.elapsed() / 1000.0;
}

double timeTool(const QString &program, const QStringList &args, const QString &workDir, const QString &zipName)
{
    QFile::remove(zipName);
    QProcess p;
    p.setWorkingDirectory(workDir);
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAllStandardError().constData());
        std::exit(2);
    }
    return t.elapsed() / 1000.0;
}

bool check(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 totalMiB = argc > 1 ? std::atoll(argv[1]) : 300;
    const int files = argc > 2 ? std::atoi(argv[2]) : 3000;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
    const int workers = argc > 4 ? std::atoi(argv[4]) : int(std::max(1u, std::thread::hardware_concurrency()));

    QTemporaryDir tmp;
    const QString root = tmp.filePath("corpus");
    makeCorpus(root, files, totalMiB * 1024 * 1024);
    std::printf("corpus: %d files, %lld MiB\n", files, static_cast<long long>(totalMiB));

    const QString ours = tmp.filePath("ours.zip");
    const QString oursAes = tmp.filePath("ours-aes.zip");
    const QString theirs = tmp.filePath("zip.zip");
    const QString theirs7 = tmp.filePath("7z.zip");
    const QString theirsAes = tmp.filePath("7z-aes.zip");
    std::vector<double> tOurs, tOne, tZip, t7mx5, tOursAes, tOneAes, t7z, t7zAll;
    for (int i = 0; i < runs; ++i) {
        tOurs.push_back(timeOurs(root, ours, QByteArray(), workers));
        tOne.push_back(timeOurs(root, ours, QByteArray(), 1));
        tZip.push_back(timeTool("zip", {"-q", "-r", "-6", theirs, "."}, root, theirs));
        t7mx5.push_back(timeTool("7zz", {"a", "-bd", "-tzip", "-mx=5", theirs7, "."}, root, theirs7));
        tOursAes.push_back(timeOurs(root, oursAes, "PW", workers));
        tOneAes.push_back(timeOurs(root, oursAes, "PW", 1));
        t7z.push_back(timeTool("7zz", {"a", "-bd", "-tzip", "-mem=AES256", "-mx=5", "-mmt=1", "-pPW", theirsAes, "."},
                               root, theirsAes));
        t7zAll.push_back(timeTool("7zz", {"a", "-bd", "-tzip", "-mem=AES256", "-mx=5", "-pPW", theirsAes, "."},
                                  root, theirsAes));
    }
    // The archives of the last round were made with one worker: the parallel ones are checked.
    (void)timeOurs(root, ours, QByteArray(), workers);
    (void)timeOurs(root, oursAes, "PW", workers);
    const bool ok = check("unzip", {"-tq", ours}) && check("7zz", {"t", "-pPW", oursAes});
    const double mo = median(tOurs), m1 = median(tOne), mz = median(tZip), m5 = median(t7mx5), ma = median(tOursAes),
                 ma1 = median(tOneAes), m7 = median(t7z), m7all = median(t7zAll);
    std::printf("workers      %d\n", workers);
    std::printf("ours plain   %.2f s  %lld bytes (one worker %.2f s)\n", mo, static_cast<long long>(QFileInfo(ours).size()), m1);
    std::printf("zip -r -6    %.2f s  %lld bytes\n", mz, static_cast<long long>(QFileInfo(theirs).size()));
    std::printf("7zz -mx=5    %.2f s  %lld bytes\n", m5, static_cast<long long>(QFileInfo(theirs7).size()));
    std::printf("ours AES-256 %.2f s  %lld bytes (one worker %.2f s)\n", ma, static_cast<long long>(QFileInfo(oursAes).size()), ma1);
    std::printf("7zz AES256   %.2f s  %lld bytes (one thread), %.2f s (all threads)\n", m7,
                static_cast<long long>(QFileInfo(theirsAes).size()), m7all);
    std::printf("ratio plain ours/zip: %.2f\n", mo / mz);
    std::printf("ratio plain ours/7zz -mx=5: %.2f\n", mo / m5);
    std::printf("ratio AES ours/7zz:   %.2f (one thread), %.2f (all threads)\n", ma / m7, ma / m7all);
    std::printf("archives checked: %s\n", ok ? "yes" : "NO");
    return ok ? 0 : 1;
}
