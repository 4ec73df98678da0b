/*
 * Checks that a time written into a folder as an eight-byte file comes back exactly, replaces an
 * earlier one and survives a later write that fails. The times are day counts with halves or
 * quarters as fractions, which a double holds exactly, so plain equality is enough. Each test gets
 * a temporary folder of its own, and disk errors come from an injected file layer.
 */
#include "backup/task/TimeStampFile.h"

#include "backup/tests/BackupTestSupport.h"
#include "platform/WinErrors.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv;
using kvtest::readFile;
using kvtest::writeFile;

namespace {

class TimeStampFileTest : public ::testing::Test
{
protected:
    QString file() const { return m_dir.path() + QStringLiteral("/$TimeStamp.kvu"); }
    QTemporaryDir m_dir;
};

TEST_F(TimeStampFileTest, bytesMatchTheDocumentedExample)
{
    KV_REQUIRE_TOOL("od");
    const TDateTime start = 45293.5; // 2024-01-02 12:00 local
    ASSERT_EQ(WriteTimeStampFile(m_dir.path(), start), 0);
    const kvtest::ToolResult od = kvtest::runTool(QStringLiteral("od"), {QStringLiteral("-An"), QStringLiteral("-tx1"), file()});
    ASSERT_EQ(od.exitCode, 0);
    // 45293.5 is the double 0x40E61DB000000000, stored here with its lowest byte first.
    EXPECT_EQ(od.out.simplified(), QByteArrayLiteral("00 00 00 00 b0 1d e6 40"));
    EXPECT_EQ(QFileInfo(file()).size(), 8);
    // The file's own modification time is set to the stamp as well.
    EXPECT_EQ(QFileInfo(file()).lastModified(), QDateTime(QDate(2024, 1, 2), QTime(12, 0)));
    EXPECT_EQ(ReadTimeStampFile(m_dir.path()), start);
}

TEST_F(TimeStampFileTest, aNewRunReplacesTheOldStamp)
{
    ASSERT_EQ(WriteTimeStampFile(m_dir.path(), 45000.25), 0);
    ASSERT_EQ(WriteTimeStampFile(m_dir.path() + u'/', 45293.75), 0);
    EXPECT_EQ(ReadTimeStampFile(m_dir.path()), 45293.75);
}

TEST_F(TimeStampFileTest, missingOrShortFileReadsAsZero)
{
    EXPECT_EQ(ReadTimeStampFile(m_dir.path()), 0.0);
    // Seven bytes, one short of a double: a partial value must not be used.
    writeFile(file(), "1234567");
    EXPECT_EQ(ReadTimeStampFile(m_dir.path()), 0.0);
}

TEST_F(TimeStampFileTest, failedWriteKeepsTheOldStamp)
{
    // The length is passed because the data starts with zero bytes, where a plain C string would
    // end.
    writeFile(file(), QByteArray("\x00\x00\x00\x00\x00\x00\xF0\x3F", 8)); // 1.0
    FaultInjectingFileIo io;
    io.failOn(FaultInjectingFileIo::Op::Write, 1, ERROR_DISK_FULL, true);
    EXPECT_EQ(WriteTimeStampFile(m_dir.path(), 45293.5, io), int(ERROR_DISK_FULL));
    EXPECT_EQ(ReadTimeStampFile(m_dir.path()), 1.0);
    // And a good write replaces it.
    FaultInjectingFileIo fine;
    EXPECT_EQ(WriteTimeStampFile(m_dir.path(), 45293.5, fine), 0);
    EXPECT_EQ(ReadTimeStampFile(m_dir.path()), 45293.5);
}

TEST_F(TimeStampFileTest, failedWriteLeavesNoPartialFile)
{
    FaultInjectingFileIo io;
    io.failOn(FaultInjectingFileIo::Op::Write, 1, ERROR_DISK_FULL, true);
    EXPECT_EQ(WriteTimeStampFile(m_dir.path(), 45293.5, io), int(ERROR_DISK_FULL));
    EXPECT_FALSE(QFileInfo::exists(file()));
    // Hidden entries are listed too, so a temporary file left behind under another name would also
    // fail the test.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList());
}

} // namespace
