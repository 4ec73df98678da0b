// The AES streams' key derivation (PBKDF2-HMAC-SHA1, 1,000 rounds) per entry: ours beside
// OpenSSL's PKCS5_PBKDF2_HMAC on the same passwords and salts, in interleaved rounds, as CPU
// time of the calling thread (the machine may be shared). With 7zz installed, beside it the CPU
// of "7zz t" per entry of an AES-256 zip of one-byte files, whose cost is mostly the same
// derivation: the peer's bound.
// Usage: bench_KeyDerivation [derivations per round] [7zz entries]
#include "foundation/crypto/CryptoLib.h"
#include "foundation/crypto/Pbkdf2.h"

#include "BenchSupport.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>

namespace {

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double childrenCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Milliseconds of CPU per call of Derive over Count calls.
double perCall(int count, const std::function<bool(int)> &derive)
{
    const double start = threadCpuSeconds();
    for (int i = 0; i < count; ++i) {
        if (!derive(i))
            std::exit(1);
    }
    return (threadCpuSeconds() - start) * 1e3 / count;
}

// An AES-256 zip of Entries one-byte files made by 7zz; empty when 7zz is missing or fails.
QString makeSevenZipArchive(const QTemporaryDir &dir, int entries)
{
    if (QStandardPaths::findExecutable(QStringLiteral("7zz")).isEmpty())
        return {};
    const QString tree = dir.filePath(QStringLiteral("tree"));
    QDir().mkpath(tree);
    for (int i = 0; i < entries; ++i)
        kvbench::writeAll(tree + QStringLiteral("/f%1").arg(i), QByteArray(1, char('a' + i % 26)));
    const QString archive = dir.filePath(QStringLiteral("small.zip"));
    const int rc = QProcess::execute(QStringLiteral("7zz"), {QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mx0"),
                                                             QStringLiteral("-mem=AES256"), QStringLiteral("-pbench"),
                                                             QStringLiteral("-bso0"), QStringLiteral("-bd"), archive, tree + QStringLiteral("/.")});
    return rc == 0 ? archive : QString();
}

} // namespace

int main(int argc, char **argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 500;
    const int sevenZipEntries = argc > 2 ? std::atoi(argv[2]) : 2000;
    const kv::CryptoLib *lib = kv::LoadCryptoLib();
    if (!lib) {
        std::fprintf(stderr, "%s\n", qPrintable(kv::CryptoLibError()));
        return 1;
    }
    EVP_MD *sha1 = lib->EVP_MD_fetch(nullptr, "SHA1", nullptr);
    const QByteArray password = "benchmark password";
    std::mt19937 gen(7);
    const QByteArray salts = kvbench::randomData(qint64(count) * 16, gen);
    auto salt = [&](int i) { return reinterpret_cast<const unsigned char *>(salts.constData()) + 16 * i; };

    QTemporaryDir dir;
    const QString archive = sevenZipEntries > 0 ? makeSevenZipArchive(dir, sevenZipEntries) : QString();

    std::printf("PBKDF2-HMAC-SHA1, 1,000 rounds, CPU per entry (median of 7 interleaved rounds of %d)\n", count);
    for (int mode = 1; mode <= 3; ++mode) {
        const int saltLength = 4 * (mode + 1);
        const int length = 2 * 8 * (mode + 1) + 2;
        unsigned char out[66];
        std::vector<double> openssl, ours, sevenZip;
        for (int round = 0; round < 7; ++round) {
            openssl.push_back(perCall(count, [&](int i) {
                return lib->PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()), salt(i), saltLength, 1000,
                                              sha1, length, out) == 1;
            }));
            ours.push_back(perCall(count, [&](int i) {
                return kv::Pbkdf2HmacSha1(password.constData(), size_t(password.size()), salt(i), size_t(saltLength),
                                          1000, out, size_t(length));
            }));
            if (mode == 3 && !archive.isEmpty()) {
                const double start = childrenCpuSeconds();
                if (QProcess::execute(QStringLiteral("7zz"), {QStringLiteral("t"), QStringLiteral("-pbench"), QStringLiteral("-bso0"),
                                                              QStringLiteral("-bd"), archive}) != 0)
                    return 1;
                sevenZip.push_back((childrenCpuSeconds() - start) * 1e3 / sevenZipEntries);
            }
        }
        const double o = kvbench::median(openssl);
        const double k = kvbench::median(ours);
        std::printf("AES-%d (%2d bytes): PKCS5_PBKDF2_HMAC %.3f ms, ours %.3f ms (%.2f x)", 64 + 64 * mode, length, o, k,
                    k / o);
        if (!sevenZip.empty())
            std::printf("; 7zz t %.3f ms per entry of %d (ours %.2f x)", kvbench::median(sevenZip), sevenZipEntries,
                        k / kvbench::median(sevenZip));
        std::printf("\n");
    }
    lib->EVP_MD_free(sha1);
    return 0;
}
