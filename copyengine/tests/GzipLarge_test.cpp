// Copies of 4 GiB and more: the gzip length fields that wrap at 2^32 and the zip64 records of a
// one-entry zip copy, checked with real files (sparse sources, so the disk holds little).
#include "copyengine/CompareThreads.h"
#include "copyengine/tests/CopyTestSupport.h"

#include "foundation/files/FileUtils.h"
#include "testsupport/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace kv;
using namespace kvtest;

namespace {

constexpr int Buf = 1 << 20;
// The low 32 bits of this size are 5, so a length field that wraps at 2^32 reads 5. A wrapped size
// can't be mistaken for the full 4294967301, nor for an empty file.
constexpr qint64 Over4GiB = 0x100000000LL + 5;

// resize() extends the new file without writing data, so the source reads back as zeros. False
// means that the open or the resize failed.
bool makeSparse(const QString &path, qint64 size)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.resize(size);
}

} // namespace

TEST(GzipLarge, ForeignGzipOver4GiBIsCheckedOnIsize)
{
    if (!haveTool("gzip") || !haveTool("sh"))
        KV_SKIP_WITHOUT_PEER("gzip missing");
    QTemporaryDir dir;
    const QString gz = dir.filePath("zeros.gz");
    const QString cmd = QStringLiteral("head -c %1 /dev/zero | gzip -1 > '%2'").arg(Over4GiB).arg(gz);
    // A pipeline's exit code is that of its last command, gzip. If head stopped early, only the
    // size check below would show it.
    ASSERT_EQ(runTool("sh", {"-c", cmd}, {}, 600000).exitCode, 0);
    TGzFileInfo info;
    ASSERT_TRUE(GetGzFileInfo(gz, info));
    EXPECT_EQ(info.USize, 5);  // all a foreign header can tell

    TGUnZipThread r(gz, "/dev/null", nullptr, true, Buf);
    // The target /dev/null already exists; writing there keeps the 4 GiB of output off the disk.
    r.setOverwrite(true);
    EXPECT_EQ(runWorker(r, 1200000), 0) << r.SysErrorMsg().toStdString();
}

TEST(GzipLarge, OurGzipCopyOver4GiBKeepsItsSizes)
{
    if (!haveTool("gzip"))
        KV_SKIP_WITHOUT_PEER("gzip missing");
    QTemporaryDir dir;
    const QString src = dir.filePath("big.img"), gz = dir.filePath("big.img.gz");
    ASSERT_TRUE(makeSparse(src, Over4GiB));
    TGZipThread w(src, gz, nullptr, true, Buf);
    w.setCompressionLevel(zcFastest);
    ASSERT_EQ(runWorker(w, 1200000), 0) << w.SysErrorMsg().toStdString();
    TGzFileInfo info;
    ASSERT_TRUE(GetGzFileInfo(gz, info));
    // ISIZE holds just 5 here too, so the full size has to come from elsewhere in the file.
    EXPECT_EQ(info.USize, Over4GiB);
    EXPECT_EQ(runTool("gzip", {"-t", gz}, {}, 600000).exitCode, 0);

    TGUnZipThread r(gz, "/dev/null", nullptr, true, Buf);
    r.setOverwrite(true);
    EXPECT_EQ(runWorker(r, 1200000), 0) << r.SysErrorMsg().toStdString();
}

TEST(GzipLarge, ZipCopyOver4GiBUsesZip64)
{
    if (!haveTool("7zz"))
        KV_SKIP_WITHOUT_PEER("7zz missing");
    QTemporaryDir dir;
    const QString src = dir.filePath("big.img"), zip = dir.filePath("big.zip");
    ASSERT_TRUE(makeSparse(src, Over4GiB));
    TWinCopyThread w(src, zip, nullptr, coZipCompress | coCompress, true, Buf);
    ASSERT_EQ(runWorker(w, 1200000), 0) << w.SysErrorMsg().toStdString();
    // A failed open gives an empty array, so the size check stops the test before the fixed
    // offsets are read.
    const QByteArray head = [&] {
        QFile f(zip);
        return f.open(QIODevice::ReadOnly) ? f.read(64) : QByteArray();
    }();
    ASSERT_EQ(head.size(), 64);
    // Version needed to extract: 45 means 4.5, the first with zip64.
    EXPECT_EQ(qFromLittleEndian<quint16>(head.constData() + 4), 45);
    // All ones in the 32-bit compressed size sends readers to the zip64 extra field.
    EXPECT_EQ(qFromLittleEndian<quint32>(head.constData() + 18), 0xFFFFFFFFu);
    // Extra field length: 2 bytes of id, 2 of length and two 8-byte sizes make 20.
    EXPECT_EQ(qFromLittleEndian<quint16>(head.constData() + 28), 20);
    EXPECT_EQ(runTool("7zz", {"t", zip}, {}, 600000).exitCode, 0);
    TGzFileInfo info;
    // Success is 0 here, while GetGzFileInfo returns true.
    EXPECT_EQ(GetZipFileInfo(zip, info), 0);
    EXPECT_EQ(info.USize, Over4GiB);

    TCompareThread c(zip, src, nullptr, false, true, true, Buf);
    c.setTempDir(dir.path());
    EXPECT_EQ(runWorker(c, 1200000), 0) << c.SysErrorMsg().toStdString();
}
