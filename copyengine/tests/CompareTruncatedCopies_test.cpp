// The verify run names the fault of a copy that was cut short: each kind of stored copy, cut
// inside its data and inside its header, gives its own code, never success.
#include "copyengine/CompareThreads.h"
#include "copyengine/tests/CopyTestSupport.h"

#include "foundation/crypto/AesLib.h"
#include "testsupport/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv;
using namespace kvtest;

namespace {

constexpr int CompareTruncatedCopiesBuf = 4096;
const QByteArray CompareTruncatedCopiesPassword = "truncation password";

} // namespace

TEST(CompareTruncatedCopies, EachKindGivesItsCode)
{
    QTemporaryDir dir;
    const QString ref = dir.filePath("reference.dat");
    QByteArray data;
    while (data.size() < 60000)
        data += "a copy cut short must never pass the verify run; ";
    data += randomBytes(20000, 21);
    writeFile(ref, data);
    TEncryption crypt(CompareTruncatedCopiesPassword, 3, CompareTruncatedCopiesBuf);
    struct Row {
        const char *what;
        TCopyOptions options;
        bool encrypted, compress, zip;
        int cutInData;    // cut to two thirds of the copy
        int cutInHeader;  // only the first 5 bytes left
    };
    const Row rows[] = {
        // Plain: the sizes differ before any byte is compared.
        {"plain", {}, false, false, false, 277, 277},
        // Gzip: the stored sizes no longer match the file; a header that is cut off is unreadable.
        {".gz", coCompress, false, true, false, 0x3000 | 265, 0x3000 | 4},
        // Encrypted forms: the authentication code is missing.
        {".gze", coCompress, true, true, false, 0x3000 | 267, 0x3000 | 4},
        {".enc", {}, true, false, false, 0x6000 | 267, 0x6000 | 4},
        // Zip copies: the entry's CRC does not match what was read; no local header at all: 8.
        {"deflated zip", coZipCompress | coCompress, false, false, true, 0x4000 | 260, 0x4000 | 8},
        {"stored zip", coZipCompress, false, false, true, 0x4000 | 260, 0x4000 | 8},
        {"AES zip", coZipCompress, true, false, true, 0x4000 | 267, 0x4000 | 8},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const QString copy = dir.filePath("copy");
        QFile::remove(copy);
        TEncryption *c = row.encrypted ? &crypt : nullptr;
        TWinCopyThread w(ref, copy, c, row.options, true, CompareTruncatedCopiesBuf);
        ASSERT_EQ(runWorker(w), 0) << w.SysErrorMsg().toStdString();
        const QByteArray stored = readFile(copy);
        ASSERT_GT(stored.size(), 1000);

        auto compare = [&] {
            TCompareThread t(copy, ref, c, row.compress, row.zip, true, CompareTruncatedCopiesBuf);
            return runWorker(t);
        };
        ASSERT_EQ(compare(), 0);
        writeFile(copy, stored.left(stored.size() * 2 / 3));
        EXPECT_EQ(compare(), row.cutInData);
        writeFile(copy, stored.left(5));
        EXPECT_EQ(compare(), row.cutInHeader);
        writeFile(copy, QByteArray());
        EXPECT_NE(compare(), 0) << "an empty copy";
    }
}
