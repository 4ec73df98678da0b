/*
 * Checks how GetFileData fills a TFileData for a missing file, a file, a folder and a link, and
 * how Clear puts such a record back to its defaults. The entries are made in a temporary folder
 * for each test, and one record is reused across calls, so values left from an earlier call would
 * show.
 */
#include "foundation/files/ExtFileUtils.h"

#include "foundation/files/FileUtils.h"
#include "testsupport/TestSupport.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv;
using kvtest::writeFile;

namespace {

TEST(ExtFileUtils, GetFileDataOfMissingFileKeepsTheNamePart)
{
    QTemporaryDir dir;
    TFileData data;
    // Stale values go in first: a failed call has to reset them, while the name part still comes
    // from the path asked for.
    data.FullPath = "kept?";
    data.FileSize = 99;
    EXPECT_FALSE(GetFileData(dir.path() + "/sub/missing.txt", data));
    EXPECT_EQ(data.FileName, "missing.txt");
    EXPECT_EQ(data.FullPath, QString());
    EXPECT_EQ(data.FileSize, 0);
    EXPECT_EQ(data.FileAttr, 0x20u);
    EXPECT_FALSE(data.TimeStamps.Valid);
}

TEST(ExtFileUtils, GetFileDataOfFilesFoldersAndLinks)
{
    QTemporaryDir dir;
    const QString file = dir.path() + "/data.bin";
    writeFile(file, QByteArray(1234, 'x'));
    TFileData data;
    ASSERT_TRUE(GetFileData(file, data));
    EXPECT_EQ(data.FileName, "data.bin");
    EXPECT_EQ(data.FileSize, 1234);
    EXPECT_TRUE(data.TimeStamps.Valid);
    EXPECT_EQ(data.TimeStamps.LastWriteTime, GetFileLastWriteTime(file));
    EXPECT_EQ(data.FileAttr & FILE_ATTRIBUTE_DIRECTORY, 0u);

    ASSERT_TRUE(GetFileData(dir.path() + "/", data));
    EXPECT_NE(data.FileAttr & FILE_ATTRIBUTE_DIRECTORY, 0u);

    // A link reports what a copy of it reads: its target's size, with the reparse bit.
    ASSERT_TRUE(QFile::link(file, dir.path() + "/link"));
    ASSERT_TRUE(GetFileData(dir.path() + "/link", data));
    EXPECT_EQ(data.FileName, "link");
    EXPECT_EQ(data.FileSize, 1234);
    EXPECT_NE(data.FileAttr & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
}

TEST(ExtFileUtils, ClearReleasesTheStream)
{
    TFileData data;
    auto stream = std::make_shared<QBuffer>();
    // The weak pointer does not keep the stream alive. The move below leaves the record with the
    // only strong reference, so an expired pointer shows that Clear dropped it.
    std::weak_ptr<QIODevice> watch = stream;
    data.StreamData.FileStream = std::move(stream);
    data.StreamData.BufferSize = 4096;
    data.FileName = "n";
    data.FileAttr = 1;
    data.TimeStamps.Valid = true;
    data.Clear();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(data.StreamData.BufferSize, 0u);
    EXPECT_EQ(data.FileName, QString());
    EXPECT_EQ(data.FileAttr, 0x20u);
    EXPECT_FALSE(data.TimeStamps.Valid);
}

} // namespace
