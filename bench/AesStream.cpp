// Throughput of the AES stream (key stream, HMAC, buffer loop) from memory to memory, so the
// figure is the cipher's, not the disk's; beside it, HMAC-SHA1 alone over the same bytes, the
// floor of any implementation of the format. Medians of five runs.
// Usage: bench_aes_stream [MiB] [buffer KiB]
#include "foundation/crypto/AesLib.h"
#include "foundation/crypto/CryptoLib.h"

#include <QBuffer>
#include <QElapsedTimer>

#include <openssl/params.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

// Swallows everything: the destination of the encrypted copy.
class NullDevice : public QIODevice {
public:
    NullDevice() { open(WriteOnly); }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 len) override { return len; }
};

} // namespace

double medianSeconds(const std::function<bool()> &run)
{
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        if (!run())
            std::exit(1);
        times.push_back(double(t.nsecsElapsed()) / 1e9);
    }
    std::sort(times.begin(), times.end());
    return times[2];
}

int main(int argc, char **argv)
{
    const qint64 mib = argc > 1 ? std::atoll(argv[1]) : 256;
    const int bufKiB = argc > 2 ? std::atoi(argv[2]) : 1024;
    QByteArray source(mib * 1024 * 1024, 'x');
    const double bytes = double(source.size());

    const kv::CryptoLib *lib = kv::LoadCryptoLib();
    if (!lib) {
        std::fprintf(stderr, "%s\n", qPrintable(kv::CryptoLibError()));
        return 1;
    }
    const double hmacOnly = medianSeconds([&] {
        EVP_MAC *mac = lib->EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        EVP_MAC_CTX *ctx = lib->EVP_MAC_CTX_new(mac);
        char digest[] = "SHA1";
        const OSSL_PARAM params[] = {OSSL_PARAM_utf8_string("digest", digest, sizeof digest - 1),
                                     OSSL_PARAM_END};
        const unsigned char key[16] = {};
        bool ok = lib->EVP_MAC_init(ctx, key, sizeof key, params);
        for (qsizetype at = 0; ok && at < source.size(); at += bufKiB * 1024)
            ok = lib->EVP_MAC_update(ctx, reinterpret_cast<const unsigned char *>(source.constData()) + at,
                                     size_t(std::min<qsizetype>(bufKiB * 1024, source.size() - at)));
        unsigned char out[20];
        size_t outLen = 0;
        ok = ok && lib->EVP_MAC_final(ctx, out, &outLen, sizeof out);
        lib->EVP_MAC_CTX_free(ctx);
        lib->EVP_MAC_free(mac);
        return ok;
    });
    std::printf("HMAC-SHA1 alone:       %.0f MB/s\n", bytes / 1e6 / hmacOnly);

    for (int mode = 1; mode <= 3; ++mode) {
        kv::TEncryption e("benchmark password", mode, bufKiB * 1024);
        const double s = medianSeconds([&] {
            QBuffer src(&source);
            src.open(QIODevice::ReadOnly);
            NullDevice dst;
            return e.EncryptStream(&src, &dst, false);
        });
        std::printf("AES-%d encrypt stream: %.0f MB/s (%.2f x HMAC alone)\n", 64 + 64 * mode,
                    bytes / 1e6 / s, hmacOnly / s);
    }
    return 0;
}
