/*
 * Runs the file layer against real files in a temporary folder. The first tests cover copyRange:
 * shared descriptor positions, holes, the kinds of file it refuses and injected faults. Then come
 * the exchange of two names and replaceFileAtomically, which is driven through each of its ways by
 * making links and exchanges fail, with its calls counted. The last test covers the pinning layer,
 * which goes on reading the file first opened under a name.
 */
#include "foundation/files/FileIo.h"
#include "foundation/files/PinnedFileIo.h"

#include "platform/WinErrors.h"
#include "testsupport/TestSupport.h"

#include <QFile>
#include <QList>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace kv;
using namespace kvtest;

namespace {

// Owns one descriptor and closes it at the end of the scope, also when a failed assertion leaves
// the test early. -1 means that there is nothing to close.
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
    // One call may move fewer bytes than asked for, so only a count of 0 with result 0 marks the
    // end of the source.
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

// Holes of a sparse source stay holes in the copy, wherever they lie, and the bytes are the same.
TEST(FileIo, CopyRangeKeepsTheHolesOfASparseFile)
{
    QTemporaryDir dir;
    constexpr qint64 MiB = 1 << 20;
    const struct {
        const char *name;
        QList<qint64> dataAt; // 64 KiB of data at each offset
        qint64 size;
    } rows[] = {
        {"hole at the end", {0, 3 * MiB}, 12 * MiB},
        {"hole at the start", {9 * MiB}, 12 * MiB},
        {"data at the end", {2 * MiB, 12 * MiB - 64 * 1024}, 12 * MiB},
    };
    FileIo &io = defaultFileIo();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const QString src = dir.filePath("sparse"), dst = dir.filePath("copy");
        // Both files are opened without O_TRUNC, so what an earlier row left behind would stay in
        // them.
        QFile::remove(src);
        QFile::remove(dst);
        {
            Fd f;
            ASSERT_EQ(io.open(src, O_WRONLY | O_CREAT, 0644, f.fd), 0);
            // Sets the size without writing data. Only the chunks written below take up space; the
            // rest of the 12 MiB is holes.
            ASSERT_EQ(::ftruncate(f.fd, row.size), 0);
            for (const qint64 at : row.dataAt) {
                const QByteArray chunk = randomBytes(64 * 1024, quint32(at));
                ASSERT_EQ(::pwrite(f.fd, chunk.constData(), size_t(chunk.size()), at), chunk.size());
            }
        }
        Fd in, out;
        ASSERT_EQ(io.open(src, O_RDONLY, 0, in.fd), 0);
        ASSERT_EQ(io.open(dst, O_WRONLY | O_CREAT, 0644, out.fd), 0);
        qint64 rest = row.size;
        while (rest > 0) {
            qint64 done = 0;
            ASSERT_EQ(io.copyRange(in.fd, out.fd, std::min<qint64>(rest, 4 * MiB), done), 0);
            // A successful call must move something while bytes remain, or this loop would never
            // end. Holes count as bytes moved, since the counts have to add up to the full size.
            ASSERT_GT(done, 0);
            rest -= done;
        }
        qint64 done = 0;
        ASSERT_EQ(io.copyRange(in.fd, out.fd, 4 * MiB, done), 0);
        EXPECT_EQ(done, 0) << "the end of the source";
        EXPECT_EQ(readFile(dst), readFile(src));
        struct stat st {};
        ASSERT_EQ(::fstat(out.fd, &st), 0);
        EXPECT_EQ(st.st_size, row.size);
        // st_blocks counts units of 512 bytes. A row holds at most 128 KiB of data, so 2 MiB
        // leaves room for what the file system adds, yet stays far below the 12 MiB of a copy with
        // its holes filled.
        EXPECT_LT(qint64(st.st_blocks) * 512, 2 * MiB) << "the holes were written out";
    }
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
    // With bytes waiting in the pipe, a copy that did try to read it would find data and not
    // block.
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
    // Refused calls count too: the call above was the first, so the third is the second one after
    // the permission. The five calls give a refusal, 2000 bytes, disk full, 2000 and 1000. The
    // failed call must not move the positions, or the copy would have a gap.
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

TEST(FileIo, ExchangeSwapsTwoNamesInOneStep)
{
    QTemporaryDir dir;
    const QString a = dir.filePath("a"), b = dir.filePath("b");
    writeFile(a, "first");
    writeFile(b, "second");
    FileIo &io = defaultFileIo();
    const int rc = io.exchange(a, b);
    if (rc == ERROR_NOT_SUPPORTED)
        GTEST_SKIP() << "the scratch file system cannot exchange names";
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(readFile(a), "second");
    EXPECT_EQ(readFile(b), "first");
    EXPECT_EQ(io.exchange(a, dir.filePath("missing")), ERROR_FILE_NOT_FOUND) << "an exchange needs both names";
    EXPECT_EQ(readFile(a), "second");
}

namespace {

// The ways replaceFileAtomically can take, by what the file system lacks.
enum class Lacks { Nothing, Links, LinksAndExchange };

// One way through the replacement: what the file system lacks, whether the old file is kept, and
// how many calls of each kind are expected. Refused calls are counted as well.
struct ReplaceCase {
    Lacks lacks;
    bool keep;
    bool nameAlwaysThere; // a whole file under the target at every step
    int links, exchanges, renames;
};

// Starts each case with "old" under the target and "new" under the fresh name, and nothing yet
// under the kept name. The file layer then refuses links, or links and exchanges, as the case
// asks.
class Replacement : public ::testing::TestWithParam<ReplaceCase>
{
protected:
    void SetUp() override
    {
        target = dir.filePath("backup.zip");
        fresh = dir.filePath(".backup.kvtmp-AbCdEf.zip");
        kept = dir.filePath("backup.01.zip");
        writeFile(target, "old");
        writeFile(fresh, "new");
        if (GetParam().lacks != Lacks::Nothing)
            io.failOn(FaultInjectingFileIo::Op::Link, 1, ERROR_NOT_SUPPORTED, true);
        if (GetParam().lacks == Lacks::LinksAndExchange)
            io.failOn(FaultInjectingFileIo::Op::Exchange, 1, ERROR_NOT_SUPPORTED, true);
        // This way needs a real exchange, so it is skipped where the scratch file system has none.
        // The probe goes through the default layer and so does not add to the counted calls.
        if (GetParam().lacks == Lacks::Links && defaultFileIo().exchange(fresh, fresh) == ERROR_NOT_SUPPORTED)
            GTEST_SKIP() << "the scratch file system cannot exchange names";
    }

    // A null name asks for no copy of the old file.
    QString keepAs() const { return GetParam().keep ? kept : QString(); }

    QTemporaryDir dir;
    QString target, fresh, kept;
    FaultInjectingFileIo io;
};

TEST_P(Replacement, TargetHoldsTheOldOrTheNewFileAtEveryStep)
{
    const ReplaceCase &c = GetParam();
    // A file already under the kept name must give way to "old" when the old file is kept, and
    // must stay untouched otherwise.
    writeFile(kept, "an older security copy");
    QList<QByteArray> seen;
    // The hook looks at the target just before each rename. Without links and exchange the old
    // file has to be renamed away first, so the second look finds the name missing; that is the
    // one row where nameAlwaysThere is false.
    io.beforeRename([&] { seen << (QFile::exists(target) ? readFile(target) : QByteArray("(missing)")); });
    ASSERT_EQ(replaceFileAtomically(io, fresh, target, keepAs()), 0);
    seen << readFile(target);
    EXPECT_EQ(readFile(target), "new");
    EXPECT_FALSE(QFile::exists(fresh));
    EXPECT_EQ(readFile(kept), c.keep ? "old" : "an older security copy");
    if (c.nameAlwaysThere) {
        for (const QByteArray &content : seen)
            EXPECT_TRUE(content == "old" || content == "new") << content.constData();
    }
    EXPECT_EQ(io.calls(FaultInjectingFileIo::Op::Link), c.links);
    EXPECT_EQ(io.calls(FaultInjectingFileIo::Op::Exchange), c.exchanges);
    EXPECT_EQ(io.calls(FaultInjectingFileIo::Op::Rename), c.renames);
}

TEST_P(Replacement, FailedLastStepLeavesBothFilesWhereTheyWere)
{
    // The last rename of each way fails: the new file into the target, or the old one on.
    io.failOn(FaultInjectingFileIo::Op::Rename, GetParam().renames, ERROR_ACCESS_DENIED);
    // Whatever was done before the failing rename has to be undone. With two renames, for example,
    // the old file has already left the target and must come back, and no kept name may remain.
    EXPECT_EQ(replaceFileAtomically(io, fresh, target, keepAs()), ERROR_ACCESS_DENIED);
    EXPECT_EQ(readFile(target), "old");
    EXPECT_EQ(readFile(fresh), "new");
    EXPECT_FALSE(QFile::exists(kept));
}

TEST_P(Replacement, MissingTargetIsSimplyNamed)
{
    // With no old file there is nothing to link, exchange or keep, so one rename is enough in
    // every row, also in those that ask for a kept copy.
    ASSERT_TRUE(QFile::remove(target));
    ASSERT_EQ(replaceFileAtomically(io, fresh, target, keepAs()), 0);
    EXPECT_EQ(readFile(target), "new");
    EXPECT_FALSE(QFile::exists(kept));
    EXPECT_EQ(io.calls(FaultInjectingFileIo::Op::Rename), 1);
}

// The last three numbers are the expected links, exchanges and renames. In the fourth row link and
// exchange are each tried once and refused, and two renames do the work. In the fifth nothing is
// kept, so a single rename replaces the target and the refusals never come into play.
INSTANTIATE_TEST_SUITE_P(FileIo, Replacement,
                         ::testing::Values(ReplaceCase{Lacks::Nothing, false, true, 0, 0, 1},
                                           ReplaceCase{Lacks::Nothing, true, true, 2, 0, 1},
                                           ReplaceCase{Lacks::Links, true, true, 1, 1, 1},
                                           ReplaceCase{Lacks::LinksAndExchange, true, false, 1, 1, 2},
                                           ReplaceCase{Lacks::LinksAndExchange, false, true, 0, 0, 1}));

} // namespace

namespace {

// Reads at most 64 bytes, so longer contents would be cut. The checks are EXPECT because a fatal
// assertion cannot be used in a function that returns a value.
QByteArray readThrough(FileIo &AIo, const QString &APath)
{
    int fd = -1;
    EXPECT_EQ(AIo.open(APath, O_RDONLY, 0, fd), 0);
    QByteArray data(64, '\0');
    qint64 done = 0;
    EXPECT_EQ(readFully(AIo, fd, data.data(), data.size(), done), 0);
    AIo.close(fd);
    return data.left(done);
}

} // namespace

// A file once opened for reading through the pinning layer is the file every later open of its
// name reads, each from its own start, after a new file was renamed over the name or it was
// removed; writes, and files opened only later, pass through.
TEST(PinnedFileIo, LaterOpensReadTheFileFirstOpened)
{
    QTemporaryDir dir;
    const QString name = dir.filePath("KVZ.zip");
    writeFile(name, "listed archive");
    PinnedFileIo io;
    EXPECT_EQ(readThrough(io, name), QByteArray("listed archive"));
    writeFile(dir.filePath("new.zip"), "a newer archive");
    ASSERT_EQ(::rename(QFile::encodeName(dir.filePath("new.zip")).constData(), QFile::encodeName(name).constData()), 0);
    // Both descriptors are open before either is read. If they shared one position, the second
    // read would give " archi" and not "listed".
    int first = -1, second = -1;
    ASSERT_EQ(io.open(name, O_RDONLY, 0, first), 0);
    ASSERT_EQ(io.open(name, O_RDONLY, 0, second), 0);
    char a[6] = {}, b[6] = {};
    qint64 done = 0;
    ASSERT_EQ(readFully(io, first, a, 6, done), 0);
    ASSERT_EQ(readFully(io, second, b, 6, done), 0);
    EXPECT_EQ(QByteArray(a, 6), QByteArray("listed"));
    EXPECT_EQ(QByteArray(b, 6), QByteArray("listed"));
    io.close(first);
    io.close(second);
    ASSERT_EQ(::unlink(QFile::encodeName(name).constData()), 0);
    EXPECT_EQ(readThrough(io, name), QByteArray("listed archive"));
    // Several opens of one name keep one file, not one for each open.
    EXPECT_EQ(io.keptCount(), 1);
    // A plain opener sees what the name holds now.
    writeFile(name, "written later");
    EXPECT_EQ(readThrough(defaultFileIo(), name), QByteArray("written later"));
    EXPECT_EQ(readThrough(io, name), QByteArray("listed archive"));
}
