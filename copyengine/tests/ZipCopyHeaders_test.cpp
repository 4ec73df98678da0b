// The header fields of one-entry zip copies as an independent reader (zipinfo -v) sees them:
// AES copies with their version, method 99, the encryption flag and the 0x9901 block; names in
// code page 437 or in UTF-8.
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

constexpr int ZipCopyHeadersBuf = 4096;
const QByteArray ZipCopyHeadersPassword = "zipinfo password";

// zipinfo -v of the archive's only entry, with runs of blanks folded into one.
QString zipinfo(const QString &zip)
{
    const ToolResult r = runTool("zipinfo", {"-v", zip});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QString::fromUtf8(r.out).simplified();
}

} // namespace

TEST(ZipCopyHeaders, AesCopiesShowVersionMethodFlagAndAesBlock)
{
    if (!haveTool("zipinfo"))
        KV_SKIP_WITHOUT_PEER("zipinfo missing");
    QTemporaryDir dir;
    struct Row {
        qsizetype size;
        int mode;
        const char *aesBlock;  // AE version, "AE", strength, actual method
        bool crcZero;
    };
    const Row rows[] = {
        {19, 1, "02 00 41 45 01 08 00", true},      // small: AE-2, deflated
        {20, 2, "01 00 41 45 02 08 00", false},     // AE-1 keeps the CRC
        {0, 3, "02 00 41 45 03 00 00", true},       // empty: stored
        {70000, 3, "01 00 41 45 03 08 00", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.size);
        const QString src = dir.filePath("secret.txt"), zip = dir.filePath("secret.zip");
        QFile::remove(zip);
        QByteArray data;
        while (data.size() < row.size)
            data += "zipinfo reads what the copy engine wrote; ";
        data.truncate(row.size);
        writeFile(src, data);
        TEncryption crypt(ZipCopyHeadersPassword, row.mode, ZipCopyHeadersBuf);
        ASSERT_EQ(makeZipCopy(src, zip, {}, &crypt), 0);

        const QString info = zipinfo(zip);
        EXPECT_TRUE(info.contains("secret.txt")) << info.toStdString();
        EXPECT_TRUE(info.contains("minimum software version required to extract: 5.1")) << info.toStdString();
        EXPECT_TRUE(info.contains("compression method: unknown (99)")) << info.toStdString();
        EXPECT_TRUE(info.contains("file security status: encrypted")) << info.toStdString();
        EXPECT_TRUE(info.contains("offset of local header from start of archive: 0"));
        EXPECT_TRUE(info.contains(QStringLiteral("uncompressed size: %1 bytes").arg(row.size))) << info.toStdString();
        EXPECT_TRUE(info.contains(QStringLiteral("A subfield with ID 0x9901 (unknown) and 7 data bytes: %1.")
                                      .arg(row.aesBlock)))
            << info.toStdString();
        EXPECT_EQ(info.contains("32-bit CRC value (hex): 00000000"), row.crcZero) << info.toStdString();
    }
}

TEST(ZipCopyHeaders, NameLengthsShowOemAndUtf8Storage)
{
    if (!haveTool("zipinfo"))
        KV_SKIP_WITHOUT_PEER("zipinfo missing");
    QTemporaryDir dir;
    struct Row {
        QString name;
        int storedLength;  // bytes: one for "Ü" in code page 437, three for "€" in UTF-8
    };
    const Row rows[] = {
        {QString::fromUtf8("Übersicht.txt"), 13},
        {QString::fromUtf8("Preis in €.txt"), 16},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name.toStdString());
        const QString src = dir.filePath(row.name), zip = dir.filePath("n.zip");
        QFile::remove(zip);
        writeFile(src, "contents");
        ASSERT_EQ(makeZipCopy(src, zip, coCompress, nullptr), 0);
        const QString info = zipinfo(zip);
        EXPECT_TRUE(info.contains(QStringLiteral("length of filename: %1 characters").arg(row.storedLength)))
            << info.toStdString();
        EXPECT_TRUE(info.contains("compression method: deflated")) << info.toStdString();
        // Both tools read the name from the Unicode Path block, whichever way it is stored.
        const ToolResult list = runTool("sh", {"-c", "LC_ALL=C.UTF-8 unzip -Z1 \"$0\"", zip});
        EXPECT_EQ(QString::fromUtf8(list.out).trimmed(), row.name) << list.out.toHex().toStdString();
        if (!haveTool("7zz"))
            KV_SKIP_WITHOUT_PEER("7zz missing");
        const ToolResult seven = runTool("sh", {"-c", "LC_ALL=C.UTF-8 7zz l -slt \"$0\"", zip});
        EXPECT_TRUE(QString::fromUtf8(seven.out).contains("Path = " + row.name)) << seven.out.toStdString();
    }
}
