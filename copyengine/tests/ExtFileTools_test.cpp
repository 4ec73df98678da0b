/*
 * Runs the copy workers on real files in temporary folders and checks the result code, the target,
 * the leftovers and the progress reports. Most tests use TestCopyThread, which opens protected
 * steps of TCopyThread, often with a file layer that injects faults, short transfers or a hang.
 * Codes are the base 0x1000 joined with a failure number, or with 0x80 after a cancel. Reports
 * arrive on the worker's thread, so Recorder guards its list with a mutex. The last tests hand
 * workers as jobs to a JobWorker thread and cancel them through a shared TRunControl.
 */
#include "copyengine/ExtFileTools.h"
#include "copyengine/ZLibEx.h"
#include "copyengine/tests/CopyTestSupport.h"

#include "foundation/files/FileUtils.h"
#include "foundation/system/WinApiUtils.h"
#include "platform/WinErrors.h"
#include "testsupport/TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kv;
using namespace kvtest;

namespace {

constexpr int ExtFileToolsBuf = 4096;

// One progress report. A file copy first announces its size as a negative count with speedLimit
// false; the later counts are running totals, with speedLimit true.
struct Report {
    TFileAction action;
    qint64 count;
    bool speedLimit;
};

// Collects the reports a worker delivers (they arrive on the worker thread).
struct Recorder {
    std::mutex mutex;
    std::vector<Report> reports;
    // The returned handler holds a pointer to this Recorder, which therefore has to outlive the
    // worker. The tests declare it ahead of the worker, so it is destroyed later.
    TFileProgressEvent handler()
    {
        return [this](TFileAction a, qint64 c, bool s) {
            std::lock_guard lock(mutex);
            reports.push_back({a, c, s});
        };
    }
    // Returns a copy made under the lock, which can be read while the worker goes on reporting.
    std::vector<Report> snapshot()
    {
        std::lock_guard lock(mutex);
        return reports;
    }
};

// The plain copy worker, with the protected steps opened up for the tests.
class TestCopyThread : public TCopyThread
{
public:
    using TCopyThread::TCopyThread;
    // Chooses the steps that Execute runs. The Corrupt modes damage the copy between writing and
    // verifying, VerifyMissing and Compare run a single step on otherName, and Ratio feeds in the
    // totals ratioU and ratioC without copying.
    enum class Mode { Copy, CopyVerify, CopyCorruptVerify, ShellCorruptVerify, VerifyMissing, Compare, Ratio };
    Mode mode = Mode::Copy;
    QString otherName;
    qint64 ratioU = 0, ratioC = 0;

protected:
    void Execute() override
    {
        switch (mode) {
        case Mode::Copy: TCopyThread::Execute(); return;
        case Mode::CopyVerify:
        case Mode::CopyCorruptVerify:
        case Mode::ShellCorruptVerify: {
            // Set before the copy step, because the verification needs the CRC gathered while
            // copying. It also makes the copy read its data instead of leaving the work to the
            // kernel.
            FVerify = true;
            int code = mode == Mode::ShellCorruptVerify ? ShellCopyFile() : CopyFile();
            // A copy that failed is not damaged further. The damage goes to destDataName(), where
            // the data lie until EndCopy gives them the final name.
            if (!code && mode != Mode::CopyVerify) {
                // Damage the copy after it was written, as a failing disk would.
                QFile f(destDataName());
                if (f.open(QIODevice::ReadWrite)) {
                    f.seek(f.size() / 2);
                    f.write("\xFF\x00\xFF", 3);
                }
            }
            // A copy that ended with a warning is verified as well, since its data are good. The
            // mask picks out the category: 527 = 0x20F gives 0x200 and goes on, while 263 = 0x107
            // gives 0x100 and keeps its code.
            if (!code || (code & 0x0F00) == 0x200)
                code = VerifyFile();
            EndCopy(code);
            return;
        }
        case Mode::VerifyMissing: EndCopy(OpenVerifyStream(otherName)); return;
        case Mode::Compare: {
            ReadFileDevice a(SourceName), b(otherName);
            EndCopy(CompareStreams(&a, &b, false));
            return;
        }
        case Mode::Ratio:
            // Compression is switched on and the totals are set by hand, so Ratio() has to come
            // from these numbers; no copy step runs.
            FCompress = true;
            UTotal = ratioU;
            CTotal = ratioC;
            EndCopy(0);
            return;
        }
    }
};

} // namespace

TEST(CopyThread, CopiesDataTimeAndReportsPerBuffer)
{
    QTemporaryDir dir;
    // The sizes lie on both sides of a buffer boundary, where a loop over buffers is most easily
    // wrong by one.
    const qint64 sizes[] = {0, 1, ExtFileToolsBuf - 1, ExtFileToolsBuf, ExtFileToolsBuf + 1, 3 * ExtFileToolsBuf + 7};
    for (qint64 size : sizes) {
        SCOPED_TRACE(size);
        const QString src = dir.filePath(QStringLiteral("src%1").arg(size));
        const QString dst = dir.filePath(QStringLiteral("out/dst%1").arg(size));
        // The copies go into a folder of their own, so that the check for leftovers looks at
        // nothing else.
        QDir().mkpath(dir.filePath(QStringLiteral("out")));
        const QByteArray data = randomBytes(size, quint32(size) + 3);
        writeFile(src, data);
        FILETIME old = FileTimeFromUnix(1500000000, 0);
        ASSERT_EQ(SetFileLastWriteTime(src, old, false), 0);

        Recorder rec;
        TestCopyThread w(src, dst, true, ExtFileToolsBuf);
        w.setOnProgress(rec.handler());
        EXPECT_EQ(runWorker(w), 0);
        EXPECT_EQ(w.Ratio(), 1000);
        EXPECT_EQ(readFile(dst), data);
        EXPECT_EQ(GetFileLastWriteTime(dst), old);
        EXPECT_TRUE(leftovers(dir.filePath(QStringLiteral("out"))).isEmpty());

        const auto reports = rec.snapshot();
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.front().action, acCopy);
        EXPECT_EQ(reports.front().count, -size);
        EXPECT_FALSE(reports.front().speedLimit);
        // An empty file still gives one buffer report, with count 0. Otherwise the number is
        // rounded up: 4097 bytes make (4097 + 4095) / 4096 = 2 buffers and so 3 reports with the
        // announcement.
        const qint64 buffers = size == 0 ? 1 : (size + ExtFileToolsBuf - 1) / ExtFileToolsBuf;
        EXPECT_EQ(qint64(reports.size()), 1 + buffers);
        EXPECT_EQ(reports.back().count, size);
        EXPECT_TRUE(reports.back().speedLimit);
    }
}

// Overwrite is off, so the worker must refuse with 257 and keep what is there. The second half
// uses a link to a missing name, where a check that follows links would find nothing and go on to
// create the file behind it.
TEST(CopyThread, ExistingDestinationWithoutOverwriteIsRefusedAndKept)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("a"), dst = dir.filePath("b");
    writeFile(src, "new");
    writeFile(dst, "old");
    TestCopyThread w(src, dst, true, ExtFileToolsBuf);
    EXPECT_EQ(runWorker(w), 0x1000 | 257);
    EXPECT_TRUE(w.SysErrorMsg().endsWith(QStringLiteral("File exists (EEXIST)"))) << w.SysErrorMsg().toStdString();
    EXPECT_EQ(readFile(dst), "old");
    EXPECT_TRUE(leftovers(dir.path()).isEmpty());

    // A link counts as there, also one that leads nowhere: nothing is written through it.
    const QString link = dir.filePath("link");
    ASSERT_TRUE(QFile::link(dir.filePath("nowhere"), link));
    TestCopyThread linked(src, link, true, ExtFileToolsBuf);
    EXPECT_EQ(runWorker(linked), 0x1000 | 257);
    EXPECT_TRUE(linked.SysErrorMsg().endsWith(QStringLiteral("File exists (EEXIST)")))
        << linked.SysErrorMsg().toStdString();
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("nowhere")));
    EXPECT_TRUE(leftovers(dir.path()).isEmpty());
}

// A pipe without a writer, a socket or a device is refused at once: the open never waits.
TEST(ReadFileDevice, OpensRegularFilesOnlyAndNeverWaits)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath("pipe");
    // Opening a pipe for reading normally blocks until someone opens it for writing, and nobody
    // does so here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    writeFile(dir.filePath("file"), "data");
    ASSERT_TRUE(QFile::link(fifo, dir.filePath("pipe-link")));
    // Turns the outcome of the constructor into a number: 0 when the device opened, else the
    // ErrorCode of the exception.
    const auto openCode = [](const QString &name) {
        try {
            ReadFileDevice device(name);
            return 0;
        } catch (const EExtFileStreamError &e) {
            return e.ErrorCode;
        }
    };
    for (const QString &name : {fifo, dir.filePath("pipe-link"), QStringLiteral("/dev/null")}) {
        SCOPED_TRACE(name.toStdString());
        // The open runs on a thread of its own, so that a hang shows up as a time-out after 20
        // seconds instead of stopping the whole test program.
        auto opened = std::async(std::launch::async, openCode, name);
        if (opened.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Let the blocked open go on, so that the test ends.
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            // Opening the write end releases a reader that blocks in its open. With O_NONBLOCK
            // that fails at once if no reader is there, hence the check of fd before the close.
            // The future is waited for first, with the write end still open; one from std::async
            // would block in its destructor anyway.
            ADD_FAILURE() << "the open waited for a writer";
            (void)opened.get();
            if (fd >= 0)
                ::close(fd);
            continue;
        }
        EXPECT_EQ(opened.get(), ERROR_NOT_SUPPORTED);
    }
    ReadFileDevice file(dir.filePath("file"));
    char buf[8] = {};
    // Eight bytes are asked for and the file has four, so the read must return what there is.
    EXPECT_EQ(file.read(buf, sizeof buf), 4);
    EXPECT_EQ(QByteArray(buf, 4), "data");
}

// Copying through a link must give a regular file with the data and time of what the link leads
// to, so both names are expected to give the same copy. The archive bit is taken off the real file
// beforehand; FILE_ATTRIBUTE_NORMAL on the copy shows that this state was carried over.
TEST(CopyThread, LinkedSourceGivesItsTargetsDataTimeAndArchiveBit)
{
    QTemporaryDir dir;
    const QString real = dir.filePath("real"), link = dir.filePath("link");
    writeFile(real, "behind the link");
    const FILETIME old = FileTimeFromUnix(1400000000, 0);
    ASSERT_EQ(SetFileLastWriteTime(real, old, false), 0);
    ASSERT_EQ(ChangeFileAttr(real, FILE_ATTRIBUTE_ARCHIVE, true, false), 0);
    ASSERT_TRUE(QFile::link(real, link));
    for (const QString &name : {link, real}) {
        SCOPED_TRACE(name.toStdString());
        const QString dst = dir.filePath("out/copy");
        QDir().mkpath(dir.filePath("out"));
        // The second pass copies to the same name with Overwrite off, so the first copy has to go.
        QFile::remove(dst);
        TestCopyThread w(name, dst, true, ExtFileToolsBuf);
        EXPECT_EQ(runWorker(w), 0) << w.SysErrorMsg().toStdString();
        EXPECT_FALSE(QFileInfo(dst).isSymLink());
        EXPECT_EQ(readFile(dst), "behind the link");
        EXPECT_EQ(GetFileLastWriteTime(dst), old);
        EXPECT_EQ(FileGetAttr(dst, false), qint32(FILE_ATTRIBUTE_NORMAL));
    }
}

// A worker can be handed the attributes its owner read when listing the folder. The test makes the
// two sources disagree: the listing has the archive bit, and the file no longer has it. A copy
// with the bit shows that the listing was used, and a copy without it shows that the file was
// read.
TEST(CopyThread, ListedArchiveBitIsTakenOnlyForTheFileAsItWasListed)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("src");
    writeFile(src, "listed");
    TFileInfo info;
    ASSERT_TRUE(GetFileInfo(src, info, false));
    ASSERT_TRUE(info.Attr.Has(FILE_ATTRIBUTE_ARCHIVE));
    // Cleared after the listing read it: content, time and inode stay, so the listing still
    // describes the file and its reading stands.
    ASSERT_EQ(ChangeFileAttr(src, FILE_ATTRIBUTE_ARCHIVE, true, false), 0);
    // Copies src to a new name and returns whether the copy has the archive bit. A null listed
    // leaves the worker without a listing.
    const auto copyArchive = [&](const QString &name, const TFileAttr *listed) {
        const QString dst = dir.filePath(name);
        TestCopyThread w(src, dst, true, ExtFileToolsBuf);
        if (listed)
            w.setListedSourceAttr(*listed);
        EXPECT_EQ(runWorker(w), 0) << w.SysErrorMsg().toStdString();
        return bool(FileGetAttr(dst, false) & FILE_ATTRIBUTE_ARCHIVE);
    };
    EXPECT_TRUE(copyArchive("listed", &info.Attr));
    EXPECT_FALSE(copyArchive("read", nullptr));
    // Changed since the listing: the worker reads the marker itself.
    writeFile(src, "changed since");
    ASSERT_EQ(ChangeFileAttr(src, FILE_ATTRIBUTE_ARCHIVE, true, false), 0);
    EXPECT_FALSE(copyArchive("stale", &info.Attr));
    // A listing that never read the bit has nothing to give.
    TFileInfo unread;
    ASSERT_TRUE(GetFileInfo(src, unread, false));
    ASSERT_TRUE(unread.Attr.ArchiveUnread());
    EXPECT_FALSE(copyArchive("unread", &unread.Attr));
}

TEST(CopyThread, ADestinationTheOwnerFoundMissingIsWrittenWholeEvenIfItAppeared)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("src");
    writeFile(src, "the copy");
    // In the second pass a file stands at the destination although setTargetMissing(true) says
    // there is none. The old text is longer than the new one, so bytes written over it in place
    // would leave its tail behind.
    for (const bool appeared : {false, true}) {
        SCOPED_TRACE(appeared);
        const QString dst = dir.filePath(appeared ? "appeared" : "new");
        if (appeared)
            writeFile(dst, "put there after the owner read the folder");
        TestCopyThread w(src, dst, true, ExtFileToolsBuf);
        w.setOverwrite(true);
        w.setTargetMissing(true);
        EXPECT_EQ(runWorker(w), 0) << w.SysErrorMsg().toStdString();
        EXPECT_EQ(readFile(dst), "the copy");
        // Hidden files are counted too, to show that no temporary file stays. There are src and
        // new after the first pass, and src, new and appeared after the second.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), appeared ? 3 : 2);
    }
}

// The folder is looked at when TempDir() is called and not when it is set. While later is missing
// the answer is GetTempDir(); once it exists, the same setting gives its path with a slash at the
// end. An empty name goes back to the default.
TEST(CopyThread, TemporaryFolderIsLookedAtWhenAsked)
{
    QTemporaryDir dir;
    const QString later = dir.filePath("later");
    TestCopyThread w(dir.filePath("src"), dir.filePath("dst"), true, ExtFileToolsBuf);
    EXPECT_EQ(w.TempDir(), GetTempDir());
    w.setTempDir(later);
    EXPECT_EQ(w.TempDir(), GetTempDir());
    ASSERT_TRUE(QDir().mkpath(later));
    EXPECT_EQ(w.TempDir(), later + QLatin1Char('/'));
    w.setTempDir(QString());
    EXPECT_EQ(w.TempDir(), GetTempDir());
}

TEST(CopyThread, DestinationCreatedDuringTheCopyIsKeptWithoutOverwrite)
{
    // Another program creates the target after the stream checked for it, just before the rename.
    QTemporaryDir dir;
    const QString dst = dir.filePath("b");
    FaultInjectingFileIo io;
    // The hook runs between the stream's own check and its rename, a gap that a check made
    // beforehand cannot cover. Commit has to notice the file at the rename itself and answer
    // ERROR_FILE_EXISTS.
    io.beforeRename([&] { writeFile(dst, "theirs"); });
    TWriteFileStream out(dst, false, FILE_FLAG_SEQUENTIAL_SCAN, 0, io);
    out.Write("ours", 4);
    EXPECT_EQ(out.Commit(), ERROR_FILE_EXISTS);
    // Discard gives up the unfinished file, after which no leftover may remain.
    out.Discard();
    EXPECT_EQ(readFile(dst), "theirs");
    EXPECT_TRUE(leftovers(dir.path()).isEmpty());
}

// On Linux a read-only file cannot be opened for writing by an ordinary user, but another file can
// be renamed over it. The new file must not take over the attribute from the old one.
TEST(CopyThread, OverwriteReplacesReadOnlyDestination)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("a"), dst = dir.filePath("b");
    writeFile(src, "new contents");
    writeFile(dst, "old");
    ASSERT_EQ(FileSetAttr(dst, FILE_ATTRIBUTE_READONLY, false), 0);
    TestCopyThread w(src, dst, true, ExtFileToolsBuf);
    w.setOverwrite(true);
    EXPECT_EQ(runWorker(w), 0);
    EXPECT_EQ(readFile(dst), "new contents");
    EXPECT_EQ(FileGetAttr(dst, false) & FILE_ATTRIBUTE_READONLY, 0);
}

TEST(CopyThread, FaultsGiveTheirCodesAndOnlyWarningsReplaceTheOldTarget)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("src"), dst = dir.filePath("dst");
    const QByteArray data = randomBytes(5 * ExtFileToolsBuf);
    writeFile(src, data);
    // The nth call of one operation fails with error, and expected is the code without its base.
    // The first open is the source's and the second the temporary file's, which is why the same
    // ERROR_ACCESS_DENIED gives 258 in one row and 257 in the next.
    struct Row {
        const char *name;
        FaultInjectingFileIo::Op op;
        int nth;
        int error;
        int expected;
    } rows[] = {
        {"disk full", FaultInjectingFileIo::Op::Write, 2, ERROR_DISK_FULL, 263},
        {"write error", FaultInjectingFileIo::Op::Write, 1, ERROR_IO_DEVICE, 261},
        {"read error", FaultInjectingFileIo::Op::Read, 2, ERROR_IO_DEVICE, 260},
        {"source unopenable", FaultInjectingFileIo::Op::Open, 1, ERROR_ACCESS_DENIED, 258},
        {"temp uncreatable", FaultInjectingFileIo::Op::Open, 2, ERROR_ACCESS_DENIED, 257},
        {"rename refused", FaultInjectingFileIo::Op::Rename, 1, ERROR_ACCESS_DENIED, 291},
        // A warning: the times go onto the open temporary file, whose data stay good.
        {"times refused", FaultInjectingFileIo::Op::SetTimes, 1, ERROR_ACCESS_DENIED, 527},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        writeFile(dst, "old target");
        FaultInjectingFileIo io;
        io.failOn(row.op, row.nth, row.error);
        TestCopyThread w(src, dst, true, ExtFileToolsBuf);
        w.setOverwrite(true);
        w.setFileIo(io);
        EXPECT_EQ(runWorker(w), 0x1000 | row.expected);
        EXPECT_FALSE(w.SysErrorMsg().isEmpty());
        // 527 is the row that falls into the warning category. For it the new data must be in
        // place, for the others the old target.
        const bool warning = (row.expected & FileErrorCategoryMask) == feWarning;
        EXPECT_EQ(readFile(dst), warning ? data : QByteArray("old target"));
        EXPECT_TRUE(leftovers(dir.path()).isEmpty());
    }
}

TEST(CopyThread, DeviceFullGivesDiskFull)
{
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        KV_SKIP_WITHOUT_PEER("no /dev/full");
    QTemporaryDir dir;
    const QString src = dir.filePath("src");
    writeFile(src, randomBytes(3 * ExtFileToolsBuf));
    // Here the kernel itself reports the full disk: writes to /dev/full fail with ENOSPC.
    // Overwrite is set next because the device already exists.
    TestCopyThread w(src, QStringLiteral("/dev/full"), true, ExtFileToolsBuf);
    w.setOverwrite(true);
    EXPECT_EQ(runWorker(w), 0x1000 | 263);
    EXPECT_TRUE(w.SysErrorMsg().contains(QStringLiteral("No space left on device (ENOSPC)")))
        << w.SysErrorMsg().toStdString();
}

TEST(CopyThread, ShortReadsAndWritesAreContinued)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("src"), dst = dir.filePath("dst");
    const QByteArray data = randomBytes(3 * ExtFileToolsBuf + 11);
    writeFile(src, data);
    FaultInjectingFileIo io;
    // No read or write moves more than 100 bytes, so a 4096-byte buffer takes at least 41 of them.
    // A loop that took a short count for the end of the data, or for an error, would fail here.
    io.limitTransfer(100);
    TestCopyThread w(src, dst, true, ExtFileToolsBuf);
    w.setFileIo(io);
    EXPECT_EQ(runWorker(w), 0);
    EXPECT_EQ(readFile(dst), data);
}

TEST(CopyThread, MissingSourceGives270)
{
    QTemporaryDir dir;
    TestCopyThread w(dir.filePath("none"), dir.filePath("dst"), true, ExtFileToolsBuf);
    EXPECT_EQ(runWorker(w), 0x1000 | 270);
    // An empty destination name gives 257, the same code as a destination that cannot be created.
    // The source is written before this worker runs, so that a missing source is not the cause.
    TestCopyThread noDest(dir.filePath("none"), QString(), true, ExtFileToolsBuf);
    writeFile(dir.filePath("none"), "x");
    EXPECT_EQ(runWorker(noDest), 0x1000 | 257);
}

TEST(CopyThread, PauseHoldsResumeFinishes)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("src"), dst = dir.filePath("dst");
    const QByteArray data = randomBytes(20 * ExtFileToolsBuf);
    writeFile(src, data);
    Recorder rec;
    TestCopyThread w(src, dst, true, ExtFileToolsBuf);
    std::promise<void> reached;
    // Guards the promise, which can be set a single time, and keeps the worker from pausing again
    // after it was resumed.
    bool once = false;
    w.setOnProgress([&](TFileAction a, qint64 c, bool s) {
        rec.handler()(a, c, s);
        if (c == 3 * ExtFileToolsBuf && !once) {
            once = true;
            w.setPaused(true);  // from the worker's own report: it stops at its next buffer
            reached.set_value();
        }
    });
    w.Start();
    reached.get_future().wait();
    // The promise is set inside the report, so the worker still has to return from it and reach
    // the closed gate. The first wait of 150 ms gives it time for that; over the next 100 ms the
    // number of reports must not change.
    EXPECT_FALSE(w.waitFor(150));
    const size_t heldAt = rec.snapshot().size();
    EXPECT_FALSE(w.waitFor(100));
    EXPECT_EQ(rec.snapshot().size(), heldAt);
    // The data written so far are under a temporary name, so the destination does not exist yet.
    EXPECT_FALSE(QFileInfo::exists(dst));
    w.setPaused(false);
    EXPECT_TRUE(w.waitFor(20000));
    EXPECT_EQ(w.ErrorCode(), 0);
    EXPECT_EQ(readFile(dst), data);
}

// CancelThread does not open a closed gate: the paused worker has to be resumed before it can act
// on the cancel and end. It then gives 0x1000 | 0x80 = 0x1080 and leaves the old target in place.
TEST(CopyThread, CancelWhilePausedEndsWith1080AndWritesNothing)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("src"), dst = dir.filePath("dst");
    writeFile(src, randomBytes(20 * ExtFileToolsBuf));
    writeFile(dst, "old target");
    TestCopyThread w(src, dst, true, ExtFileToolsBuf);
    w.setOverwrite(true);
    std::promise<void> reached;
    bool once = false;
    w.setOnProgress([&](TFileAction, qint64 c, bool) {
        if (c == 2 * ExtFileToolsBuf && !once) {
            once = true;
            w.setPaused(true);
            reached.set_value();
        }
    });
    w.Start();
    reached.get_future().wait();
    w.CancelThread();
    EXPECT_FALSE(w.waitFor(100));  // a paused worker never finishes
    w.setPaused(false);
    EXPECT_TRUE(w.waitFor(20000));
    EXPECT_EQ(w.ErrorCode(), 0x1080);
    EXPECT_EQ(w.ErrorType() | 128, 0x1080);
    EXPECT_EQ(readFile(dst), "old target");
    EXPECT_TRUE(leftovers(dir.path()).isEmpty());
}

// A file layer that cancels the worker when the copy's times are set: after its last byte.
class CancelAtTimes : public FileIo
{
public:
    // Has to be set before the copy runs, as setTimes uses it without a check for null.
    TCopyThread *worker = nullptr;
    int setTimes(int fd, FILETIME lastAccess, FILETIME lastWrite) override
    {
        // The cancel comes first and the times are still set, so this step itself succeeds and
        // nothing but the cancel keeps the copy from being finished.
        worker->CancelThread();
        return FileIo::setTimes(fd, lastAccess, lastWrite);
    }
};

TEST(CopyThread, CancelAfterTheLastByteIsACancelNotACopy)
{
    // The worker drops a copy cancelled after its data: it must say so, never report success.
    QTemporaryDir dir;
    const QString src = dir.filePath("src");
    writeFile(src, randomBytes(3 * ExtFileToolsBuf));
    // Without an old target none may appear, and with one it must stay, although the data of the
    // new copy are complete in both passes.
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace);
        const QString dst = dir.filePath(replace ? "old" : "new");
        if (replace)
            writeFile(dst, "old target");
        // Declared before the worker, so that it is destroyed after it.
        CancelAtTimes io;
        TestCopyThread w(src, dst, true, ExtFileToolsBuf);
        w.setOverwrite(replace);
        w.setFileIo(io);
        io.worker = &w;
        EXPECT_EQ(runWorker(w), 0x1080);
        // A missing file is expressed as the text "none", so that one comparison covers both
        // passes.
        EXPECT_EQ(QFileInfo::exists(dst) ? readFile(dst) : QByteArray("none"), replace ? "old target" : "none");
        EXPECT_TRUE(leftovers(dir.path()).isEmpty());
    }
}

TEST(CopyThread, StuckWorkerIsAbandonedWith273AndCleansUpLater)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("src"), dst = dir.filePath("dst");
    writeFile(src, randomBytes(8 * ExtFileToolsBuf));
    // Outlives the abandoned worker, which still reads through it.
    static HangingFileIo io;
    auto w = std::make_unique<TestCopyThread>(src, dst, true, ExtFileToolsBuf);
    w->setFileIo(io);
    w->Start();
    std::unique_ptr<TCopyThread> owner(std::move(w));
    QString msg;
    // The worker hangs in a read and cannot react to a cancel. After 200 ms without progress
    // WaitForWorker returns 273 and takes the worker out of owner, which is null from then on.
    EXPECT_EQ(WaitForWorker(owner, 200, &msg), 0x1000 | 273);
    EXPECT_EQ(owner, nullptr);
    io.release.set_value();
    // The abandoned worker notices the cancel, lets go of its source and its unfinished copy
    // (which leaves no file behind) and frees itself.
    for (int i = 0; i < 500 && io.closes < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Two closes stand for the source and the unfinished copy. The loop above waits at most 500 *
    // 10 ms = 5 seconds for them.
    EXPECT_GE(io.closes, 2);
    EXPECT_TRUE(leftovers(dir.path()).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dst));
}

TEST(CopyThread, SpeedLimitHeldInTheHandlerIsNoStall)
{
    // The owner holds a speed limit by returning late from the reports: longer than the stall
    // time-out each time, and the worker is still not given up.
    QTemporaryDir dir;
    const QString src = dir.filePath("src"), dst = dir.filePath("dst");
    const QByteArray data = randomBytes(4 * ExtFileToolsBuf, 5);
    writeFile(src, data);
    std::unique_ptr<TCopyThread> w = std::make_unique<TestCopyThread>(src, dst, true, ExtFileToolsBuf);
    int held = 0;
    w->setOnProgress([&](TFileAction, qint64 c, bool) {
        // The announcement has a count below zero and is passed over, so the delays fall on the
        // first three buffers. Each takes 250 ms against a time-out of 100 ms, which shows that
        // time spent in the handler is not counted as a stall.
        if (c > 0 && held < 3) {
            ++held;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    });
    w->Start();
    EXPECT_EQ(WaitForWorker(w, 100), 0);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(held, 3);
    EXPECT_EQ(readFile(dst), data);
}

TEST(CopyThread, WaitForWorkerReturnsResults)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("src"), randomBytes(ExtFileToolsBuf * 2));
    std::unique_ptr<TCopyThread> w = std::make_unique<TestCopyThread>(dir.filePath("src"), dir.filePath("dst"), true, ExtFileToolsBuf);
    w->Start();
    int ratio = 0;
    // After a normal end the caller still owns the worker, unlike one that was abandoned. The
    // ratio is in thousandths, so 1000 stands for a copy without compression.
    EXPECT_EQ(WaitForWorker(w, 5000, nullptr, &ratio), 0);
    EXPECT_EQ(ratio, 1000);
    EXPECT_NE(w, nullptr);
}

// The plain copy and the shell copy (which Linux runs the same way) report each buffer, verify
// before the copy replaces the target, and never replace one without Overwrite.
TEST(CopyThread, VerifyChecksTheCopyBeforeItReplacesTheTarget)
{
    // Three workers run for each kind of copy: one that succeeds, one that is refused because the
    // target exists, and one whose copy is damaged before it is verified.
    for (const bool shell : {false, true}) {
        SCOPED_TRACE(shell ? "shell copy" : "plain copy");
        QTemporaryDir dir;
        const QString src = dir.filePath("src"), dst = dir.filePath("dst");
        const QByteArray data = randomBytes(5 * ExtFileToolsBuf + 3);
        writeFile(src, data);
        {
            Recorder rec;
            TestCopyThread w(src, dst, true, ExtFileToolsBuf);
            if (shell)
                w.setShellCopy(scmCopy);
            else
                w.mode = TestCopyThread::Mode::CopyVerify;
            w.setOnProgress(rec.handler());
            EXPECT_EQ(runWorker(w), 0) << w.SysErrorMsg().toStdString();
            EXPECT_EQ(readFile(dst), data);
            int copyReports = 0, verifyReports = 0;
            for (const Report &r : rec.snapshot()) {
                // Counts above zero leave out the announcement of the copy, while the announcement
                // of the verification is counted.
                copyReports += r.action == acCopy && r.count > 0;
                verifyReports += r.action == acVerify;
            }
            EXPECT_GE(copyReports, 5);
            // 5 * 4096 + 3 = 20483 bytes make 6 buffers, so the verification gives 7 reports with
            // its announcement. The shell pass runs without a verifying mode and gives none.
            EXPECT_EQ(verifyReports, shell ? 0 : 1 + 6);
        }
        writeFile(dst, "old target");
        TestCopyThread keep(src, dst, true, ExtFileToolsBuf);
        keep.setShellCopy(shell ? scmCopy : 0);
        EXPECT_EQ(runWorker(keep), 0x1000 | 257);
        EXPECT_EQ(readFile(dst), "old target");
        TestCopyThread bad(src, dst, true, ExtFileToolsBuf);
        bad.setOverwrite(true);
        // These modes call ShellCopyFile or CopyFile themselves, so this worker does not need
        // setShellCopy.
        bad.mode = shell ? TestCopyThread::Mode::ShellCorruptVerify : TestCopyThread::Mode::CopyCorruptVerify;
        EXPECT_EQ(runWorker(bad), 0x1000 | 268);
        EXPECT_EQ(readFile(dst), "old target");
        EXPECT_TRUE(leftovers(dir.path()).isEmpty());
    }
}

TEST(CopyThread, VerifyOpenGivesUpAfter26Attempts)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("src"), "x");
    TestCopyThread w(dir.filePath("src"), dir.filePath("dst"), true, ExtFileToolsBuf);
    w.mode = TestCopyThread::Mode::VerifyMissing;
    w.otherName = dir.filePath("missing");
    // The file does not exist at any time, so the step goes through its attempts and ends with
    // 278. A delay of 0 keeps them from slowing the test down, and the message has to close with
    // that time.
    w.setVerifyDelay(0);
    EXPECT_EQ(runWorker(w), 0x1000 | 278);
    EXPECT_TRUE(w.SysErrorMsg().endsWith(QStringLiteral(" (0ms)"))) << w.SysErrorMsg().toStdString();
}

TEST(CopyThread, CompareStreams)
{
    QTemporaryDir dir;
    const QByteArray data = randomBytes(3 * ExtFileToolsBuf + 5);
    QByteArray changed = data;
    // One bit differs at index 8193, the second byte of the third buffer, so the comparison has to
    // get past two equal buffers to find it.
    changed[2 * ExtFileToolsBuf + 1] = char(changed[2 * ExtFileToolsBuf + 1] ^ 1);
    // A stream that ends early gives 277 and one with other content 286, so the caller can tell
    // the two apart.
    struct Row {
        const char *name;
        QByteArray other;
        int expected;
    } rows[] = {{"same", data, 0}, {"shorter", data.left(100), 0x1000 | 277}, {"different", changed, 0x1000 | 286}};
    writeFile(dir.filePath("a"), data);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        writeFile(dir.filePath("b"), row.other);
        TestCopyThread w(dir.filePath("a"), QString(), true, ExtFileToolsBuf);
        w.mode = TestCopyThread::Mode::Compare;
        w.otherName = dir.filePath("b");
        EXPECT_EQ(runWorker(w), row.expected);
    }
}

TEST(CopyThread, RatioRoundsHalvesToEven)
{
    // The ratio is c * 1000 / u. With u = 2000 the values 1, 3 and 5 give 0.5, 1.5 and 2.5, which
    // go to the even neighbours 0, 2 and 2; rounding halves up would give 1, 2 and 3. With u = 0
    // there is nothing to divide by, and the result is 1000.
    struct Row {
        qint64 u, c;
        int ratio;
    } rows[] = {{2000, 1, 0}, {2000, 3, 2}, {2000, 5, 2}, {1000, 500, 500}, {0, 10, 1000}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.c);
        TestCopyThread w(QStringLiteral("/x"), QStringLiteral("/y"), true, ExtFileToolsBuf);
        w.mode = TestCopyThread::Mode::Ratio;
        w.ratioU = row.u;
        w.ratioC = row.c;
        runWorker(w);
        EXPECT_EQ(w.Ratio(), row.ratio);
    }
}

TEST(CopyThread, SysErrorText)
{
    EXPECT_EQ(SysErrorText(5), QStringLiteral("System error: Permission denied (EACCES)"));
    // The low 16 bits are the Windows error number, as in an HRESULT made from a system error, so
    // 0x70005 must read like 5. In the same way 0x70013 holds 0x13 = 19, the write-protect error.
    // For 0x12345 just the prefix is checked.
    EXPECT_EQ(SysErrorText(0x70005), QStringLiteral("System error: Permission denied (EACCES)"));
    EXPECT_EQ(SysErrorText(0x70013), QStringLiteral("System error: Read-only file system (EROFS)"));
    EXPECT_TRUE(SysErrorText(0x12345).startsWith(QStringLiteral("System error: ")));
}

namespace {

// Opens the deflate and inflate steps for a round trip through memory.
class ZipStepThread : public TCopyThread
{
public:
    // Length: the inflated data's length, or the deflate step's input limit (-1: none).
    ZipStepThread(QIODevice *in, QIODevice *out, bool inflate, qint64 length = 0)
        : TCopyThread(QStringLiteral("/in"), QStringLiteral("/out"), true, ExtFileToolsBuf)
        , m_in(in)
        , m_out(out)
        , m_inflate(inflate)
        , m_length(inflate ? length : -1)
    {
    }
    // The constructor replaces a length given for deflating by -1, so a limit on the input has to
    // be put in afterwards, as is done here.
    static std::unique_ptr<ZipStepThread> deflating(QIODevice *in, QIODevice *out, qint64 maxInput)
    {
        auto t = std::make_unique<ZipStepThread>(in, out, false);
        t->m_length = maxInput;
        return t;
    }
    // For a deflate step this is the number of input bytes it accepted. A buffer turned down for
    // going past the limit is not included.
    qint64 taken() const { return UTotal; }
    quint32 crc() const { return FCrc; }

protected:
    void Execute() override
    {
        EndCopy(m_inflate ? InflateStream(m_in, m_out, m_length, false, std::nullopt) : DeflateStream(m_in, m_out, false, m_length));
    }

private:
    // Both devices belong to the caller and are used on the worker's thread, so they have to stay
    // alive until the worker has ended.
    QIODevice *m_in, *m_out;
    bool m_inflate;
    qint64 m_length;
};

} // namespace

TEST(CopyThread, DeflateAndInflateRoundTripWithAPeer)
{
    // Repeated text comes first and random bytes last, so the result is smaller than the input
    // although part of it hardly compresses.
    QByteArray data;
    while (data.size() < 10 * ExtFileToolsBuf)
        data += "Every file is written to a temporary name first. ";
    data += randomBytes(ExtFileToolsBuf);
    QBuffer in(&data), packed;
    in.open(QIODevice::ReadOnly);
    packed.open(QIODevice::ReadWrite);
    ZipStepThread deflate(&in, &packed, false);
    EXPECT_EQ(runWorker(deflate), 0);
    const QByteArray compressed = packed.data();
    EXPECT_LT(compressed.size(), data.size());

    // Python's zlib decodes the stream independently, so a mistake made alike in deflating and
    // inflating would still show. The window value -15 means raw deflate, without a zlib header or
    // checksum. Where Python is not found this check is left out and the rest still runs.
    if (haveTool(kvtest::python3())) {
        const ToolResult r = runTool(kvtest::python3(),
                                     {QStringLiteral("-c"),
                                      QStringLiteral("import sys,zlib; sys.stdout.buffer.write(zlib.decompress("
                                                     "sys.stdin.buffer.read(), -15))")},
                                     compressed);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, data);
    }

    QBuffer src;
    // The added bytes stand behind the deflate data, as a trailer does in a file. The length
    // passed to the inflate step below is that of the compressed part alone, so they must not turn
    // up in the output.
    src.setData(compressed + "TRAILER!");
    src.open(QIODevice::ReadOnly);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    ZipStepThread inflate(&src, &out, true, compressed.size());
    EXPECT_EQ(runWorker(inflate), 0);
    EXPECT_EQ(out.data(), data);
    EXPECT_EQ(inflate.crc(), ZCrc32(0, data.constData(), data.size()));

    QBuffer damaged;
    QByteArray broken = compressed;
    // 0xFF sets both block type bits, a value that deflate reserves, so the stream is invalid from
    // its first byte and the step must end with 260.
    broken[0] = char(0xFF);
    damaged.setData(broken);
    damaged.open(QIODevice::ReadOnly);
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    ZipStepThread bad(&damaged, &sink, true, broken.size());
    EXPECT_EQ(runWorker(bad), 0x1000 | 260);
}

// With the size the source had when it was opened, the deflate step reads at most one byte
// more: a source that grows ends it with 260 instead of being read to its (distant) end.
TEST(CopyThread, DeflateStopsOneByteBeyondTheKnownSize)
{
    // Ten full buffers and 7 bytes, 40967 in all, so the limit falls inside a buffer.
    constexpr qint64 Size = 10 * ExtFileToolsBuf + 7;
    const QByteArray exact = randomBytes(Size, 5);
    struct Row {
        const char *what;
        std::function<std::unique_ptr<QIODevice>()> source;
        qint64 limit;
        int code;
        qint64 taken;
    };
    // In the first row the last buffer holds 7 + 1 = 8 bytes, and that extra byte proves the
    // growth. The ten buffers before it, 40960 bytes, have been taken by then. A limit of -1 lets
    // the step read until the source ends.
    const Row rows[] = {
        // The last buffer, which held the byte too many, is not taken.
        {"grows beyond its size", [&] { return std::make_unique<GrowingDevice>(Size, 64 << 20); }, Size,
         0x1000 | 260, 10 * ExtFileToolsBuf},
        {"exactly its size", [&] {
             auto b = std::make_unique<QBuffer>();
             b->setData(exact);
             b->open(QIODevice::ReadOnly);
             return std::unique_ptr<QIODevice>(std::move(b));
         }, Size, 0, Size},
        {"pipe without a size", [&] { return std::make_unique<SequentialDevice>(exact, 1000); }, -1, 0, Size},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const std::unique_ptr<QIODevice> in = row.source();
        QBuffer packed;
        packed.open(QIODevice::ReadWrite);
        const auto step = ZipStepThread::deflating(in.get(), &packed, row.limit);
        EXPECT_EQ(runWorker(*step), row.code) << step->SysErrorMsg().toStdString();
        EXPECT_EQ(step->taken(), row.taken);
        // The growing source must have handed out 40968 bytes, one more than its known size. The
        // other two rows end with 0, so their output is inflated again and compared.
        if (auto *growing = dynamic_cast<GrowingDevice *>(in.get()))
            EXPECT_EQ(growing->delivered(), Size + 1);
        else
        {
            packed.seek(0);
            TZDecompressionStream ds(&packed, 0, -15);
            // Twice the expected size, so that surplus output would show up in the comparison
            // instead of being cut off. Truncating to the count that Read returns leaves what was
            // really inflated.
            QByteArray plain(2 * Size, '\0');
            plain.truncate(ds.Read(plain.data(), plain.size()));
            EXPECT_EQ(plain, exact);
        }
    }
}

TEST(CopyThread, DeflateIntoAFullDeviceGives263)
{
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        KV_SKIP_WITHOUT_PEER("no /dev/full");
    const QByteArray data = randomBytes(4 * ExtFileToolsBuf);
    QBuffer in;
    in.setData(data);
    in.open(QIODevice::ReadOnly);
    // The output goes to a real file stream this time, so a write that fails inside the deflate
    // step has to come out as 263. Random input hardly shrinks, so there is plenty to write.
    TWriteFileStream full(QStringLiteral("/dev/full"), true);
    ZipStepThread deflate(&in, &full, false);
    EXPECT_EQ(runWorker(deflate), 0x1000 | 263);
}

TEST(CopyStreamThread, CopiesARangeAndReportsShortWrites)
{
    const QByteArray data = randomBytes(3 * ExtFileToolsBuf + 9);
    QBuffer in;
    in.setData(data);
    in.open(QIODevice::ReadOnly);
    // The copy begins at the current position of the source and not at its start. From there it
    // takes 2 * 4096 + 1 = 8193 bytes and leaves the remainder out.
    in.seek(5);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    Recorder rec;
    TCopyStreamThread w(&in, &out, 2 * ExtFileToolsBuf + 1, true, true, ExtFileToolsBuf);
    w.setOnProgress(rec.handler());
    w.Start();
    ASSERT_TRUE(w.waitFor(20000));
    EXPECT_EQ(w.ErrorCode(), 0);
    EXPECT_EQ(out.data(), data.mid(5, 2 * ExtFileToolsBuf + 1));
    const auto reports = rec.snapshot();
    // One report for each of the buffers of 4096, 4096 and 1 byte. Unlike a file copy, this worker
    // sends no announcement ahead of them.
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports.back().count, 2 * ExtFileToolsBuf + 1);
    EXPECT_TRUE(reports.back().speedLimit);

    // Asking for more than the source holds is a read failure (4).
    in.seek(0);
    QBuffer out2;
    out2.open(QIODevice::WriteOnly);
    // One byte more than the whole source, so the data run out before the count is reached.
    TCopyStreamThread past(&in, &out2, data.size() + 1, true, false, ExtFileToolsBuf);
    past.Start();
    ASSERT_TRUE(past.waitFor(20000));
    EXPECT_EQ(past.ErrorCode(), 0x1004);

    // A destination that takes nothing: short write (7).
    in.seek(0);
    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);
    // A QBuffer opened for reading refuses writes, so the very first write fails.
    TCopyStreamThread refused(&in, &readOnly, 10, true, false, ExtFileToolsBuf);
    refused.Start();
    ASSERT_TRUE(refused.waitFor(20000));
    EXPECT_EQ(refused.ErrorCode(), 0x1007);
}

namespace {

// A plain copy through a seam that lets the kernel copy: the stages of one run.
struct KernelCopyRun {
    int code = -1;
    std::vector<Report> reports;
    int copyRangeCalls = 0;
    int readCalls = 0;
};

// Runs one copy through io with Overwrite on and returns its code, its reports and the number of
// calls the layer saw. onReport runs on the worker's thread after the report was recorded, so it
// may cancel the worker and the report it reacted to is still in the list.
KernelCopyRun runKernelCopy(const QString &src, const QString &dst, FaultInjectingFileIo &io,
                            const std::function<void(TestCopyThread &, qint64)> &onReport = {})
{
    KernelCopyRun run;
    Recorder rec;
    TestCopyThread w(src, dst, true, ExtFileToolsBuf);
    w.setOverwrite(true);
    w.setFileIo(io);
    w.setOnProgress([&](TFileAction a, qint64 c, bool s) {
        rec.handler()(a, c, s);
        if (onReport)
            onReport(w, c);
    });
    run.code = runWorker(w);
    run.reports = rec.snapshot();
    // The counts are taken after the worker has run, so they cover the whole copy.
    run.copyRangeCalls = io.calls(FaultInjectingFileIo::Op::CopyRange);
    run.readCalls = io.calls(FaultInjectingFileIo::Op::Read);
    return run;
}

} // namespace

TEST(CopyThread, PlainCopyLetsTheKernelCopyOneBufferAtATime)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("src"), dst = dir.filePath("dst");
    const qint64 size = 5 * ExtFileToolsBuf + 123;
    const QByteArray data = randomBytes(size, 7);
    writeFile(src, data);
    // A limit of 1000 makes a 4096-byte buffer take at least 5 copyRange calls. With failNth 3 two
    // buffers go through the kernel and the rest is read and written. The failed kernel call does
    // not show in the result, which is 0 as in the other rows.
    struct Row {
        const char *name;
        bool allow;           // the seam passes copyRange to the kernel
        qint64 limit;         // most bytes per call (0 = no limit)
        int failNth;          // this copyRange call fails with ERROR_IO_DEVICE (0 = none)
        bool kernelOnly;      // no read(2) of the data at all
    } rows[] = {
        {"kernel copy", true, 0, 0, true},
        {"short kernel copies are continued", true, 1000, 0, true},
        {"seam without the verb falls back", false, 0, 0, false},
        {"failed kernel copy falls back for the rest", true, 0, 3, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        writeFile(dst, "old target");
        FaultInjectingFileIo io;
        io.allowCopyRange(row.allow);
        io.limitTransfer(row.limit);
        if (row.failNth)
            io.failOn(FaultInjectingFileIo::Op::CopyRange, row.failNth, ERROR_IO_DEVICE);
        const KernelCopyRun run = runKernelCopy(src, dst, io);
        EXPECT_EQ(run.code, 0);
        EXPECT_EQ(readFile(dst), data);
        EXPECT_TRUE(leftovers(dir.path()).isEmpty());
        // The layer counts a call that it does not pass on as well, so this also holds for the row
        // without the verb: the worker has to try before it falls back.
        EXPECT_GE(run.copyRangeCalls, 1);
        EXPECT_EQ(run.readCalls == 0, row.kernelOnly) << run.readCalls;
        // The announcement, then one report per buffer with the running count, either way.
        ASSERT_EQ(run.reports.size(), size_t(1 + 6));
        EXPECT_EQ(run.reports.front().count, -size);
        for (size_t i = 1; i < run.reports.size(); ++i) {
            EXPECT_EQ(run.reports[i].action, acCopy);
            // 5 * 4096 + 123 = 20603 bytes make 6 buffers. The sixth count would be 24576 and is
            // capped at the size.
            EXPECT_EQ(run.reports[i].count, std::min<qint64>(qint64(i) * ExtFileToolsBuf, size));
            EXPECT_TRUE(run.reports[i].speedLimit);
        }
    }
}

TEST(CopyThread, KernelCopyFailuresAndCancelKeepTheOldTarget)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("src"), dst = dir.filePath("dst");
    writeFile(src, randomBytes(20 * ExtFileToolsBuf, 9));
    {
        SCOPED_TRACE("cancel between two buffers");
        writeFile(dst, "old target");
        FaultInjectingFileIo io;
        io.allowCopyRange(true);
        const KernelCopyRun run = runKernelCopy(src, dst, io, [](TestCopyThread &w, qint64 c) {
            if (c == 2 * ExtFileToolsBuf)
                w.CancelThread();
        });
        EXPECT_EQ(run.code, 0x1080);
        EXPECT_EQ(run.reports.back().count, 2 * ExtFileToolsBuf);  // it stopped after the chunk it was on
        // A cancel must not be taken for a failed kernel copy. Without a read there was no
        // fallback.
        EXPECT_EQ(run.readCalls, 0);
        EXPECT_EQ(readFile(dst), "old target");
        EXPECT_TRUE(leftovers(dir.path()).isEmpty());
    }
    {
        // The fallback's write meets the full disk: the code names it, as without the kernel.
        SCOPED_TRACE("disk full after the fallback");
        writeFile(dst, "old target");
        FaultInjectingFileIo io;
        io.allowCopyRange(true);
        // The kernel copies the first buffer and fails at the second. The fallback then makes the
        // first write of the run, and its failure is the one that gives 263.
        io.failOn(FaultInjectingFileIo::Op::CopyRange, 2, ERROR_DISK_FULL);
        io.failOn(FaultInjectingFileIo::Op::Write, 1, ERROR_DISK_FULL);
        const KernelCopyRun run = runKernelCopy(src, dst, io);
        EXPECT_EQ(run.code, 0x1000 | 263);
        EXPECT_EQ(readFile(dst), "old target");
        EXPECT_TRUE(leftovers(dir.path()).isEmpty());
    }
    {
        SCOPED_TRACE("read failure after the fallback");
        writeFile(dst, "old target");
        FaultInjectingFileIo io;
        io.allowCopyRange(true);
        // Three buffers go through the kernel before the fourth call fails. The first read of the
        // run therefore belongs to the fallback, and its error gives 260.
        io.failOn(FaultInjectingFileIo::Op::CopyRange, 4, ERROR_IO_DEVICE);
        io.failOn(FaultInjectingFileIo::Op::Read, 1, ERROR_IO_DEVICE);
        const KernelCopyRun run = runKernelCopy(src, dst, io);
        EXPECT_EQ(run.code, 0x1000 | 260);
        EXPECT_EQ(readFile(dst), "old target");
    }
}

TEST(CopyThread, VerifiedCopyReadsTheDataForItsCrc)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("src"), dst = dir.filePath("dst");
    const QByteArray data = randomBytes(4 * ExtFileToolsBuf + 5, 11);
    writeFile(src, data);
    FaultInjectingFileIo io;
    io.allowCopyRange(true);
    TestCopyThread w(src, dst, true, ExtFileToolsBuf);
    // This mode sets FVerify. A CRC needs the bytes in the process itself, so copyRange must not
    // be called although the layer would allow it.
    w.mode = TestCopyThread::Mode::CopyVerify;
    w.setFileIo(io);
    EXPECT_EQ(runWorker(w), 0);
    EXPECT_EQ(readFile(dst), data);
    EXPECT_EQ(io.calls(FaultInjectingFileIo::Op::CopyRange), 0);
    EXPECT_GT(io.calls(FaultInjectingFileIo::Op::Read), 0);
}

// ---- the worker model: jobs on long-lived threads, run-owned control ---------------------------

TEST(CopyThread, DeletingARunningWorkerWaitsForItBeforeItsPartsGo)
{
    // The worker is held at a closed gate in the middle of its copy when its owner deletes it:
    // the delete cancels it, lets it through and waits, so no part of it is gone while it runs.
    for (bool hosted : {false, true}) {
        SCOPED_TRACE(hosted);
        QTemporaryDir dir;
        const QString src = dir.filePath("src"), dst = dir.filePath("dst");
        writeFile(src, randomBytes(20 * ExtFileToolsBuf));
        writeFile(dst, "old target");
        // Declared before the worker, so that the thread it provides is there until the worker is
        // gone.
        JobWorker host;
        auto w = std::make_unique<TestCopyThread>(src, dst, true, ExtFileToolsBuf);
        w->setOverwrite(true);
        w->mode = TestCopyThread::Mode::CopyVerify;
        std::promise<void> reached;
        bool once = false;
        // The handler gets the plain pointer, because the test thread resets w while the worker
        // may still be running.
        w->setOnProgress([&, job = w.get()](TFileAction, qint64 c, bool) {
            if (c == 2 * ExtFileToolsBuf && !once) {
                once = true;
                job->setPaused(true);
                reached.set_value();
            }
        });
        if (hosted)
            w->Start(host);
        else
            w->Start();
        reached.get_future().wait();
        // The worker is deleted here and not at the end of the scope: reached and once are
        // declared after w and would be gone before it, while the handler still refers to them.
        w.reset();
        EXPECT_EQ(readFile(dst), "old target");
        EXPECT_TRUE(leftovers(dir.path()).isEmpty());
    }
}

TEST(JobWorker, RunsJobsOneAfterAnotherAndGivesAThreadLostToAnAbandonedJobUp)
{
    QTemporaryDir dir;
    JobWorker host;
    // Shared with the abandoned job, which may still report after the test has ended.
    struct Threads {
        std::mutex mutex;
        std::vector<std::thread::id> ids;
    };
    auto seen = std::make_shared<Threads>();
    auto threads = [seen] {
        std::lock_guard lock(seen->mutex);
        return seen->ids;
    };
    // Writes a source file, copies it on host and returns the code. A job with an io of its own is
    // given up after 200 ms without progress. The data are compared after a success only, since a
    // job that was given up leaves no copy.
    auto copyOn = [&](const QString &name, qint64 size, TestCopyThread::Mode mode, FileIo *io) {
        const QByteArray data = randomBytes(size, int(size));
        writeFile(dir.filePath(name), data);
        auto job = std::make_unique<TestCopyThread>(dir.filePath(name), dir.filePath(name + ".copy"), true, ExtFileToolsBuf);
        job->mode = mode;
        if (io)
            job->setFileIo(*io);
        job->setOnProgress([seen](TFileAction, qint64, bool) {
            std::lock_guard lock(seen->mutex);
            // The list grows when the reporting thread differs from the last one noted, so many
            // jobs on one thread leave a single entry.
            if (seen->ids.empty() || seen->ids.back() != std::this_thread::get_id())
                seen->ids.push_back(std::this_thread::get_id());
        });
        job->Start(host);
        std::unique_ptr<TCopyThread> owner(std::move(job));
        const int code = WaitForWorker(owner, io ? 200 : 0);
        if (code == 0)
            EXPECT_EQ(readFile(dir.filePath(name + ".copy")), data) << name.toStdString();
        return code;
    };
    // Small and multi-buffer files, plain and verified: one thread serves them all.
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        const auto mode = i % 2 ? TestCopyThread::Mode::CopyVerify : TestCopyThread::Mode::Copy;
        // The sizes run from 7 bytes to 11 * 4096 + 7, and the odd numbers are verified. Each job
        // has a name of its own, because Overwrite is off.
        EXPECT_EQ(copyOn(QStringLiteral("f%1").arg(i), qint64(i) * ExtFileToolsBuf + 7, mode, nullptr), 0);
    }
    ASSERT_EQ(threads().size(), 1u);
    EXPECT_NE(threads()[0], std::this_thread::get_id());

    // A job stuck in a read is given up and keeps the thread and its buffers; the next job
    // gets a new thread.
    static HangingFileIo io;
    EXPECT_EQ(copyOn("stuck", 8 * ExtFileToolsBuf, TestCopyThread::Mode::Copy, &io), 0x1000 | 273);
    EXPECT_EQ(copyOn("after", 3 * ExtFileToolsBuf, TestCopyThread::Mode::CopyVerify, nullptr), 0);
    // The stuck job still ran on the first thread.
    ASSERT_EQ(threads().size(), 2u);
    // Checked before the release below: once the stuck job wakes it may report again and add the
    // first thread to the list a second time.
    EXPECT_NE(threads()[1], threads()[0]);
    io.release.set_value();
    // The stuck job ends once it lets go of its source and its unfinished copy.
    for (int i = 0; i < 500 && io.closes < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(io.closes, 2);
    EXPECT_TRUE(leftovers(dir.path()).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("stuck.copy")));
}

TEST(JobWorker, HandsOverJobsThatComeAtOnceOrAfterItSlept)
{
    // Jobs handed over while the thread still finishes the last one and long after it went to
    // sleep both run, each exactly once, with their own results.
    QTemporaryDir dir;
    JobWorker host;
    const QByteArray data = randomBytes(3 * ExtFileToolsBuf + 5, 11);
    writeFile(dir.filePath("src"), data);
    // A hand-over is easiest to lose while the thread goes from finishing a job to sleeping, so
    // the loop varies the gap: none after two jobs, then 1 ms. Each job has a target of its own,
    // so one that did not run would show as a missing file.
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        const QString target = dir.filePath(QStringLiteral("dst%1").arg(i));
        auto job = std::make_unique<TestCopyThread>(dir.filePath("src"), target, true, ExtFileToolsBuf);
        job->Start(host);
        std::unique_ptr<TCopyThread> owner(std::move(job));
        EXPECT_EQ(WaitForWorker(owner, 0), 0);
        EXPECT_EQ(readFile(target), data);
        // Every third job comes after the thread went to sleep.
        if (i % 3 == 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(leftovers(dir.path()).isEmpty());
}

TEST(RunControlJobs, CancelFromAnotherThreadInterruptsTheJobAndStaysUntilReset)
{
    // The job blocks in its report until its interrupt hook releases it, as a job blocked on a
    // socket waits until the socket is closed.
    QTemporaryDir dir;
    writeFile(dir.filePath("src"), randomBytes(4 * ExtFileToolsBuf));
    // The control belongs to the run and is shared by its jobs, one after the other. The cancel is
    // given to it and not to a job, and has to reach the job that is running at the time.
    auto control = std::make_shared<TRunControl>();
    JobWorker host;
    auto run = [&](bool block) {
        auto job = std::make_unique<TestCopyThread>(dir.filePath("src"), dir.filePath("dst"), true, ExtFileToolsBuf);
        job->setOverwrite(true);
        job->setControl(control);
        // The hook and the report handler each hold a reference to this flag, so it lasts as long
        // as either of them.
        auto unblocked = std::make_shared<std::atomic<bool>>(false);
        job->setInterruptHook([unblocked] { *unblocked = true; });
        std::promise<void> blocked;
        // once lives in the handler itself, so each job starts with a fresh one. The loop below
        // ends when the hook has set the flag; a cancel that did not call the hook would leave the
        // job hanging here.
        job->setOnProgress([&, unblocked, once = false](TFileAction, qint64 c, bool) mutable {
            if (!block || c <= 0 || once)
                return;
            once = true;
            blocked.set_value();
            while (!*unblocked)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        job->Start(host);
        std::thread other;
        if (block) {
            // The cancel is sent after the job has blocked, so it has to interrupt a job in
            // progress and cannot merely keep one from starting.
            blocked.get_future().wait();
            other = std::thread([&] { control->Cancel(); });
        }
        std::unique_ptr<TCopyThread> owner(std::move(job));
        const int code = WaitForWorker(owner, 0);
        // A std::thread that is still joinable when it is destroyed ends the program, so it is
        // joined before the return.
        if (other.joinable())
            other.join();
        return code;
    };
    EXPECT_EQ(run(true), 0x1080);
    EXPECT_EQ(run(false), 0x1080);  // the cancel holds for the run's later jobs
    // The same control is used again: after Reset the third job must run to its end and give 0.
    control->Reset();
    EXPECT_EQ(run(false), 0);
    EXPECT_TRUE(leftovers(dir.path()).isEmpty());
}
