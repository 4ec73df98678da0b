// Time of our ".gz" copies against gzip -6 on the same files in the same run: a generated
// mixed corpus (text-like, random, zeros), compressed file by file with TGZipThread (level
// zcDefault = zlib 6) and with one "gzip -6 -k" over all files. Medians of the runs; the result
// line is our time / gzip's time (goal: 1.0 or less). "pigz -6 -k" (when installed) runs in the
// same rounds: our large files are deflated in blocks on all processors, as pigz does (goal:
// 1.0 or less). Every copy is checked with gzip -t.
// Usage: bench_GzipBench [total MiB, default 300] [runs, default 3] [buffer KiB, default 256]
#include "bench/BenchSupport.h"
#include "copyengine/GzipFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

using namespace kv;
using namespace kvbench;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 totalMiB = argc > 1 ? std::atoll(argv[1]) : 300;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const int bufKiB = argc > 3 ? std::max(4, std::atoi(argv[3])) : 256;
    const qint64 mib = 1 << 20;

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    // Half text, a fifth random, the rest zeros, in four files.
    const qint64 total = totalMiB * mib;
    struct Part {
        const char *name;
        QByteArray data;
    };
    std::vector<Part> parts;
    std::mt19937 gen(1);
    parts.push_back({"text-a.log", textLike(total * 3 / 10, gen)});
    parts.push_back({"text-b.txt", textLike(total * 2 / 10, gen)});
    parts.push_back({"random.bin", randomData(total * 2 / 10, gen)});
    parts.push_back({"zeros.img", QByteArray(total * 3 / 10, '\0')});
    QStringList files;
    for (const Part &p : parts) {
        const QString path = dir.filePath(p.name);
        if (!writeAll(path, p.data)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        files << path;
    }
    parts.clear();
    QDir().mkpath(dir.filePath("ours"));

    const bool pigz = !QStandardPaths::findExecutable(QStringLiteral("pigz")).isEmpty();
    std::vector<double> ours, theirs, pigzTimes;
    qint64 oursBytes = 0, theirsBytes = 0;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        for (const QString &f : files) {
            const QString gz = dir.filePath("ours/" + QFileInfo(f).fileName() + ".gz");
            QFile::remove(gz);
            TGZipThread w(f, gz, nullptr, true, bufKiB * 1024);
            w.Start();
            w.waitFor(-1);
            if (w.ErrorCode() != 0) {
                std::fprintf(stderr, "our gzip failed: %x %s\n", w.ErrorCode(), qPrintable(w.SysErrorMsg()));
                return 1;
            }
        }
        ours.push_back(double(t.nsecsElapsed()) / 1e9);

        for (const QString &f : files)
            QFile::remove(f + ".gz");
        t.restart();
        QProcess gzip;
        gzip.start("gzip", QStringList{"-6", "-k"} + files);
        if (!gzip.waitForFinished(-1) || gzip.exitCode() != 0) {
            std::fprintf(stderr, "gzip failed\n");
            return 1;
        }
        theirs.push_back(double(t.nsecsElapsed()) / 1e9);

        if (pigz) {
            for (const QString &f : files)
                QFile::remove(f + ".gz");
            t.restart();
            QProcess p;
            p.start("pigz", QStringList{"-6", "-k"} + files);
            if (!p.waitForFinished(-1) || p.exitCode() != 0) {
                std::fprintf(stderr, "pigz failed\n");
                return 1;
            }
            pigzTimes.push_back(double(t.nsecsElapsed()) / 1e9);
        }
    }
    for (const QString &f : files) {
        const QString gz = dir.filePath("ours/" + QFileInfo(f).fileName() + ".gz");
        oursBytes += QFileInfo(gz).size();
        theirsBytes += QFileInfo(f + ".gz").size();
        QProcess test;
        test.start("gzip", {"-t", gz});
        if (!test.waitForFinished(-1) || test.exitCode() != 0) {
            std::fprintf(stderr, "gzip -t rejects %s\n", qPrintable(gz));
            return 1;
        }
    }
    const double a = median(ours), b = median(theirs);
    std::printf("corpus %lld MiB in %lld files, buffer %d KiB, %d runs\n", totalMiB, qint64(files.size()), bufKiB,
                runs);
    std::printf("ours : %.3f s  %.1f MiB/s  %lld bytes\n", a, double(total) / mib / a, oursBytes);
    std::printf("gzip : %.3f s  %.1f MiB/s  %lld bytes\n", b, double(total) / mib / b, theirsBytes);
    std::printf("ratio ours/gzip: %.3f\n", a / b);
    if (pigz) {
        const double c = median(pigzTimes);
        std::printf("pigz : %.3f s  %.1f MiB/s\n", c, double(total) / mib / c);
        std::printf("ratio ours/pigz: %.3f\n", a / c);
    }
    return 0;
}
