// Throughput of the copy worker against cp(1), and of the ".enc" writer, on one large file.
// Each figure is the median of three runs; the destination is removed between runs, and the
// source is read once beforehand so every run starts from the same page cache.
// Usage: bench_CopyThroughput [source file] [buffer KiB]
//   Without a source a 1 GiB file of pseudo-random bytes is generated in a temporary folder.
#include "copyengine/ExtFileTools.h"
#include "foundation/crypto/AesLib.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

using namespace kv;

namespace {

// The encrypting side of the backup run's worker: EncryptFile alone.
class EncryptWorker : public TCopyThread
{
public:
    EncryptWorker(const QString &src, const QString &dst, TEncryption *crypt, int buf)
        : TCopyThread(src, dst, true, buf)
    {
        setEncryption(crypt);
        setErrorType(0x5000);
    }

protected:
    void Execute() override { EndCopy(EncryptFile()); }
};

double medianSeconds(const std::function<bool()> &run, const QString &dest)
{
    std::vector<double> times;
    for (int i = 0; i < 3; ++i) {
        QFile::remove(dest);
        QElapsedTimer t;
        t.start();
        if (!run()) {
            std::fprintf(stderr, "run failed\n");
            std::exit(1);
        }
        times.push_back(double(t.nsecsElapsed()) / 1e9);
    }
    QFile::remove(dest);
    std::sort(times.begin(), times.end());
    return times[1];
}

bool makeSource(const QString &path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    std::mt19937_64 rng(42);
    std::vector<quint64> block(1 << 17);  // 1 MiB
    for (qint64 done = 0; done < size; done += qint64(block.size() * 8)) {
        for (auto &v : block)
            v = rng();
        if (f.write(reinterpret_cast<const char *>(block.data()), qint64(block.size() * 8)) != qint64(block.size() * 8))
            return false;
    }
    return true;
}

void warmCache(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    QByteArray buf(1 << 20, 0);
    while (f.read(buf.data(), buf.size()) > 0) {
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTemporaryDir dir;
    QString source = args.size() > 1 ? args[1] : QString();
    const int bufSize = (args.size() > 2 ? args[2].toInt() : 1024) * 1024;
    if (source.isEmpty()) {
        source = dir.filePath(QStringLiteral("source.bin"));
        std::printf("generating 1 GiB source in %s\n", qPrintable(dir.path()));
        if (!makeSource(source, qint64(1) << 30))
            return 1;
    }
    const qint64 size = QFileInfo(source).size();
    const QString dest = dir.filePath(QStringLiteral("dest.bin"));
    warmCache(source);

    auto runWorker = [&](TCopyThread &w) {
        w.setOverwrite(true);
        w.Start();
        w.waitFor(-1);
        return w.ErrorCode() == 0;
    };
    const double tCopy = medianSeconds(
        [&] {
            TCopyThread w(source, dest, true, bufSize);
            return runWorker(w);
        },
        dest);
    const double tCp = medianSeconds(
        [&] { return QProcess::execute(QStringLiteral("cp"), {source, dest}) == 0; }, dest);
    TEncryption crypt("benchmark password", 3, bufSize);
    const double tEnc = medianSeconds(
        [&] {
            EncryptWorker w(source, dest, &crypt, bufSize);
            return runWorker(w);
        },
        dest);

    const double mb = double(size) / 1e6;
    std::printf("file %.0f MB, buffer %d KiB, medians of 3\n", mb, bufSize / 1024);
    std::printf("cp                 %8.0f MB/s\n", mb / tCp);
    std::printf("copy worker        %8.0f MB/s  (%.2f x cp)\n", mb / tCopy, tCp / tCopy);
    std::printf("encrypt (AES-256)  %8.0f MB/s  (%.2f x cp)\n", mb / tEnc, tCp / tEnc);
    return 0;
}
