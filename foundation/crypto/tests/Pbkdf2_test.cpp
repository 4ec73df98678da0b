/*
 * Checks the program's own PBKDF2-HMAC-SHA1 against published vectors and against OpenSSL. Two
 * helpers with the same arguments return the derived key, one from the program's function and one
 * through the loaded libcrypto, so a test only has to compare their results. The last test covers
 * the refusal of a zero round count.
 */
#include "foundation/crypto/Pbkdf2.h"

#include "foundation/crypto/CryptoLib.h"
#include "testsupport/TestSupport.h"

#include <QByteArray>
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

using namespace kv;

namespace {

QByteArray derive(const QByteArray &password, const QByteArray &salt, int iterations, int length)
{
    QByteArray out(length, '\0');
    EXPECT_TRUE(Pbkdf2HmacSha1(password.constData(), size_t(password.size()),
                               reinterpret_cast<const unsigned char *>(salt.constData()), size_t(salt.size()),
                               iterations, reinterpret_cast<unsigned char *>(out.data()), size_t(length)));
    return out;
}

// The reference side. When libcrypto cannot be loaded it records a failure and returns an empty
// array, so the caller does not go on through a null pointer.
QByteArray openSslDerive(const QByteArray &password, const QByteArray &salt, int iterations, int length)
{
    const CryptoLib *lib = LoadCryptoLib();
    EXPECT_NE(lib, nullptr);
    if (!lib)
        return {};
    EVP_MD *sha1 = lib->EVP_MD_fetch(nullptr, "SHA1", nullptr);
    QByteArray out(length, '\0');
    EXPECT_EQ(lib->PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                                     reinterpret_cast<const unsigned char *>(salt.constData()), int(salt.size()),
                                     iterations, sha1, length, reinterpret_cast<unsigned char *>(out.data())),
              1);
    // A fetched digest belongs to the caller and has to be released, unlike the static ones such
    // as EVP_sha1().
    lib->EVP_MD_free(sha1);
    return out;
}

} // namespace

// RFC 6070, without its 16,777,216-round vector (seconds of CPU on a loaded machine; the table
// below compares 1,000 rounds with OpenSSL's own derivation).
TEST(Pbkdf2, Rfc6070Vectors)
{
    struct Row {
        QByteArray password;
        QByteArray salt;
        int iterations;
        int length;
        const char *hex;
    };
    // The 25-byte row needs a second 20-byte digest of which only 5 bytes are used. The last row
    // has zero bytes inside password and salt, hence the explicit lengths: a plain literal would
    // end at the first zero.
    const Row rows[] = {
        {"password", "salt", 1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", 2, 20, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"password", "salt", 4096, 20, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {QByteArray("pass\0word", 9), QByteArray("sa\0lt", 5), 4096, 16, "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.password.toStdString() + " / " + std::to_string(row.iterations));
        EXPECT_EQ(derive(row.password, row.salt, row.iterations, row.length).toHex(), QByteArray(row.hex));
    }
}

// Keys up to, at and beyond the HMAC's block (hashed first), the salts of the three key modes and
// none, output lengths within one digest, across digests and the key modes' 34, 50 and 66 bytes.
TEST(Pbkdf2, MatchesOpenSslsDerivationOverPasswordSaltAndLengthBoundaries)
{
    // SHA-1 works on blocks of 64 bytes, so 63, 64 and 65 surround the point where HMAC starts to
    // hash the key first.
    const int passwordLengths[] = {0, 1, 19, 63, 64, 65, 128};
    const int saltLengths[] = {0, 8, 12, 16, 61};
    const int outLengths[] = {1, 20, 34, 41, 50, 66};
    const int iterationCounts[] = {1, 2, 1000};
    // Fixed start value, raised for each password and salt: every combination gets its own bytes,
    // and a failure can be repeated.
    quint32 seed = 1;
    for (int p : passwordLengths) {
        for (int s : saltLengths) {
            for (int iterations : iterationCounts) {
                const QByteArray password = kvtest::randomBytes(p, seed++);
                const QByteArray salt = kvtest::randomBytes(s, seed++);
                // Two seeds are used up per combination, so the remainder runs through 3, 5 and 1
                // and picks 41, 66 and 20 bytes in turn. The loop at the end covers the whole
                // table of lengths.
                const int length = outLengths[seed % std::size(outLengths)];
                SCOPED_TRACE(testing::Message() << "password " << p << ", salt " << s << ", rounds "
                                                << iterations << ", length " << length);
                EXPECT_EQ(derive(password, salt, iterations, length).toHex(),
                          openSslDerive(password, salt, iterations, length).toHex());
            }
        }
    }
    // Every output length with the largest key mode's salt and an ordinary password.
    for (int length : outLengths) {
        SCOPED_TRACE(length);
        EXPECT_EQ(derive("Correct-Horse 7", "0123456789abcdef", 1000, length).toHex(),
                  openSslDerive("Correct-Horse 7", "0123456789abcdef", 1000, length).toHex());
    }
}

TEST(Pbkdf2, NoRoundsIsRefusedAndLeavesTheOutputAlone)
{
    unsigned char out[20];
    // The pattern makes a write visible; a zeroed buffer would hide one that stores zeros.
    std::memset(out, 0xA5, sizeof out);
    const unsigned char salt[8] = {};
    EXPECT_FALSE(Pbkdf2HmacSha1("pw", 2, salt, sizeof salt, 0, out, sizeof out));
    for (unsigned char c : out)
        EXPECT_EQ(c, 0xA5);
}
