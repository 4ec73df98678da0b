#include "foundation/files/FileIo.h"

#include "platform/WinErrors.h"
#include "testsupport/TestSupport.h"

#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace kv;
using namespace kvtest;

namespace {

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

TEST(FileIo, CopyRangeMovesBytesFromPositionToPositionAndStopsAtTheEnd)
{
    QTemporaryDir dir;
    const QByteArray data = randomBytes(100000, 5);
    writeFile(dir.filePath("src"), data);
    FileIo &io = defaultFileIo();
    Fd in, out;
    ASSERT_EQ(io.open(dir.filePath("src"), O_RDONLY, 0, in.fd), 0);
    ASSERT_EQ(io.open(dir.filePath("dst"), O_WRONLY | O_CREAT, 0644, out.fd), 0);
    qint64 done = 0;
    // A read through the other verb in between: both ways share the descriptors' positions.
    QByteArray head(1000, '\0');
    ASSERT_EQ(readFully(io, in.fd, head.data(), head.size(), done), 0);
    ASSERT_EQ(writeFully(io, out.fd, head.constData(), head.size()), 0);
    qint64 total = head.size();
    for (;;) {
        ASSERT_EQ(io.copyRange(in.fd, out.fd, 30000, done), 0);
        if (done == 0)
            break;
        EXPECT_LE(done, 30000);
        total += done;
    }
    EXPECT_EQ(total, data.size());
    EXPECT_EQ(readFile(dir.filePath("dst")), data);
}

TEST(FileIo, CopyRangeIntoADeviceOrFromAPipeIsNotSupported)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("src"), "some bytes");
    FileIo &io = defaultFileIo();
    Fd in, nul;
    ASSERT_EQ(io.open(dir.filePath("src"), O_RDONLY, 0, in.fd), 0);
    ASSERT_EQ(io.open(QStringLiteral("/dev/null"), O_WRONLY, 0, nul.fd), 0);
    qint64 done = 0;
    EXPECT_EQ(io.copyRange(in.fd, nul.fd, 10, done), ERROR_NOT_SUPPORTED);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    Fd readEnd{pipeFds[0]}, writeEnd{pipeFds[1]}, out;
    ASSERT_EQ(::write(writeEnd.fd, "abc", 3), 3);
    ASSERT_EQ(io.open(dir.filePath("dst"), O_WRONLY | O_CREAT, 0644, out.fd), 0);
    EXPECT_EQ(io.copyRange(readEnd.fd, out.fd, 3, done), ERROR_NOT_SUPPORTED);
}

TEST(FileIo, FaultSeamRefusesCopyRangeUnlessAllowed)
{
    QTemporaryDir dir;
    const QByteArray data = randomBytes(5000, 6);
    writeFile(dir.filePath("src"), data);
    FaultInjectingFileIo io;
    Fd in, out;
    ASSERT_EQ(io.open(dir.filePath("src"), O_RDONLY, 0, in.fd), 0);
    ASSERT_EQ(io.open(dir.filePath("dst"), O_WRONLY | O_CREAT, 0644, out.fd), 0);
    qint64 done = 0;
    EXPECT_EQ(io.copyRange(in.fd, out.fd, 5000, done), ERROR_NOT_SUPPORTED);
    io.allowCopyRange(true);
    io.limitTransfer(2000);
    io.failOn(FaultInjectingFileIo::Op::CopyRange, 3, ERROR_DISK_FULL);
    ASSERT_EQ(io.copyRange(in.fd, out.fd, 5000, done), 0);
    EXPECT_EQ(done, 2000);
    EXPECT_EQ(io.copyRange(in.fd, out.fd, 5000, done), ERROR_DISK_FULL);
    ASSERT_EQ(io.copyRange(in.fd, out.fd, 5000, done), 0);
    ASSERT_EQ(io.copyRange(in.fd, out.fd, 5000, done), 0);
    EXPECT_EQ(done, 1000);
    EXPECT_EQ(io.calls(FaultInjectingFileIo::Op::CopyRange), 5);
    EXPECT_EQ(readFile(dir.filePath("dst")), data);
}
