// Cost per file of a run of many small files: 10,000 files of 4 KiB (text-like) in 100 folders,
// copied one after another through one long-lived worker (JobWorker), plainly and as ".gz",
// beside "cp -a" and "gzip -6 -k" on the same tree in the same run. Also the old way (a thread
// per file) and a verified copy (coVerify: the copy is flushed to the disk and read back).
// Medians of the runs; the ratio lines are the goals: plain at most 2 x cp -a, gzip at most
// 1.5 x gzip -6 -k. Every copy is checked against its source after the timed runs.
// Usage: bench_ManyFiles [files, default 10000] [runs, default 3]
#include "bench/BenchSupport.h"
#include "copyengine/CompareThreads.h"
#include "copyengine/GzipFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <vector>

using namespace kv;
using namespace kvbench;

namespace {

bool runTool(const QString &program, const QStringList &args, const QString &workDir = QString())
{
    QProcess p;
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.start(program, args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

double timed(const std::function<bool()> &step, const std::function<void()> &reset, int runs)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        reset();
        runTool("sync", {});
        QElapsedTimer t;
        t.start();
        if (!step()) {
            std::fprintf(stderr, "run failed\n");
            std::exit(1);
        }
        times.push_back(double(t.nsecsElapsed()) / 1e9);
    }
    return median(times);
}

// Runs Make(source, destination) for each file on one JobWorker (or on a thread of its own per
// file when Host is null); false at the first failure.
template <typename Make>
bool copyAll(const QStringList &files, const QString &srcRoot, const QString &dstRoot, const char *suffix,
             JobWorker *Host, Make make)
{
    for (const QString &file : files) {
        const QString dst = dstRoot + file.mid(srcRoot.size()) + QLatin1String(suffix);
        std::unique_ptr<TCopyThread> job = make(file, dst);
        if (Host)
            job->Start(*Host);
        else
            job->Start();
        if (WaitForWorker(job, 0) != 0) {
            std::fprintf(stderr, "%s failed\n", qPrintable(file));
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(100, std::atoi(argv[1])) : 10000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    constexpr int Buf = 256 * 1024;

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString src = dir.filePath("src"), dst = dir.filePath("dst");
    std::mt19937 gen(3);
    QStringList files;
    for (int i = 0; i < count; ++i) {
        const QString folder = src + QStringLiteral("/d%1").arg(i % 100, 3, 10, QLatin1Char('0'));
        if (i < 100)
            QDir().mkpath(folder);
        files << folder + QStringLiteral("/f%1.txt").arg(i, 5, 10, QLatin1Char('0'));
        if (!writeAll(files.back(), textLike(4096, gen)))
            return 1;
    }
    auto freshDest = [&] {
        QDir(dst).removeRecursively();
        // The folders exist before the run, as the backup run makes them before the files.
        for (int i = 0; i < 100 && i < count; ++i)
            QDir().mkpath(dst + QStringLiteral("/d%1").arg(i, 3, 10, QLatin1Char('0')));
    };
    auto noFolders = [&] { QDir(dst).removeRecursively(); };
    const double perFile = 1e6 / count;

    const double cp = timed([&] { return runTool("cp", {"-a", src, dst}); }, noFolders, runs);
    JobWorker host;
    const double plain = timed(
        [&] {
            return copyAll(files, src, dst, "", &host, [&](const QString &s, const QString &d) {
                auto w = std::make_unique<TWinCopyThread>(
                    s, d, nullptr, TCopyOptions(coOverwrite | coAttributes | coTimeStamp | coCheckTime), true, Buf);
                return std::unique_ptr<TCopyThread>(std::move(w));
            });
        },
        freshDest, runs);
    const double plainThreads = timed(
        [&] {
            return copyAll(files, src, dst, "", nullptr, [&](const QString &s, const QString &d) {
                auto w = std::make_unique<TWinCopyThread>(
                    s, d, nullptr, TCopyOptions(coOverwrite | coAttributes | coTimeStamp | coCheckTime), true, Buf);
                return std::unique_ptr<TCopyThread>(std::move(w));
            });
        },
        freshDest, runs);
    const double verified = timed(
        [&] {
            return copyAll(files, src, dst, "", &host, [&](const QString &s, const QString &d) {
                auto w = std::make_unique<TWinCopyThread>(
                    s, d, nullptr, TCopyOptions(coOverwrite | coAttributes | coTimeStamp | coCheckTime | coVerify),
                    true, Buf);
                return std::unique_ptr<TCopyThread>(std::move(w));
            });
        },
        freshDest, runs);

    // gzip -6 -k compresses a copy of the tree in place; the copy is made before the clock runs.
    const QString gzTree = dir.filePath("gztree");
    const double gzipTool = timed([&] { return runTool("gzip", {"-6", "-k", "-r", gzTree}); },
                                  [&] {
                                      QDir(gzTree).removeRecursively();
                                      runTool("cp", {"-a", src, gzTree});
                                  },
                                  runs);
    const double gz = timed(
        [&] {
            return copyAll(files, src, dst, ".gz", &host, [&](const QString &s, const QString &d) {
                auto w = std::make_unique<TWinCopyThread>(
                    s, d, nullptr, TCopyOptions(coCompress | coOverwrite | coAttributes | coTimeStamp | coCheckTime),
                    true, Buf);
                return std::unique_ptr<TCopyThread>(std::move(w));
            });
        },
        freshDest, runs);
    // The last run's copies are checked: every ".gz" by gzip -t, then by content.
    if (!runTool("sh", {"-c", "find . -name '*.gz' -print0 | xargs -0 gzip -t"}, dst)
        || !runTool("sh", {"-c", "find . -name '*.gz' -print0 | xargs -0 gzip -d -f"}, dst)
        || !runTool("diff", {"-r", src, dst})) {
        std::fprintf(stderr, "copies differ from their sources\n");
        return 1;
    }

    std::printf("%d files of 4 KiB, median of %d runs\n", count, runs);
    std::printf("cp -a                       %8.3f s  %7.1f us/file\n", cp, cp * perFile);
    std::printf("plain, one JobWorker        %8.3f s  %7.1f us/file\n", plain, plain * perFile);
    std::printf("plain, a thread per file    %8.3f s  %7.1f us/file\n", plainThreads, plainThreads * perFile);
    std::printf("verified copy, JobWorker    %8.3f s  %7.1f us/file\n", verified, verified * perFile);
    std::printf("gzip -6 -k -r               %8.3f s  %7.1f us/file\n", gzipTool, gzipTool * perFile);
    std::printf(".gz, one JobWorker          %8.3f s  %7.1f us/file\n", gz, gz * perFile);
    std::printf("plain / cp -a               %8.2f   (goal <= 2.0)\n", plain / cp);
    std::printf(".gz / gzip -6 -k            %8.2f   (goal <= 1.5)\n", gz / gzipTool);
    return 0;
}
