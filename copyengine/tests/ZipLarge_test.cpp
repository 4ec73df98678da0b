// An entry larger than 4 GiB: the local zip64 block carries both sizes, the central record its
// zip64 block, and the peers read it back. Sparse source, so the disk holds almost nothing.
#include "copyengine/ZipWrite.h"

#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv;

namespace {

TEST(ZipLarge, EntryAbove4GiBRoundTripsWithZip64LocalBlock)
{
    QTemporaryDir dir;
    const QString big = dir.filePath("d/big.bin");
    ASSERT_TRUE(QDir().mkpath(dir.filePath("d")));
    ASSERT_EQ(kvtest::runTool("truncate", {"-s", "4500M", big}).exitCode, 0);
    const qint64 size = 4500LL * 1024 * 1024;
    const QString zipName = dir.filePath("big.zip");
    {
        TZipWrite zip(zipName, dir.filePath("d"), QByteArray(), 0, 0);
        int ratio = 0;
        zip.AddFile(big, ratio, true);
        const TPkHeader &h = zip.Directory()[0].Header;
        EXPECT_EQ(h.USize, size);
        EXPECT_TRUE(h.Zip64);
        EXPECT_EQ(h.PkVersion, ZipVersionZip64);
        zip.WriteDirectory();
        zip.Verify();
    }
    QFile f(zipName);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray head = f.read(30 + 7 + 20);
    auto local = TLocalFileHeader::read(head);
    ASSERT_TRUE(local);
    EXPECT_EQ(local->versionNeeded, ZipVersionZip64);
    EXPECT_EQ(local->compressedSize, Zip32Max);
    EXPECT_EQ(local->uncompressedSize, Zip32Max);
    ASSERT_EQ(local->extra.size(), 20);
    LEReader r(local->extra);
    EXPECT_EQ(r.u16(), ZipExtraZip64);
    EXPECT_EQ(r.u16(), 16);
    EXPECT_EQ(qint64(r.u64()), size);
    // The central record: fixed part, name, zip64 block, the record of the stored bytes' CRC.
    EXPECT_EQ(qint64(r.u64()), f.size() - 30 - 7 - 20 - (46 + 7 + 12 + 9) - 22);
    f.close();

    if (kvtest::haveTool("unzip")) {
        auto t = kvtest::runTool("unzip", {"-t", zipName}, {}, 600000);
        EXPECT_EQ(t.exitCode, 0) << t.out.constData() << t.err.constData();
    }
    if (kvtest::haveTool("7zz")) {
        auto t = kvtest::runTool("7zz", {"t", zipName}, {}, 600000);
        EXPECT_EQ(t.exitCode, 0) << t.out.constData();
    }
}

} // namespace
