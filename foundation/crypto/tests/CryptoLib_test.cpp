// libcrypto is mapped by the first encryption and not before, so a run that encrypts nothing
// never pays its memory. The file holds one test: its process starts without libcrypto however
// the binary is run.
#include "foundation/crypto/AesLib.h"
#include "foundation/crypto/CryptoLib.h"

#include <QBuffer>
#include <QFile>
#include <gtest/gtest.h>

using namespace kv;

namespace {

bool libcryptoMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    EXPECT_TRUE(maps.open(QIODevice::ReadOnly));
    return maps.readAll().contains("/libcrypto.so");
}

QByteArray run(TEncryption &e, const QByteArray &input, bool encrypting)
{
    QByteArray source = input;
    QByteArray out;
    QBuffer src(&source);
    QBuffer dst(&out);
    EXPECT_TRUE(src.open(QIODevice::ReadOnly) && dst.open(QIODevice::WriteOnly));
    EXPECT_TRUE(encrypting ? e.EncryptStream(&src, &dst, false)
                           : e.DecryptStream(&src, &dst, source.size(), false));
    return out;
}

} // namespace

TEST(CryptoLib, libcryptoIsMappedByTheFirstEncryptionOnly)
{
    ASSERT_FALSE(libcryptoMapped()) << "linked into the program instead of loaded on first use";

    // Wiping secrets, as a run without encryption does, must not load it.
    char secret[] = "password";
    SecureWipe(secret, sizeof secret);
    EXPECT_EQ(QByteArray(secret, sizeof secret), QByteArray(sizeof secret, '\0'));
    EXPECT_FALSE(libcryptoMapped());

    const QByteArray plain = QByteArray("contents of a file to back up\n").repeated(5000);
    TEncryption writer("a password", 3, 0);
    const QByteArray stream = run(writer, plain, true);
    EXPECT_TRUE(libcryptoMapped());
    EXPECT_TRUE(CryptoLibError().isEmpty()) << qPrintable(CryptoLibError());
    EXPECT_EQ(stream.size(), plain.size() + 16 + 2 + TCrypt::TrailerSize);
    EXPECT_FALSE(stream.contains("contents of a file"));

    TEncryption reader("a password", 3, 0);
    EXPECT_EQ(run(reader, stream, false), plain);
}
