#include "copyengine/ExtFileStreams.h"

#include "foundation/files/FileUtils.h"
#include "foundation/files/FileIo.h"
#include "platform/WinErrors.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

using namespace kv;

namespace {

QByteArray patterned(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    std::mt19937 gen(52);
    for (char &c : bytes)
        c = char(gen());
    return bytes;
}

QString written(const QTemporaryDir &dir, const QByteArray &bytes)
{
    const QString name = dir.filePath(QStringLiteral("a.zip"));
    QFile f(name);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    EXPECT_EQ(f.write(bytes), bytes.size());
    return name;
}

} // namespace

// Reads of every size at every kind of position (inside the read-ahead window, across its end,
// past the end of the file, after seeks back and forth) give the file's bytes.
TEST(ZipStream, ReadsAndSeeksGiveTheFileBytes)
{
    QTemporaryDir dir;
    const QByteArray bytes = patterned(300 * 1024 + 17);
    TZipStream s(written(dir, bytes), fmOpenRead | fmShareDenyWrite);
    EXPECT_EQ(s.size(), bytes.size());
    const struct {
        qint64 seekTo;  // -1: read on from where the last read ended
        qint64 length;
    } steps[] = {
        {0, 30},          {-1, 47},          {-1, 11},       {-1, 18},        {-1, 6335},      {-1, 10},
        {65530, 30},      {-1, 200},         {-1, 40000},    {10, 5},         {65536, 65536},  {-1, 1},
        {100, 70000},     {-1, 3},           {307200, 100},  {307200 + 10, 100}, {bytes.size() - 4, 30},
        {bytes.size(), 8}, {bytes.size() + 50, 8}, {20000, 32767}, {-1, 32768}, {5, 200000},
    };
    qint64 at = 0;
    for (const auto &step : steps) {
        SCOPED_TRACE(testing::Message() << "seek " << step.seekTo << " read " << step.length);
        if (step.seekTo >= 0) {
            ASSERT_TRUE(s.seek(step.seekTo));
            at = step.seekTo;
        }
        EXPECT_EQ(s.pos(), at);
        const QByteArray got = s.read(step.length);
        const QByteArray want = at < bytes.size() ? bytes.mid(at, step.length) : QByteArray();
        EXPECT_EQ(got, want);
        at += got.size();
        EXPECT_EQ(s.pos(), at);
    }
}

// A file read through short transfers is read whole; a failing read ends the read short, and
// the reads after it find the right bytes again.
TEST(ZipStream, ShortAndFailingReads)
{
    QTemporaryDir dir;
    const QByteArray bytes = patterned(200 * 1024);
    const QString name = written(dir, bytes);
    FaultInjectingFileIo shortReads;
    shortReads.limitTransfer(1000);
    TZipStream s(name, fmOpenRead | fmShareDenyWrite, shortReads);
    ASSERT_TRUE(s.seek(777));
    EXPECT_EQ(s.read(40), bytes.mid(777, 40));
    EXPECT_EQ(s.read(150000), bytes.mid(817, 150000));

    FaultInjectingFileIo failing;
    failing.failOn(FaultInjectingFileIo::Op::Read, 2, ERROR_GEN_FAILURE, false);
    TZipStream f(name, fmOpenRead | fmShareDenyWrite, failing);
    EXPECT_EQ(f.read(30), bytes.left(30));
    EXPECT_EQ(f.read(70000).size(), 65536 - 30);  // what the window held, then the failure
    EXPECT_EQ(f.read(10), bytes.mid(65536, 10));  // the file's position found again
    ASSERT_TRUE(f.seek(100000));
    EXPECT_EQ(f.read(30), bytes.mid(100000, 30));
}

// A stream opened for writing writes through and reads back what it wrote.
TEST(ZipStream, WritableStreamsReadTheirOwnWrites)
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("w.zip"));
    const QByteArray bytes = patterned(100000);
    TZipStream s(name, fmCreate);
    s.Write(bytes.constData(), bytes.size());
    EXPECT_EQ(s.size(), bytes.size());
    s.Write(bytes.constData(), 10);
    EXPECT_EQ(s.size(), bytes.size() + 10);
    ASSERT_TRUE(s.seek(5));
    EXPECT_EQ(s.read(20), bytes.mid(5, 20));
}
