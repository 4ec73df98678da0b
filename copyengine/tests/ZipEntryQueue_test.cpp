/*
 * Checks the queue that lets worker jobs prepare zip entries ahead while one writer puts them into
 * the archive. A caller asks TakesAhead and HasRoom, submits the file, and later calls
 * WriteOldest, which appends entries in the order of submission; files too large for the queue are
 * added directly once it is empty. The tests compare such archives with those of a plain writer,
 * and look at the byte budget, a speed limit shared by the jobs, cancelling, and a job stuck in a
 * file open. The directory is written after the queue has been emptied.
 */
#include "copyengine/ZipEntryQueue.h"

#include "copyengine/ArchiveFiles.h"
#include "copyengine/JobPool.h"
#include "copyengine/RateLimit.h"
#include "copyengine/ZipFormat.h"
#include "copyengine/ZipRead.h"
#include "copyengine/tests/CopyTestSupport.h"
#include "foundation/files/FileIo.h"
#include "foundation/files/FileUtils.h"
#include "testsupport/TestSupport.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>

using namespace kv;
using kvtest::randomBytes;
using kvtest::readFile;
using kvtest::runTool;
using kvtest::writeFile;
using kvtest::zipCode;

namespace {

// A file layer whose open of one file blocks until released, as a read on a dead mount does.
// The job that opened it may go on using the layer after its release: waitClosed waits until it
// closed the file.
class StallingOpen : public FileIo
{
public:
    // The slash in front makes the suffix test match a whole file name: f004.dat matches
    // sub/f004.dat but not xf004.dat.
    explicit StallingOpen(QString Name) : m_name(u'/' + std::move(Name)) {}
    // Lets a blocked opener out before the mutex and the condition variable are destroyed.
    ~StallingOpen() override { release(); }
    // Opens of other files pass straight through. The chosen one counts itself as inside, waits
    // for release, then really opens the file and remembers its descriptor for close. The wait
    // ends after a minute at the latest, so a failing test can't hang for good; once released,
    // later opens don't wait at all.
    int open(const QString &path, int flags, int mode, int &fd) override
    {
        if (!path.endsWith(m_name))
            return FileIo::open(path, flags, mode, fd);
        std::unique_lock lock(m_mutex);
        ++m_inside;
        m_changed.wait_for(lock, std::chrono::minutes(1), [&] { return m_released; });
        const int rc = FileIo::open(path, flags, mode, fd);
        // A failed open has nothing to close, so -1 keeps waitClosed from waiting for it.
        m_stalledFd = rc == 0 ? fd : -1;
        --m_inside;
        m_changed.notify_all();
        return rc;
    }
    // Closes first and reports afterwards, so a thread that returns from waitClosed finds the file
    // really closed.
    int close(int fd) override
    {
        const int rc = FileIo::close(fd);
        std::lock_guard lock(m_mutex);
        if (fd == m_stalledFd) {
            m_stalledFd = -1;
            m_changed.notify_all();
        }
        return rc;
    }
    // Meant to follow release: before the held open has succeeded there is no descriptor, and the
    // call would return at once. Gives up after a minute.
    void waitClosed()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::minutes(1), [&] { return m_stalledFd < 0; });
    }
    // True only while a job sits in the held open, which lets the timeout handler give up the
    // right job.
    [[nodiscard]] bool held()
    {
        std::lock_guard lock(m_mutex);
        return m_inside > 0;
    }
    // Waits until no opener is left inside. Waiting frees the mutex, which the opener needs in
    // order to go on. A second call, as from the destructor, finds nothing to wait for.
    void release()
    {
        std::unique_lock lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_inside == 0; });
    }

private:
    const QString m_name;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_inside = 0;
    // Descriptor of the file whose open was held, -1 while it isn't open; guarded by m_mutex like
    // the count and the flag beside it.
    int m_stalledFd = -1;
    bool m_released = false;
};

struct ZipEntryQueueTest : ::testing::Test {
    QTemporaryDir dir;
    // Relative names in the order in which the archive should hold them. Tests take out the files
    // they leave out, as expectContent compares both count and order.
    QStringList files;
    QString src() const { return dir.filePath("src"); }
    QString path(const QString &name) const { return dir.filePath(name); }

    // Empty, small and compressible, random, a few MiB (block deflated) and one above the
    // in-memory bound.
    void makeTree(int Count)
    {
        for (int i = 0; i < Count; ++i) {
            const QString rel = (i % 3 == 0 ? QStringLiteral("sub/") : QString()) + QStringLiteral("f%1.dat").arg(i, 3, 10, QLatin1Char('0'));
            // The first matching case wins: 0, 13, 26 and 39 are empty, 5 has 17 MiB, 9 has 5 MiB.
            // The others spread over 1 to 40000 bytes, for example 7920 for 1 and 15434 for 7.
            const qint64 size = i % 13 == 0 ? 0 : i == 5 ? 17 * 1024 * 1024 : i == 9 ? 5 * 1024 * 1024 : 1 + (i * 7919) % 40000;
            // One third random bytes and the rest one letter, so that files compress but differ.
            // The rest is counted from the total, which absorbs the rounding: size 1 is no random
            // byte and one letter.
            QByteArray data = randomBytes(size / 3, i);
            data += QByteArray(size - size / 3, char('a' + i % 26));
            writeFile(src() + u'/' + rel, data);
            files << rel;
        }
    }
    TFileData findData(const QString &Name)
    {
        TFileData data;
        EXPECT_TRUE(GetFileData(Name, data));
        return data;
    }
    // Adds the tree as the walker does: small files ahead on Queue, others in their turn.
    void addAhead(TZipWrite &Zip, TZipEntryQueue &Queue, QStringList *Failed = nullptr)
    {
        // Writes the entry at the head of the queue. If the caller passed a list, the error code
        // is noted there and the remaining entries go on; otherwise the exception ends the test.
        auto writeOldest = [&] {
            int ratio = -1;
            try {
                Queue.WriteOldest(Zip, ratio);
            } catch (const EZipError &e) {
                if (!Failed)
                    throw;
                *Failed << QString::number(e.ZipError());
            }
        };
        for (const QString &f : files) {
            const QString name = src() + u'/' + f;
            const TFileData data = findData(name);
            if (Queue.TakesAhead(data.FileSize)) {
                // Makes room by writing from the front. The loop ends because an empty queue
                // accepts any entry.
                while (!Queue.HasRoom(data.FileSize))
                    writeOldest();
                Queue.Submit(Zip, name, name, data, true);
                continue;
            }
            // A file added directly must come after everything submitted before it, so the queue
            // is emptied first; otherwise the archive's order would differ from the list's.
            while (!Queue.Empty())
                writeOldest();
            int ratio = -1;
            Zip.AddFileFrom(name, name, data, ratio, true);
        }
        while (!Queue.Empty())
            writeOldest();
    }
    // Every AES entry begins with a salt of its own (a salt used twice would repeat the key
    // stream).
    void expectOwnSalts(const QString &ZipName)
    {
        TZipRead read(ZipName, "Secret-42", 3);
        read.ReadDirectory();
        // Offsets from the directory are used as positions in this one file, which holds for
        // archives that aren't split.
        const QByteArray bytes = readFile(ZipName);
        QSet<QByteArray> salts;
        int encrypted = 0;
        for (const TZipEntry &e : read.Directory()) {
            // An entry without data has no salt to compare.
            if (e.Header.CSize == 0)
                continue;
            quint16 nameLength = 0, extraLength = 0;
            // Name and extra lengths are taken from the local header, since its extra field
            // needn't be as long as the one in the directory. The data starts right after both.
            ASSERT_TRUE(TLocalFileHeader::readFixed(bytes.mid(e.Header.Offset, TLocalFileHeader::FixedSize), nameLength,
                                                    extraLength));
            // Strength 3 is AES-256, whose salt has 16 bytes.
            salts.insert(bytes.mid(e.Header.Offset + TLocalFileHeader::FixedSize + nameLength + extraLength, 16));
            ++encrypted;
        }
        // Of 40 files 4 are empty, which leaves 36; the bound shows that the loop really saw most
        // of them.
        EXPECT_GT(encrypted, 30);
        EXPECT_EQ(salts.size(), encrypted);
    }
    void expectContent(const QString &ZipName, const QByteArray &Password)
    {
        TZipRead read(ZipName, Password, Password.isEmpty() ? 0 : 3);
        read.ReadDirectory();
        ASSERT_EQ(int(read.Directory().size()), files.size());
        for (int i = 0; i < files.size(); ++i) {
            // Fatal, because extracting by index makes no sense once the order is wrong.
            ASSERT_EQ(read.Directory()[size_t(i)].Name, files[i]) << "file order";
            read.ExtractToFile(i, path("out"), false);
            EXPECT_EQ(readFile(path("out")), readFile(src() + u'/' + files[i])) << qPrintable(files[i]);
        }
    }
};

TEST_F(ZipEntryQueueTest, entriesMadeAheadGiveTheArchiveOfOneWriter)
{
    if (!kvtest::haveTool(QStringLiteral("unzip")))
        KV_SKIP_WITHOUT_PEER("unzip missing");
    if (!kvtest::haveTool(QStringLiteral("7zz")))
        KV_SKIP_WITHOUT_PEER("7zz missing");
    makeTree(40);
    struct Row {
        const char *name;
        QByteArray password;
        bool encryptNames;
        qint64 span;
    };
    // Two large files alone bring about 7.7 million random bytes that deflate can't shrink, so a
    // span of 900000 gives at least nine segments.
    for (const Row &row : {Row{"plain", "", false, 0}, Row{"aes", "Secret-42", false, 0},
                           Row{"aes names", "Secret-42", true, 0}, Row{"split", "", false, 900000},
                           Row{"split aes names", "Secret-42", true, 900000}}) {
        SCOPED_TRACE(row.name);
        const QString one = path("one.zip");
        const QString ahead = path("ahead.zip");
        {
            TZipWrite zip(one, src(), row.span, row.password, 3, 65536);
            zip.SetEncryptNames(row.encryptNames);
            for (const QString &f : files) {
                int ratio = -1;
                const QString name = src() + u'/' + f;
                zip.AddFileFrom(name, name, findData(name), ratio, true);
            }
            zip.WriteDirectory();
        }
        {
            // The order of declaration matters: the pool is destroyed last, after the queue that
            // starts its jobs there.
            JobPool pool(4);
            // The queue doesn't run jobs itself; it hands each one to this function, which chooses
            // the pool.
            TZipEntryQueue queue(4, [&](TCopyThread &Job) { Job.Start(pool); });
            TZipWrite zip(ahead, src(), row.span, row.password, 3, 65536);
            zip.SetEncryptNames(row.encryptNames);
            addAhead(zip, queue);
            zip.WriteDirectory();
            zip.Verify();
        }
        // Without a password the archive is the same byte for byte (each AES entry has a salt
        // of its own).
        if (row.password.isEmpty())
            EXPECT_EQ(readFile(ahead), readFile(one));
        // The outside tools see just the archives in one piece, and unzip just those without AES.
        // Split ones are read back by TZipRead below.
        if (row.span == 0) {
            if (row.password.isEmpty())
                EXPECT_EQ(runTool(QStringLiteral("unzip"), {QStringLiteral("-tq"), ahead}).exitCode, 0);
            QStringList args{QStringLiteral("t")};
            if (!row.password.isEmpty())
                args << QStringLiteral("-p") + QString::fromLatin1(row.password);
            EXPECT_EQ(runTool(QStringLiteral("7zz"), args << ahead).exitCode, 0);
        }
        expectContent(ahead, row.password);
        if (!row.password.isEmpty() && row.span == 0)
            expectOwnSalts(ahead);
        // Both names are used again by the next row, so the archives are removed first, with their
        // segments.
        for (const QString &n : {one, ahead})
            (void)DeleteZipArchive(n);
    }
}

// The entries queued ahead are bounded by their bytes, not by a few per thread: behind an entry
// that takes long (a file of a few megabytes on one thread) the threads go on with many small
// ones, and a file that would pass the budget waits for the writer.
TEST_F(ZipEntryQueueTest, entriesAheadAreBoundedByBytes)
{
    const QByteArray small(1000, 's');
    for (int i = 0; i < 100; ++i) {
        const QString rel = QStringLiteral("f%1.txt").arg(i, 3, 10, QLatin1Char('0'));
        writeFile(src() + u'/' + rel, small);
        files << rel;
    }
    JobPool pool(4);
    TZipEntryQueue queue(4, [&](TCopyThread &Job) { Job.Start(pool); });
    EXPECT_EQ(queue.BytesBudget(), 4 * TZipEntryQueue::BytesPerWorker);
    // With 64 workers the budget is capped instead of growing with the thread count. No job is
    // submitted here, so the empty start function isn't called.
    EXPECT_EQ(TZipEntryQueue(64, {}).BytesBudget(), TZipEntryQueue::MostBytes) << "bounded on any machine";
    // One entry may take up to half the budget; a single byte more sends the file to the writer
    // directly.
    EXPECT_TRUE(queue.TakesAhead(queue.BytesBudget() / 2));
    EXPECT_FALSE(queue.TakesAhead(queue.BytesBudget() / 2 + 1));
    TZipWrite zip(path("bytes.zip"), src(), 0, QByteArray(), 3, 65536);
    // Nothing is written during this loop, so all 100 entries, 25 per thread, wait together. A
    // bound by count of a few per thread would fail here.
    for (const QString &f : files) {
        const QString name = src() + u'/' + f;
        ASSERT_TRUE(queue.HasRoom(small.size())) << "room behind " << queue.Count() << " entries";
        queue.Submit(zip, name, name, findData(name), true);
    }
    EXPECT_FALSE(queue.HasRoom(queue.BytesBudget())) << "the budget holds with entries queued";
    while (!queue.Empty()) {
        int ratio = -1;
        queue.WriteOldest(zip, ratio);
    }
    // Without this exception an entry above the budget could wait for room for ever.
    EXPECT_TRUE(queue.HasRoom(queue.BytesBudget() + 1)) << "an empty queue takes any entry";
    zip.WriteDirectory();
    expectContent(path("bytes.zip"), QByteArray());
}

TEST_F(ZipEntryQueueTest, theSpeedLimitHoldsForAllJobsTogether)
{
    // A clock that moves only when a hold sleeps: the jobs together were held at least as long
    // as their bytes need at the rate.
    makeTree(30);
    files.removeAll(QStringLiteral("f005.dat"));  // the one added in its turn
    std::mutex mutex;
    RateLimit::Clock::time_point now{};
    auto limit = std::make_shared<RateLimit>(1000 * 1000, std::make_shared<TRunControl>());
    // Jobs on several threads read and advance this time, so both functions take the mutex.
    limit->setClock(
        [&] {
            std::lock_guard lock(mutex);
            return now;
        },
        [&](RateLimit::Clock::duration Time) {
            std::lock_guard lock(mutex);
            now += Time;
        });
    qint64 total = 0;
    for (const QString &f : files)
        total += QFileInfo(src() + u'/' + f).size();
    JobPool pool(4);
    TZipEntryQueue queue(4, [&](TCopyThread &Job) {
        // All jobs report to the same limit. With one limit per job, four threads could together
        // run at four times the rate.
        Job.setOnProgress(limit->handler());
        Job.Start(pool);
    });
    TZipWrite zip(path("limited.zip"), src(), 0, QByteArray(), 0, 65536);
    addAhead(zip, queue);
    zip.WriteDirectory();
    // At 1000000 bytes a second a total of 6001000 must have taken 6 seconds of the artificial
    // clock; the 1000 bytes are one millisecond of slack.
    EXPECT_GE(now - RateLimit::Clock::time_point{},
              std::chrono::duration_cast<RateLimit::Clock::duration>(std::chrono::duration<double>(double(total - 1000) / 1e6)));
    expectContent(path("limited.zip"), QByteArray());
}

TEST_F(ZipEntryQueueTest, aCancelFailsTheEntriesAndLeavesNoArchive)
{
    makeTree(60);
    const QString name = path("cancelled.zip");
    {
        JobPool pool(4);
        TZipEntryQueue queue(4, [&](TCopyThread &Job) { Job.Start(pool); });
        TZipWrite zip(name, src(), 0, "Secret-42", 3, 65536);
        int submitted = 0;
        for (const QString &f : files) {
            const QString file = src() + u'/' + f;
            const TFileData data = findData(file);
            // Files that don't fit are skipped rather than waited for, because no entry is being
            // written yet.
            if (!queue.TakesAhead(data.FileSize) || !queue.HasRoom(data.FileSize))
                continue;
            queue.Submit(zip, file, file, data, true);
            ++submitted;
        }
        ASSERT_GT(submitted, 4);
        int ratio = -1;
        // One finished entry goes in first, so that the cancel meets an archive that already has
        // content.
        queue.WriteOldest(zip, ratio);
        zip.Cancel();
        try {
            queue.WriteOldest(zip, ratio);
            ADD_FAILURE() << "a cancelled entry is no entry";
        } catch (const EZipError &e) {
            EXPECT_EQ(e.ZipError(), zipCode(128));
        }
        // Drops the entries still queued while the archive object they were submitted for is
        // alive, since it goes out of scope before the queue.
        queue.Discard();
        EXPECT_TRUE(queue.Empty());
    }
    // Checked after the block, when the archive object is gone and has had its chance to remove
    // the file.
    EXPECT_FALSE(QFileInfo::exists(name));
    EXPECT_FALSE(QDirIterator(dir.path(), {QStringLiteral("*kvtmp*")}, QDir::Files | QDir::Hidden).hasNext());
}

TEST_F(ZipEntryQueueTest, aStalledJobFailsItsEntryOnlyAndTheArchiveStaysUsable)
{
    // A job stuck in its source's open is given up once OnTimeout says so: its entry fails with
    // 273, and as the job never touched the archive, the later entries and the directory follow.
    if (!kvtest::haveTool(QStringLiteral("unzip")))
        KV_SKIP_WITHOUT_PEER("unzip missing");
    makeTree(20);
    // Outlives the block below, as the given-up job may still be using it after pool, queue and
    // archive are gone.
    StallingOpen io(QStringLiteral("f004.dat"));
    const QString name = path("stalled.zip");
    {
        // One thread: while the stalled job is held, every job before it is done.
        JobPool pool(1);
        TZipEntryQueue queue(2, [&](TCopyThread &Job) { Job.Start(pool); });
        TZipWrite zip(name, src(), 0, QByteArray(), 0, 65536, io);
        bool gaveUp = false;  // the job stays held: only its own wait ends
        // Answers true once, and only while the job is held. The short circuit leaves gaveUp alone
        // until then, so a timeout question asked earlier doesn't use up the one permission.
        zip.setOnTimeout([&] { return io.held() && !std::exchange(gaveUp, true); });
        QStringList failed;
        addAhead(zip, queue, &failed);
        // Exactly one code in the list means that the entries after the stalled one were written
        // normally.
        EXPECT_EQ(failed, QStringList{QString::number(zipCode(273))});
        EXPECT_EQ(zip.FailedFiles(), QStringList{QStringLiteral("f004.dat")});
        EXPECT_FALSE(zip.ErrorFlag());
        zip.WriteDirectory();
    }
    // Frees the job, then waits for its close, so that it isn't using the layer when the test
    // ends.
    io.release();
    io.waitClosed();
    // The failed file isn't in the archive, so it must leave the expected list too, or count and
    // order would not match.
    files.removeAll(QStringLiteral("f004.dat"));
    EXPECT_EQ(runTool(QStringLiteral("unzip"), {QStringLiteral("-tq"), name}).exitCode, 0);
    expectContent(name, QByteArray());
}

} // namespace
