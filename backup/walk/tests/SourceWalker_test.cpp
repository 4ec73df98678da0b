#include "backup/walk/SourceWalker.h"

#include "backup/tests/WalkerTestSupport.h"
#include "copyengine/CompareThreads.h"
#include "copyengine/ExtFileTools.h"
#include "copyengine/ZipRead.h"
#include "copyengine/ZipWrite.h"
#include "foundation/files/FileIo.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/XlFileUtils.h"
#include "platform/Trash.h"
#include "platform/WinErrors.h"
#include "platform/tests/MountFixture.h"

#include <QBuffer>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

using namespace kv;
using kvtest::readFile;
using kvtest::runTool;
using kvtest::ToolResult;
using kvtest::writeFile;

namespace {

int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// A file layer whose open of one file blocks, as a call on a dead mount does, until released
// (or, so that nothing hangs for ever, a minute has passed). An abandoned worker then goes on
// and ends by itself.
class StallingFileIo : public FileIo
{
public:
    explicit StallingFileIo(QString Name) : m_name(u'/' + std::move(Name)) {}
    ~StallingFileIo() override { release(); }

    int open(const QString &path, int flags, int mode, int &fd) override
    {
        if (path.endsWith(m_name)) {
            std::unique_lock lock(m_mutex);
            ++m_inside;
            ++m_stalls;
            m_changed.notify_all();
            m_changed.wait_for(lock, std::chrono::minutes(1), [&] { return m_released; });
            --m_inside;
            m_changed.notify_all();
        }
        return FileIo::open(path, flags, mode, fd);
    }
    // Waits until a caller is held in open.
    void waitForStall()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::minutes(1), [&] { return m_inside > 0; });
    }
    // Callers held in open now.
    [[nodiscard]] int held()
    {
        std::lock_guard lock(m_mutex);
        return m_inside;
    }
    [[nodiscard]] int stalls()
    {
        std::lock_guard lock(m_mutex);
        return m_stalls;
    }
    // Lets every held caller go on and waits until it has left open.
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
    int m_stalls = 0;
    bool m_released = false;
};

// Releases the stalled callers and waits until every abandoned worker has ended, since it goes
// on calling the file layer the test owns, and then until their threads are gone, so nothing of
// them outlives the test. The thread count alone is no sign: helpers of earlier walks that end
// meanwhile make it drop while a worker still runs.
void releaseStalled(StallingFileIo &io, int threadsBefore)
{
    io.release();
    for (int i = 0; i < 6000 && WorkerThread::AbandonedRunning() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(WorkerThread::AbandonedRunning(), 0) << "an abandoned worker still uses the file layer";
    for (int i = 0; i < 1000 && threadCount() > threadsBefore; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_LE(threadCount(), threadsBefore);
}

bool logHas(const QStringList &lines, const QString &text)
{
    for (const QString &l : lines)
        if (l.contains(text))
            return true;
    return false;
}

class SourceWalkerTest : public kvtest::WalkerFixture
{
protected:
    // A small tree: two files at the root, one in a subfolder, one two levels down.
    void makeTree()
    {
        writeFile(src() + QStringLiteral("/a.txt"), QByteArray(3000, 'a'));
        writeFile(src() + QStringLiteral("/b.bin"), kvtest::randomBytes(70000, 7));
        writeFile(src() + QStringLiteral("/sub/c.txt"), "hello c\n");
        writeFile(src() + QStringLiteral("/sub/deep/d.txt"), kvtest::randomBytes(5000, 9));
    }
    const QStringList treeFiles{QStringLiteral("a.txt"), QStringLiteral("b.bin"), QStringLiteral("sub/c.txt"),
                                QStringLiteral("sub/deep/d.txt")};

    void expectSameTree(const QString &dest)
    {
        const ToolResult r = runTool(QStringLiteral("diff"), {QStringLiteral("-r"), src(), dest});
        EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
    }

    // Walks on a pool of four while another thread (a window's button) pauses the run once
    // AfterItems items were shown and resumes it; whether the engine's control saw the pause.
    bool walkWithAPauseOnThePool(int AfterItems)
    {
        std::atomic<bool> pausedSeen{false};
        std::thread pauser;
        walk([&](TSourceWalker &w) {
            w.Waits().SetPoolSize(4);
            pauser = std::thread([&, engine = w.Waits().EngineControl()] {
                while (int(ui.Items().size()) < AfterItems)
                    std::this_thread::yield();
                control.SetPaused(true);
                pausedSeen = engine->Paused();
                control.SetPaused(false);
            });
        });
        pauser.join();
        return pausedSeen;
    }
};

// ---- Layouts and copy kinds ----------------------------------------------------------------

TEST_F(SourceWalkerTest, separateLayoutsMirrorTheTree)
{
    KV_REQUIRE_TOOL("diff");
    makeTree();
    for (int mode : {dmSepDrives, dmFullPath, dmOneFolder, dmSepRootDirs}) {
        SCOPED_TRACE(mode);
        QDir(dst()).removeRecursively();
        settings.DestMode = mode;
        walk();
        EXPECT_EQ(counters.FilesCopied, 4);
        EXPECT_EQ(counters.ErrCount, 0);
        expectSameTree(destBase());
    }
}

struct KindRow {
    const char *name;
    bool compress;
    bool zip;
    const char *password;
    const char *ext;
};

TEST_F(SourceWalkerTest, everyCopyKindIsReadableByItsTool)
{
    KV_REQUIRE_TOOL("gzip");
    KV_REQUIRE_TOOL("unzip");
    KV_REQUIRE_TOOL("7zz");
    makeTree();
    const KindRow rows[] = {
        {"gzip", true, false, "", ".gz"},
        {"gze", true, false, "Secret-42", ".gze"},
        {"enc", false, false, "Secret-42", ".enc"},
        {"zip", true, false, "", ".zip"},
        {"zip-aes", true, true, "Secret-42", ".zip"},
    };
    for (const KindRow &row : rows) {
        SCOPED_TRACE(row.name);
        QDir(dst()).removeRecursively();
        settings.Compress = row.compress;
        settings.CompressAsZip = QByteArray(row.ext) == ".zip";
        password = row.password;
        walk();
        EXPECT_EQ(counters.FilesCopied, 4);
        EXPECT_EQ(counters.ErrCount, 0);
        for (const QString &f : treeFiles) {
            const QString copy = destBase() + f + QLatin1String(row.ext);
            ASSERT_TRUE(QFileInfo::exists(copy)) << copy.toStdString();
            const QByteArray original = readFile(src() + u'/' + f);
            const QString ext = QLatin1String(row.ext);
            if (ext == QLatin1String(".gz")) {
                EXPECT_EQ(runTool(QStringLiteral("gzip"), {QStringLiteral("-t"), copy}).exitCode, 0);
                EXPECT_EQ(runTool(QStringLiteral("zcat"), {copy}).out, original);
            } else if (ext == QLatin1String(".zip") && password.isEmpty()) {
                EXPECT_EQ(runTool(QStringLiteral("unzip"), {QStringLiteral("-t"), copy}).exitCode, 0);
                EXPECT_EQ(runTool(QStringLiteral("unzip"), {QStringLiteral("-p"), copy}).out, original);
            } else if (ext == QLatin1String(".zip")) {
                const QString pw = QStringLiteral("-p") + QString::fromLatin1(password);
                EXPECT_EQ(runTool(QStringLiteral("7zz"), {QStringLiteral("t"), pw, copy}).exitCode, 0);
                EXPECT_EQ(runTool(QStringLiteral("7zz"), {QStringLiteral("x"), QStringLiteral("-so"), pw, copy}).out,
                          original);
            } else {
                // ".gze" and ".enc" are the suite's own formats: the verify run's worker reads them
                // back with the password and compares them with the source.
                TEncryption crypt(password, 3, 0);
                TCompareThread cmp(copy, src() + u'/' + f, &crypt, ext == QLatin1String(".gze"), false, true, 65536);
                cmp.RunHere();
                EXPECT_EQ(cmp.ErrorCode(), 0);
                EXPECT_NE(readFile(copy).mid(64), original.mid(0, original.size()));
            }
        }
    }
}

TEST_F(SourceWalkerTest, zipLayoutsWriteOneArchivePerFolder)
{
    KV_REQUIRE_TOOL("unzip");
    makeTree();
    for (int mode : {dmZipDriveSubdirs, dmZipSubdirs}) {
        SCOPED_TRACE(mode);
        QDir(dst()).removeRecursively();
        settings.DestMode = mode;
        settings.Compress = true;
        walk();
        EXPECT_EQ(counters.FilesCopied, 4);
        EXPECT_EQ(counters.ErrCount, 0);
        const struct {
            QString folder;
            QStringList entries;
        } archives[] = {
            {QString(), {QStringLiteral("a.txt"), QStringLiteral("b.bin")}},
            {QStringLiteral("sub/"), {QStringLiteral("c.txt")}},
            {QStringLiteral("sub/deep/"), {QStringLiteral("d.txt")}},
        };
        for (const auto &a : archives) {
            const QString zip = destBase() + a.folder + QStringLiteral("backup.zip");
            EXPECT_EQ(runTool(QStringLiteral("unzip"), {QStringLiteral("-t"), zip}).exitCode, 0) << zip.toStdString();
            for (const QString &e : a.entries)
                EXPECT_EQ(runTool(QStringLiteral("unzip"), {QStringLiteral("-p"), zip, e}).out,
                          readFile(src() + u'/' + a.folder + e));
            EXPECT_FALSE(QFileInfo::exists(destBase() + a.folder + QStringLiteral("backup.tmp.zip")));
        }
    }
}

TEST_F(SourceWalkerTest, anEmptyRootArchiveNeverReplacesOneWithFiles)
{
    KV_REQUIRE_TOOL("unzip");
    makeTree();
    for (int mode : {dmZipDriveSubdirs, dmZipSubdirs}) {
        SCOPED_TRACE(mode);
        QDir(dst()).removeRecursively();
        settings.DestMode = mode;
        walk();
        const QString rootZip = destBase() + QStringLiteral("backup.zip");
        const QByteArray before = readFile(rootZip);
        ASSERT_FALSE(before.isEmpty());
        // The root's files are gone (or no longer selected); its subfolders are still there.
        list.InclMode = buInclude;
        list.Include.Add(QStringLiteral("TXT"));
        QFile::rename(src() + QStringLiteral("/a.txt"), path(QStringLiteral("a.txt")));
        const QStringList lines = walk();
        EXPECT_EQ(counters.ErrCount, 0);
        EXPECT_EQ(readFile(rootZip), before);
        EXPECT_TRUE(logHas(lines, QStringLiteral("The previous zip archive is kept: no file was added to \"backup.zip\"")));
        QFile::rename(path(QStringLiteral("a.txt")), src() + QStringLiteral("/a.txt"));
        list.InclMode = buExclude;
        list.Include.Clear();
    }
}

TEST_F(SourceWalkerTest, oneZipLayoutAddsEveryFileToTheRunsArchive)
{
    KV_REQUIRE_TOOL("unzip");
    makeTree();
    QDir().mkpath(src() + QStringLiteral("/empty"));
    settings.DestMode = dmOneZip;
    settings.Compress = true;
    settings.EmptyDirs = true;
    const QString zipName = dst() + QStringLiteral("/all.zip");
    std::unique_ptr<TZipWrite> zip;
    walk([&](TSourceWalker &w) {
        zip = std::make_unique<TZipWrite>(zipName, src(), 0, QByteArray(), 0, 65536);
        state.ZipArchive = zip.get();
        w.Waits().SetZipArchive(zip.get());
    });
    EXPECT_EQ(counters.FilesCopied, 4);
    zip->WriteDirectory();
    zip.reset();
    const ToolResult list = runTool(QStringLiteral("unzip"), {QStringLiteral("-Z1"), zipName});
    EXPECT_EQ(runTool(QStringLiteral("unzip"), {QStringLiteral("-t"), zipName}).exitCode, 0);
    for (const QString &f : treeFiles)
        EXPECT_EQ(runTool(QStringLiteral("unzip"), {QStringLiteral("-p"), zipName, f}).out, readFile(src() + u'/' + f));
    EXPECT_FALSE(list.out.contains("empty")) << "an empty folder's entry is taken back";
}

// A file layer that holds the first source file opened (whichever folder the walk lists first)
// until released, and counts the other source files opened meanwhile.
class FirstOpenHeld : public FileIo
{
public:
    int open(const QString &path, int flags, int mode, int &fd) override
    {
        if (path.endsWith(QStringLiteral(".txt"))) {
            std::unique_lock lock(m_mutex);
            if (!m_first) {
                m_first = true;
                m_holding = true;
                m_changed.notify_all();
                m_changed.wait_for(lock, std::chrono::minutes(1), [&] { return m_released; });
                m_holding = false;
            } else if (m_holding) {
                ++m_openedWhileHeld;
            }
        }
        return FileIo::open(path, flags, mode, fd);
    }
    void waitForHold()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::minutes(1), [&] { return m_holding; });
    }
    [[nodiscard]] int openedWhileHeld()
    {
        std::lock_guard lock(m_mutex);
        return m_openedWhileHeld;
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_first = false, m_holding = false, m_released = false;
    int m_openedWhileHeld = 0;
};

// The entries of one archive are made ahead on the pool across folders: an entry whose data is
// not ready yet (a large file, a slow source) keeps neither the walk nor the other threads at
// its folder's end; the archive keeps the order of one writer.
TEST_F(SourceWalkerTest, oneZipEntriesAreMadeAheadAcrossFolders)
{
    KV_REQUIRE_TOOL("unzip");
    writeFile(src() + QStringLiteral("/a/f0.txt"), QByteArray(5000, 's'));
    for (char folder = 'b'; folder <= 'k'; ++folder)
        for (int i = 0; i < 2; ++i)
            writeFile(src() + QStringLiteral("/%1/f%2.txt").arg(QLatin1Char(folder)).arg(i), QByteArray(3000 + i, folder));
    settings.DestMode = dmOneZip;
    settings.Compress = true;
    settings.CopyTimeout = 0;
    settings.ArchBit = false;
    logMode = 1;  // the verbose log names each folder before its files: it keeps them in line
    QByteArray listings[2];
    for (int pool : {1, 4}) {
        SCOPED_TRACE(pool);
        counters = TRunCounters();
        FirstOpenHeld io;
        std::thread releaser([&] {
            io.waitForHold();
            // Every other file is read while the first one is held, unless the walk waits for it.
            (void)kvtest::waitUntil([&] { return io.openedWhileHeld() >= 20; }, kvtest::scaledMs(pool > 1 ? 10000 : 300));
            io.release();
        });
        const QString zipName = dst() + QStringLiteral("/all%1.zip").arg(pool);
        std::unique_ptr<TZipWrite> zip;
        walk([&](TSourceWalker &w) {
            w.Waits().SetPoolSize(pool);
            zip = std::make_unique<TZipWrite>(zipName, src(), 0, QByteArray(), 0, 65536, io);
            state.ZipArchive = zip.get();
            w.Waits().SetZipArchive(zip.get());
        });
        releaser.join();
        EXPECT_EQ(counters.FilesCopied, 21);
        EXPECT_EQ(counters.ErrCount, 0);
        if (pool > 1)
            EXPECT_EQ(io.openedWhileHeld(), 20) << "the walk waited at the end of the held file's folder";
        zip->WriteDirectory();
        zip.reset();
        EXPECT_EQ(runTool(QStringLiteral("unzip"), {QStringLiteral("-tq"), zipName}).exitCode, 0);
        listings[pool > 1] = runTool(QStringLiteral("unzip"), {QStringLiteral("-Z1"), zipName}).out;
    }
    EXPECT_EQ(listings[1], listings[0]) << "the entries in the order of one writer";
    EXPECT_EQ(listings[1].count('\n'), 32) << listings[1].constData();
}

// Compressed copies on the pool are collected in their order; while the oldest is not done (a
// file of a few megabytes deflated on one thread) the walk starts many more behind it than a few
// per thread, so that the other threads do not run dry.
TEST_F(SourceWalkerTest, compressedCopiesGoOnBehindOneThatTakesLong)
{
    for (int i = 0; i < 40; ++i)
        writeFile(src() + QStringLiteral("/f%1.txt").arg(i, 2, 10, QLatin1Char('0')), QByteArray(2000 + i, 'g'));
    settings.DestMode = dmOneFolder;
    settings.Compress = true;
    settings.CopyTimeout = 0;
    logMode = 1;
    FirstOpenHeld io;
    std::thread releaser([&] {
        io.waitForHold();
        (void)kvtest::waitUntil([&] { return io.openedWhileHeld() >= 39; }, kvtest::scaledMs(10000));
        io.release();
    });
    walk([&](TSourceWalker &w) {
        w.Waits().SetPoolSize(2);
        w.FileCopy().SetCopyIo(&io);
    });
    releaser.join();
    EXPECT_EQ(io.openedWhileHeld(), 39) << "the walk waited behind the held copy";
    EXPECT_EQ(counters.FilesCopied, 40);
    EXPECT_EQ(counters.ErrCount, 0);
    EXPECT_EQ(readFile(destBase() + QStringLiteral("f39.txt.gz")).left(2), QByteArray("\x1f\x8b"));
}

// ---- The copy decision ---------------------------------------------------------------------

struct CompareRow {
    int mode;
    qint64 shift;     // seconds the source is newer than the copy (negative: older)
    bool ignoreHour;
    bool copied;
};

TEST_F(SourceWalkerTest, compareModesDecideByShiftedTimes)
{
    writeFile(src() + QStringLiteral("/f.txt"), "content");
    const CompareRow rows[] = {
        {0, 2, false, false},   {0, 3, false, true},     {0, -3600, true, false}, {0, 3600, true, false},
        {0, 3600, false, true}, {0, -100, false, false}, {1, -3, false, true},    {1, -3600, true, false},
        {1, 3600, true, false}, {1, 2, false, false},    {2, -5, false, true},    {3, 5000, false, false},
    };
    const qint64 base = 1700000000;
    for (const CompareRow &row : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << row.mode << " shift " << row.shift);
        QDir(dst()).removeRecursively();
        settings.CompareMode = row.mode;
        settings.DstIgnore = row.ignoreHour ? 1 : 0;
        touch(src() + QStringLiteral("/f.txt"), QStringLiteral("@%1").arg(base));
        walk();
        ASSERT_EQ(counters.FilesCopied, 1);
        touch(src() + QStringLiteral("/f.txt"), QStringLiteral("@%1").arg(base + row.shift));
        walk();
        EXPECT_EQ(counters.FilesCopied, row.copied ? 1 : 0);
        EXPECT_EQ(counters.FilesTotal, 1);
    }
}

// A link to a file is backed up as its target: a changed target is copied again, also when its
// size stayed the same and the link itself never changed.
TEST_F(SourceWalkerTest, aLinkToAFileIsCopiedAgainWhenItsTargetChanges)
{
    KV_REQUIRE_TOOL("zcat");
    const QString target = src() + QStringLiteral("/a.txt");
    const QString link = src() + QStringLiteral("/link.txt");
    for (const bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "gzip" : "plain");
        QDir(dst()).removeRecursively();
        QFile::remove(link);
        settings.Compress = compress;
        writeFile(target, "old");
        touch(target, QStringLiteral("@1700000000"));
        ASSERT_TRUE(QFile::link(QStringLiteral("a.txt"), link));
        walk();
        ASSERT_EQ(counters.FilesCopied, 2);
        writeFile(target, "new");
        touch(target, QStringLiteral("@1700000100"));
        walk();
        EXPECT_EQ(counters.FilesCopied, 2);
        const QString copy = destBase() + QStringLiteral("link.txt");
        EXPECT_EQ(compress ? runTool(QStringLiteral("zcat"), {copy + QStringLiteral(".gz")}).out : readFile(copy),
                  QByteArray("new"));
        walk();
        EXPECT_EQ(counters.FilesCopied, 0) << "an unchanged target is not copied again";
    }
}

TEST_F(SourceWalkerTest, sizeModeReadsTheStoredSizeAndSeesATruncatedSource)
{
    KV_REQUIRE_TOOL("zcat");
    settings.CompareMode = 3;
    settings.Compress = true;
    const QString f = src() + QStringLiteral("/f.txt");
    writeFile(f, QByteArray(5000, 'x'));
    walk();
    ASSERT_EQ(counters.FilesCopied, 1);
    walk();  // the ".gz" copy is smaller, but it records 5000
    EXPECT_EQ(counters.FilesCopied, 0);
    writeFile(f, QByteArray(5001, 'x'));
    walk();
    EXPECT_EQ(counters.FilesCopied, 1);
    writeFile(f, QByteArray());
    walk();
    EXPECT_EQ(counters.FilesCopied, 1) << "a source truncated to nothing has changed";
    EXPECT_EQ(runTool(QStringLiteral("zcat"), {destBase() + QStringLiteral("f.txt.gz")}).out, QByteArray());
}

TEST_F(SourceWalkerTest, aFatDestinationRefusesFilesOf4GiB)
{
    QFile big(src() + QStringLiteral("/huge.img"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(qint64(4) << 30));  // sparse: 4 GiB, one byte over the limit
    big.close();
    writeFile(src() + QStringLiteral("/small.txt"), "s");
    const QStringList lines = walk([&](TSourceWalker &) { state.TargetType = fsFat; });
    EXPECT_EQ(counters.FilesCopied, 1);
    EXPECT_EQ(counters.ErrCount, 1);
    EXPECT_TRUE(logHas(lines, QStringLiteral("File size exceeds maximum of 4GB for FAT32 destinations: \"huge.img\"")));
    EXPECT_FALSE(QFileInfo::exists(destBase() + QStringLiteral("huge.img")));
}

TEST_F(SourceWalkerTest, otherFormatsGoOnlyAfterTheNewCopy)
{
    writeFile(src() + QStringLiteral("/f.txt"), "plain first");
    walk();
    ASSERT_TRUE(QFileInfo::exists(destBase() + QStringLiteral("f.txt")));
    settings.Compress = true;

    // A ".gz" copy that fails (its source stalls) leaves the plain copy in place.
    touch(src() + QStringLiteral("/f.txt"), QStringLiteral("+1 hour"));
    settings.CopyTimeout = 1;
    const int threads = threadCount();
    {
        StallingFileIo stalling(QStringLiteral("f.txt"));
        walk([&](TSourceWalker &w) { w.FileCopy().SetCopyIo(&stalling); });
        EXPECT_EQ(counters.ErrCount, 1);
        EXPECT_EQ(readFile(destBase() + QStringLiteral("f.txt")), "plain first");
        EXPECT_FALSE(QFileInfo::exists(destBase() + QStringLiteral("f.txt.gz")));
        releaseStalled(stalling, threads);
    }

    writeFile(src() + QStringLiteral("/f.txt"), "now compressed");
    touch(src() + QStringLiteral("/f.txt"), QStringLiteral("+2 hours"));
    walk();
    EXPECT_EQ(counters.FilesCopied, 1);
    EXPECT_TRUE(QFileInfo::exists(destBase() + QStringLiteral("f.txt.gz")));
    EXPECT_FALSE(QFileInfo::exists(destBase() + QStringLiteral("f.txt")));
}

// ---- Security copies and replacement -------------------------------------------------------

// The copies of a folder come from its listing while the run changed nothing there but new
// copies; a case change that gives two files one copy name leaves the first's copy alone and
// names the second as not copied, in every run.
TEST_F(SourceWalkerTest, filesSharingACopyNameSeeEachOthersCopy)
{
    for (int i = 0; i < 300; ++i)  // more than the listing reads ahead
        writeFile(src() + QStringLiteral("/f%1.txt").arg(i), QByteArray::number(i));
    writeFile(src() + QStringLiteral("/Same.txt"), "first");
    writeFile(src() + QStringLiteral("/same.txt"), "second");
    for (const QString name : {QStringLiteral("Same.txt"), QStringLiteral("same.txt")})
        touch(src() + u'/' + name, QStringLiteral("2020-05-06 07:08:09"));
    settings.FnMode = tcLower;
    walk();
    EXPECT_EQ(counters.FilesCopied, 301);
    EXPECT_EQ(counters.ErrCount, 1);
    EXPECT_TRUE(QFileInfo::exists(destBase() + QStringLiteral("same.txt")));
    EXPECT_FALSE(QFileInfo::exists(destBase() + QStringLiteral("Same.txt")));

    // Unchanged: nothing copied but the changed file, every file current.
    writeFile(src() + QStringLiteral("/f7.txt"), "changed");
    touch(src() + QStringLiteral("/f7.txt"), QStringLiteral("+1 hour"));
    walk();
    EXPECT_EQ(counters.FilesCopied, 1);
    EXPECT_EQ(counters.ErrCount, 1);
    EXPECT_EQ(readFile(destBase() + QStringLiteral("f7.txt")), "changed");
}

// Two source files whose copies would have one name: the first listed keeps the copy, the other
// is an error of every run, never taken for up to date by the first one's copy nor written over it.
TEST_F(SourceWalkerTest, twoFilesWithOneCopyNameAreAnError)
{
    struct Row {
        const char *name;
        const char *first, *second, *copy;
        std::function<void(TBackupTaskSettings &)> set;
    };
    const Row rows[] = {
        {"a packed copy and a file of its name", "a.txt", "a.txt.gz", "a.txt.gz",
         [](TBackupTaskSettings &s) { s.Compress = true; s.AktNoComp = QStringList{QStringLiteral("gz")}; }},
        {"names the case change makes one", "Same.txt", "same.txt", "same.txt",
         [](TBackupTaskSettings &s) { s.FnMode = tcLower; }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QDir(src()).removeRecursively();
        QDir(dst()).removeRecursively();
        QDir().mkpath(src());
        settings.Compress = false;
        settings.AktNoComp.clear();
        settings.FnMode = tcNone;
        if (row.set)
            row.set(settings);
        writeFile(src() + u'/' + QLatin1String(row.first), "one");
        writeFile(src() + u'/' + QLatin1String(row.second), "two");
        for (int round = 0; round < 2; ++round) {
            const QString log = walk().join(u'\n');
            EXPECT_EQ(counters.FilesCopied, round == 0 ? 1 : 0) << log.toStdString();
            EXPECT_EQ(counters.ErrCount, 1) << log.toStdString();
            EXPECT_TRUE(log.contains(QStringLiteral("has the same name at the destination as"))) << log.toStdString();
            EXPECT_EQ(QDir(destBase()).entryList(QDir::Files), QStringList{QLatin1String(row.copy)});
        }
    }
}

TEST_F(SourceWalkerTest, securityCopiesKeepTheConfiguredHistory)
{
    settings.BakFiles = true;
    settings.BakSec.DirMode = sdNone;
    settings.BakSec.FileSuffix = QStringLiteral("bak-#");
    settings.BakSec.MaxHist = 3;
    const QString f = src() + QStringLiteral("/r.txt");
    for (int version = 1; version <= 4; ++version) {
        writeFile(f, QByteArray("version ") + QByteArray::number(version));
        touch(f, QStringLiteral("@%1").arg(1700000000 + version * 100));
        walk();
        EXPECT_EQ(counters.FilesCopied, 1);
    }
    const QString d = destBase();
    EXPECT_EQ(readFile(d + QStringLiteral("r.txt")), "version 4");
    EXPECT_EQ(readFile(d + QStringLiteral("r.bak-1.txt")), "version 3");
    EXPECT_EQ(readFile(d + QStringLiteral("r.bak-2.txt")), "version 2");
    EXPECT_EQ(readFile(d + QStringLiteral("r.bak-3.txt")), "version 1");
    EXPECT_EQ(QDir(d).entryList(QDir::Files).size(), 4);
}

// A file layer whose renames onto some names fail, as onto a locked file.
class FailingReplacements : public FileIo
{
public:
    QStringList names;
    int rename(const QString &from, const QString &to) override
    {
        if (names.contains(to))
            return 5;
        return FileIo::rename(from, to);
    }
};

TEST_F(SourceWalkerTest, anIrreplaceableOldCopyGivesTheDupName)
{
    // The file counts once: as one error and a copy when the replacement takes its place, as
    // one error when even an old replacement cannot be replaced. The old copy stays whole under
    // its name, and no temporary file is left.
    const struct {
        bool oldDupLocked;
        int errors, copied;
        const char *dup;
    } rows[] = {{false, 1, 1, "new"}, {true, 1, 0, "older dup"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.oldDupLocked);
        const QString f = src() + QStringLiteral("/report.docx");
        const QString dup = destBase() + QStringLiteral("report-dup.docx");
        writeFile(f, "old");
        touch(f, QStringLiteral("2021-01-01 10:00"));
        QFile::remove(destBase() + QStringLiteral("report.docx"));
        walk();
        writeFile(dup, "older dup");
        writeFile(f, "new");
        touch(f, QStringLiteral("2021-01-01 12:00"));
        FailingReplacements io;
        io.names << destBase() + QStringLiteral("report.docx");
        if (row.oldDupLocked)
            io.names << dup;
        const QStringList lines = walk([&](TSourceWalker &w) { w.Waits().SetFileIo(io); });
        EXPECT_EQ(readFile(destBase() + QStringLiteral("report.docx")), "old");
        EXPECT_EQ(readFile(dup), row.dup);
        EXPECT_TRUE(logHas(lines, QStringLiteral("Copying to replacement file: ") + dup));
        EXPECT_EQ(counters.ErrCount, row.errors);
        EXPECT_EQ(counters.FilesCopied, row.copied);
        EXPECT_EQ(QDir(destBase()).entryList(QDir::Files | QDir::Hidden).size(), 2)
            << qPrintable(QDir(destBase()).entryList(QDir::Files | QDir::Hidden).join(' '));
        QFile::remove(dup);
    }
}

// A security copy is a second name of the old copy made before the new copy replaces it: the
// copy's name never lacks a whole copy, and the security copy is the old one whole.
TEST_F(SourceWalkerTest, aReplacedCopyKeepsItsNameWhileItsSecurityCopyIsMade)
{
    settings.BakFiles = true;
    settings.BakSec.DirMode = sdNone;
    settings.BakSec.FileSuffix = QStringLiteral("bak");
    const QString f = src() + QStringLiteral("/r.txt");
    const QString copy = destBase() + QStringLiteral("r.txt");
    writeFile(f, "old");
    touch(f, QStringLiteral("2021-01-01 10:00"));
    walk();
    writeFile(f, "new");
    touch(f, QStringLiteral("2021-01-01 12:00"));
    // Every rename in the destination looks at the copy's name first.
    FaultInjectingFileIo io;
    QStringList seen;
    io.beforeRename([&] { seen << (QFile::exists(copy) ? readFile(copy) : QByteArray("missing")); });
    walk([&](TSourceWalker &w) { w.Waits().SetFileIo(io); });
    EXPECT_EQ(counters.ErrCount, 0);
    EXPECT_EQ(readFile(copy), "new");
    EXPECT_EQ(readFile(destBase() + QStringLiteral("r.bak.txt")), "old");
    EXPECT_FALSE(seen.isEmpty());
    EXPECT_FALSE(seen.contains(QStringLiteral("missing"))) << qPrintable(seen.join(' '));
}

// A user's own file named like a security copy of another (report.bak.docx beside report.docx)
// keeps its copy: the other file gets no security copy (an error) and its copy is replaced.
TEST_F(SourceWalkerTest, aSecurityCopyNeverTakesTheNameOfASourceFilesCopy)
{
    const struct Row {
        const char *name;
        const char *suffix;
        int history;
        const char *own;
    } rows[] = {
        {"one security copy", "bak", 1, "report.bak.docx"},
        {"a history", "bak#", 3, "report.bak2.docx"},
    };
    settings.BakFiles = true;
    settings.BakSec.DirMode = sdNone;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QDir(src()).removeRecursively();
        QDir(dst()).removeRecursively();
        settings.BakSec.FileSuffix = QLatin1String(row.suffix);
        settings.BakSec.MaxHist = row.history;
        const QString f = src() + QStringLiteral("/report.docx");
        const QString own = QLatin1String(row.own);
        writeFile(src() + u'/' + own, "the user's own file");
        for (int version = 1; version <= 3; ++version) {
            writeFile(f, QByteArray("version ") + QByteArray::number(version));
            touch(f, QStringLiteral("@%1").arg(1700000000 + version * 100));
            const QString log = walk().join(u'\n');
            EXPECT_EQ(readFile(destBase() + own), "the user's own file") << log.toStdString();
            EXPECT_EQ(counters.ErrCount, version == 1 ? 0 : 1) << log.toStdString();
            if (version > 1)
                EXPECT_TRUE(log.contains(QStringLiteral("is not kept as \"") + destBase() + own
                                         + QStringLiteral("\": the source has an entry of that name")))
                    << log.toStdString();
        }
        EXPECT_EQ(readFile(destBase() + QStringLiteral("report.docx")), "version 3");
        EXPECT_EQ(QDir(destBase()).entryList(QDir::Files | QDir::Hidden), (QStringList{own, QStringLiteral("report.docx")}));
    }
}

// ---- Folders and links ---------------------------------------------------------------------

TEST_F(SourceWalkerTest, emptyFoldersAreLeftOutOnlyWhenAsked)
{
    writeFile(src() + QStringLiteral("/a.txt"), "a");
    QDir().mkpath(src() + QStringLiteral("/empty/inner"));
    walk();
    EXPECT_TRUE(QFileInfo(destBase() + QStringLiteral("empty/inner")).isDir());
    QDir(dst()).removeRecursively();
    settings.EmptyDirs = true;
    walk();
    EXPECT_TRUE(QFileInfo::exists(destBase() + QStringLiteral("a.txt")));
    EXPECT_FALSE(QFileInfo::exists(destBase() + QStringLiteral("empty")));
}

TEST_F(SourceWalkerTest, taggedFoldersSelectOrExclude)
{
    writeFile(src() + QStringLiteral("/root.txt"), "r");
    writeFile(src() + QStringLiteral("/A/a.txt"), "a");
    writeFile(src() + QStringLiteral("/A/B/b.txt"), "b");
    writeFile(src() + QStringLiteral("/A/B/C/c.txt"), "c");
    writeFile(src() + QStringLiteral("/D/d.txt"), "d");
    list.SubDirList.Add(src() + QStringLiteral("/A/B"));
    list.IncludeDirs = true;  // "Tagged only"
    QStringList lines = walk();
    EXPECT_EQ(counters.FilesCopied, 2);
    EXPECT_TRUE(QFileInfo::exists(destBase() + QStringLiteral("A/B/b.txt")));
    EXPECT_TRUE(QFileInfo::exists(destBase() + QStringLiteral("A/B/C/c.txt")));
    EXPECT_FALSE(QFileInfo::exists(destBase() + QStringLiteral("root.txt")));
    EXPECT_FALSE(QFileInfo::exists(destBase() + QStringLiteral("A/a.txt")));
    EXPECT_TRUE(logHas(lines, QStringLiteral("Files in root directory are excluded")));
    EXPECT_TRUE(logHas(lines, QStringLiteral("Not selected: \"") + src() + QStringLiteral("/A/\"")));

    QDir(dst()).removeRecursively();
    list.SubDirList.Clear();
    list.SubDirList.Add(src() + QStringLiteral("/A"));
    list.IncludeDirs = false;  // "All except tagged"
    lines = walk();
    EXPECT_EQ(counters.FilesCopied, 2);
    EXPECT_TRUE(QFileInfo::exists(destBase() + QStringLiteral("root.txt")));
    EXPECT_TRUE(QFileInfo::exists(destBase() + QStringLiteral("D/d.txt")));
    EXPECT_FALSE(QFileInfo::exists(destBase() + QStringLiteral("A")));
    EXPECT_TRUE(logHas(lines, QStringLiteral("Excluded directory: \"") + src() + QStringLiteral("/A/\"")));
    EXPECT_FALSE(logHas(lines, src() + QStringLiteral("/A/B")));
}

// A destination folder replaced by a link to a folder elsewhere: the copies of its source folder
// are not written through it, so nothing there is replaced; the next folders are backed up.
TEST_F(SourceWalkerTest, aDestinationFolderThatIsALinkIsNotWrittenThrough)
{
    writeFile(src() + QStringLiteral("/a.txt"), "a");
    writeFile(src() + QStringLiteral("/sub/s.txt"), "source version");
    writeFile(src() + QStringLiteral("/sub/deep/d.txt"), "deep");
    walk();
    ASSERT_EQ(counters.FilesCopied, 3);
    const QString outside = path(QStringLiteral("outside"));
    writeFile(outside + QStringLiteral("/s.txt"), "someone else's file");
    QDir(destBase() + QStringLiteral("sub")).removeRecursively();
    ASSERT_TRUE(QFile::link(outside, destBase() + QStringLiteral("sub")));
    writeFile(src() + QStringLiteral("/a.txt"), "a, newer");
    for (const char *changed : {"/a.txt", "/sub/s.txt"})
        touch(src() + QLatin1String(changed), QStringLiteral("+1 hour"));
    const QString log = walk().join(u'\n');
    EXPECT_EQ(readFile(outside + QStringLiteral("/s.txt")), "someone else's file") << log.toStdString();
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("s.txt")});
    EXPECT_EQ(counters.ErrCount, 1) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("is a link: nothing is copied into it"))) << log.toStdString();
    EXPECT_EQ(readFile(destBase() + QStringLiteral("a.txt")), "a, newer");
}

TEST_F(SourceWalkerTest, aLinkLoopIsLoggedAsSkipped)
{
    writeFile(src() + QStringLiteral("/sub/f.txt"), "f");
    ASSERT_TRUE(QFile::link(src(), src() + QStringLiteral("/sub/loop")));
    settings.UseJunctions = true;
    const QStringList lines = walk();
    EXPECT_TRUE(logHas(lines, QStringLiteral("recursive (skipped)")));
    EXPECT_EQ(counters.FilesCopied, 1);
    EXPECT_FALSE(QFileInfo::exists(destBase() + QStringLiteral("sub/loop")));
}

TEST_F(SourceWalkerTest, aLinkNotFollowedLeavesALinkInfoFile)
{
    // The info holds the link's own text: a relative link stays relative, so that a restore into
    // another folder can make it again.
    writeFile(path(QStringLiteral("elsewhere/x.txt")), "x");
    writeFile(src() + QStringLiteral("/inside/y.txt"), "y");
    ASSERT_TRUE(QFile::link(path(QStringLiteral("elsewhere")), src() + QStringLiteral("/Mail")));
    ASSERT_EQ(::symlink("inside", QFile::encodeName(src() + QStringLiteral("/Near")).constData()), 0);
    settings.IgnoreJunctions = false;
    settings.UseJunctions = false;
    const QStringList lines = walk();
    const auto info = [](const QByteArray &Target) { return QByteArray("\xEF\xBB\xBF# Junction\r\n") + Target + QByteArray("\r\n2\r\n"); };
    EXPECT_EQ(readFile(destBase() + QStringLiteral("Mail.kvlink")), info(path(QStringLiteral("elsewhere")).toUtf8()));
    EXPECT_EQ(readFile(destBase() + QStringLiteral("Near.kvlink")), info("inside"));
    EXPECT_TRUE(logHas(lines, QStringLiteral("write info")));
    EXPECT_FALSE(QFileInfo::exists(destBase() + QStringLiteral("Mail")));
    EXPECT_FALSE(QFileInfo::exists(destBase() + QStringLiteral("Near")));
}

// ---- Time-out, pause and cancel ------------------------------------------------------------

// A small local file is copied under the time-out as well: its copy must never hold the run.
TEST_F(SourceWalkerTest, aStalledCopyEndsWith273AndTheWalkGoesOn)
{
    writeFile(src() + QStringLiteral("/a-stuck"), "new content");
    writeFile(src() + QStringLiteral("/b-fine.txt"), "fine");
    // An older copy of the stuck file must survive the failed attempt.
    writeFile(destBase() + QStringLiteral("a-stuck"), "old copy");
    touch(destBase() + QStringLiteral("a-stuck"), QStringLiteral("2001-01-01"));
    settings.CopyTimeout = 1;
    const int threads = threadCount();
    StallingFileIo stalling(QStringLiteral("a-stuck"));
    const QStringList lines = walk([&](TSourceWalker &w) { w.FileCopy().SetCopyIo(&stalling); });
    EXPECT_TRUE(logHas(lines, QStringLiteral("Timeout error on copying file")));
    EXPECT_EQ(readFile(destBase() + QStringLiteral("b-fine.txt")), "fine");
    EXPECT_EQ(readFile(destBase() + QStringLiteral("a-stuck")), "old copy");
    EXPECT_EQ(counters.ErrCount, 1);
    EXPECT_EQ(state.TimeOutCount, settings.TimeOutMax - 1);
    EXPECT_FALSE(stopped);
    EXPECT_EQ(ui.QuestionCount(), 0) << "a quiet run asks nothing";
    releaseStalled(stalling, threads);
}

TEST_F(SourceWalkerTest, aTimeOutCancelsWhenUsedUpOrWhenTheUserSaysSo)
{
    writeFile(src() + QStringLiteral("/stuck"), "stuck");
    settings.CopyTimeout = 1;
    const struct {
        TInteraction mode;
        int timeOutMax;
        bool answer;
        int questions;
    } rows[] = {{iaQuiet, 1, false, 0}, {iaPrompt, 5, true, 1}};
    for (const auto &row : rows) {
        SCOPED_TRACE(int(row.mode));
        QDir(dst()).removeRecursively();
        interaction = row.mode;
        settings.TimeOutMax = row.timeOutMax;
        ui.ConfirmAnswers = {row.answer};
        const int questionsBefore = ui.QuestionCount();
        const int threads = threadCount();
        StallingFileIo stalling(QStringLiteral("stuck"));
        walk([&](TSourceWalker &w) { w.FileCopy().SetCopyIo(&stalling); });
        EXPECT_TRUE(stopped);
        EXPECT_EQ(state.BuStatus, bsCanceled);
        EXPECT_EQ(ui.QuestionCount() - questionsBefore, row.questions);
        releaseStalled(stalling, threads);
    }
}

// Pipes, sockets and devices are never opened: their reading may never end. Links to them are
// passed over as well; regular files and links to them are copied.
TEST_F(SourceWalkerTest, onlyRegularFilesAreCopied)
{
    const QByteArray fifo = (src() + QStringLiteral("/a-pipe")).toLocal8Bit();
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), src() + QStringLiteral("/b-device")));
    ASSERT_TRUE(QFile::link(src() + QStringLiteral("/a-pipe"), src() + QStringLiteral("/c-pipe-link")));
    writeFile(src() + QStringLiteral("/d-file.txt"), "file");
    ASSERT_TRUE(QFile::link(src() + QStringLiteral("/d-file.txt"), src() + QStringLiteral("/e-file-link")));
    writeFile(src() + QStringLiteral("/f-empty"), QByteArray());
    settings.CopyTimeout = 1;
    // Links are followed, or the link to the device, which leads out of the source folder, would
    // be passed over for that alone.
    settings.UseJunctions = true;
    const QStringList lines = walk();
    for (const char *name : {"a-pipe", "b-device", "c-pipe-link"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(logHas(lines, QStringLiteral("Not selected: \"%1\" - not a regular file").arg(QLatin1String(name))))
            << qPrintable(lines.join(u'\n'));
        EXPECT_FALSE(QFileInfo::exists(destBase() + QLatin1String(name)));
    }
    EXPECT_EQ(counters.ErrCount, 0);
    EXPECT_EQ(counters.FilesTotal, 3);
    EXPECT_EQ(counters.FilesCopied, 3);
    EXPECT_EQ(readFile(destBase() + QStringLiteral("d-file.txt")), "file");
    EXPECT_EQ(readFile(destBase() + QStringLiteral("e-file-link")), "file");
    EXPECT_TRUE(QFileInfo::exists(destBase() + QStringLiteral("f-empty")));
    EXPECT_FALSE(logHas(lines, QStringLiteral("Not selected: \"d-file.txt\"")));
}

// A cancelled run does not wait for a worker that never reaches its next buffer, even without
// a time-out: it gives the worker up after a few seconds and ends.
TEST_F(SourceWalkerTest, aCancelledRunAbandonsAStuckWorkerWithoutTimeOut)
{
    writeFile(src() + QStringLiteral("/big.bin"), kvtest::randomBytes(3 << 20, 5));
    settings.CopyTimeout = 0;
    const int threads = threadCount();
    StallingFileIo stalling(QStringLiteral("big.bin"));
    std::thread canceller([&] {
        stalling.waitForStall();
        control.Cancel(false);
    });
    walk([&](TSourceWalker &w) { w.FileCopy().SetCopyIo(&stalling); });
    canceller.join();
    EXPECT_EQ(stalling.held(), 1) << "the walk waited for the stuck worker";
    EXPECT_TRUE(stopped);
    EXPECT_EQ(state.BuStatus, bsCanceled);
    EXPECT_EQ(counters.FilesCopied, 0);
    EXPECT_FALSE(QFileInfo::exists(destBase() + QStringLiteral("big.bin")));
    releaseStalled(stalling, threads);
}

// Whether a small file may be copied by the run's own thread is decided by the file system that
// holds it: below a local source folder a network mount keeps the worker, which a cancel can
// give up.
TEST_F(SourceWalkerTest, aSmallFileOnANetworkMountBelowTheSourceKeepsTheWorker)
{
    kvtest::MountFixture fx;
    fx.addMountAt(QStringLiteral("/"), QStringLiteral("ext4"), QStringLiteral("/dev/vda1"));
    fx.addMountAt(src() + QStringLiteral("/net"), QStringLiteral("nfs4"), QStringLiteral("srv:/export"));
    kvtest::TmpfsMount mount(src() + QStringLiteral("/net"));
    if (!mount.mounted())
        GTEST_SKIP() << "no privilege to mount a file system";
    writeFile(src() + QStringLiteral("/net/small.txt"), "small");
    settings.CopyTimeout = 0;
    const int threads = threadCount();
    StallingFileIo stalling(QStringLiteral("small.txt"));
    std::thread canceller([&] {
        stalling.waitForStall();
        control.Cancel(false);
    });
    walk([&](TSourceWalker &w) { w.FileCopy().SetCopyIo(&stalling); });
    canceller.join();
    EXPECT_EQ(stalling.held(), 1) << "the run's own thread copied the file";
    EXPECT_EQ(state.BuStatus, bsCanceled);
    EXPECT_FALSE(QFileInfo::exists(destBase() + QStringLiteral("net/small.txt")));
    releaseStalled(stalling, threads);
}

// Pauses the run when the copy of the named file is announced.
class PausingUi : public TScriptedRunUi
{
public:
    TRunControl *control = nullptr;
    QString trigger;
    std::atomic<bool> paused{false};

protected:
    void Changed() override
    {
        TScriptedRunUi::Changed();
        if (!paused && m_state.Prompt.endsWith(trigger)) {
            paused = true;
            control->SetPaused(true);
        }
    }
};

TEST_F(SourceWalkerTest, aPausedWorkerIsHeldAndNeverTimesOut)
{
    writeFile(src() + QStringLiteral("/big.bin"), kvtest::randomBytes(3 << 20, 3));
    settings.CopyTimeout = 1;
    settings.TaskBufferSize = 65536;
    PausingUi pausing;
    pausing.control = &control;
    pausing.trigger = QStringLiteral("big.bin");
    QStringList lines;
    std::atomic<bool> done{false};
    std::thread run([&] {
        kv::RunLogSettings ls;
        ls.LogDir = m_dir.path() + QStringLiteral("/logs/");
        ls.DefaultLogName = ls.LogDir + QStringLiteral("run.log");
        RunLog log(ls);
        (void)log.OpenLogFile(3, QString(), false);
        LoggedFileOps ops(log, {}, nullptr, &control, &pausing);
        state.Start(iaQuiet, 0, NowDateTime(), settings.TimeOutMax);
        state.TargetType = GetFileSystem(dst());
        TBackupRunContext ctx{state, settings, log, ops, pausing, host, control, program};
        TSourceWalker walker(ctx);
        walker.BackupSourceFolder(src(), destBase(), QString(), false, counters, list);
        done = true;
    });
    while (!pausing.paused)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Longer than the time-out: the held worker must neither finish nor be given up.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(done);
    EXPECT_FALSE(QFileInfo::exists(destBase() + QStringLiteral("big.bin")));
    control.SetPaused(false);
    run.join();
    EXPECT_EQ(counters.FilesCopied, 1);
    EXPECT_EQ(counters.ErrCount, 0);
    EXPECT_EQ(readFile(destBase() + QStringLiteral("big.bin")), readFile(src() + QStringLiteral("/big.bin")));
}

TEST_F(SourceWalkerTest, cancelEndsTheWalkWithItsStatus)
{
    for (int i = 0; i < 6; ++i)
        writeFile(src() + QStringLiteral("/f%1.txt").arg(i), QByteArray(100, char('a' + i)));
    for (const bool all : {false, true}) {
        SCOPED_TRACE(all);
        QDir(dst()).removeRecursively();
        control.Reset();
        ui.CancelAtItem(&control, int(ui.Items().size()) + 3, all);
        walk();
        EXPECT_TRUE(stopped);
        EXPECT_EQ(state.BuStatus, all ? bsCancelAll : bsCanceled);
        EXPECT_LT(counters.FilesCopied, 3);
        EXPECT_EQ(ui.QuestionCount(), 0);
    }
}

TEST_F(SourceWalkerTest, copiesRunningBesideEachOtherGiveTheSameBackup)
{
    // New small files are copied several at once; replacements, empty and large files one at a
    // time between them. Whatever ran beside, the tree, the counters and the log are those of a
    // walk that copies one file after the other. The verbose log, which writes each file's
    // lines when it is decided, always copies one at a time.
    KV_REQUIRE_TOOL("diff");
    for (int i = 0; i < 160; ++i) {
        const QString dir = src() + (i < 100 ? QStringLiteral("/") : QStringLiteral("/sub/"));
        const qint64 size = i % 23 == 0 ? 0 : i % 31 == 0 ? 2 * 1024 * 1024 : 1 + (i * 977) % 40000;
        writeFile(dir + QStringLiteral("f%1.txt").arg(i, 3, 10, QLatin1Char('0')), kvtest::randomBytes(size, i));
    }
    // A folder whose full medium may be changed interactively asks once, for the file that
    // found it full: its copies run one at a time as well.
    struct Row {
        int logMode;
        int pool;
        kv::TInteraction interaction;
        bool pooled;
    };
    QStringList expectedLog;
    kv::TRunCounters expected;
    for (const Row row : {Row{2, 0, kv::iaQuiet, false}, Row{2, 3, kv::iaQuiet, true}, Row{3, 3, kv::iaQuiet, false},
                          Row{2, 3, kv::iaPrompt, false}}) {
        SCOPED_TRACE(testing::Message() << "log " << row.logMode << " pool " << row.pool << " interaction "
                                        << int(row.interaction));
        interaction = row.interaction;
        QDir(dst()).removeRecursively();
        // Every seventh file has an older copy to replace.
        for (int i = 0; i < 160; i += 7) {
            const QString rel = (i < 100 ? QString() : QStringLiteral("sub/")) + QStringLiteral("f%1.txt").arg(i, 3, 10, QLatin1Char('0'));
            writeFile(destBase() + rel, "old");
            touch(destBase() + rel, QStringLiteral("2001-01-01"));
        }
        logMode = row.logMode;
        const QStringList lines = walk([&](TSourceWalker &w) { w.Waits().SetPoolSize(row.pool); });
        expectSameTree(destBase());
        EXPECT_EQ(counters.FilesCopied, 160);
        EXPECT_EQ(counters.ErrCount, 0);
        EXPECT_FALSE(QDirIterator(dst(), {QStringLiteral("*.kvtmp-*")}, QDir::Files | QDir::Hidden,
                                  QDirIterator::Subdirectories)
                         .hasNext());
        EXPECT_EQ(lastPooledCopies > 100, row.pooled) << lastPooledCopies;
        if (row.logMode != 2 || row.interaction != kv::iaQuiet)
            continue;
        if (!row.pooled) {
            expectedLog = lines;
            EXPECT_TRUE(logHas(lines, QStringLiteral("sub"))) << "the log names the folders";
            expected = counters;
        } else {
            EXPECT_EQ(lines, expectedLog);
            EXPECT_EQ(counters.BytesCopied, expected.BytesCopied);
        }
    }
}

TEST_F(SourceWalkerTest, foldersEndBehindTheirCopiesWithTheirTimesAndAttributes)
{
    // The pool runs on across folders: a folder's attributes and times are set once its last
    // copy is done, so every destination folder has its source's, and the log and counters are
    // those of a walk with one worker.
    KV_REQUIRE_TOOL("diff");
    QStringList folders;
    for (int a = 0; a < 8; ++a) {
        folders << QStringLiteral("d%1").arg(a);
        for (int b = 0; b < 3; ++b)
            folders << QStringLiteral("d%1/e%2").arg(a).arg(b);
    }
    int n = 0;
    for (const QString &f : folders)
        for (int i = 0; i < 12; ++i, ++n)
            writeFile(src() + u'/' + f + QStringLiteral("/f%1.txt").arg(i), kvtest::randomBytes(1 + (n * 7919) % 16000, n));
    // Deepest first, so that making a subfolder does not move its parent's time again.
    for (qsizetype i = folders.size() - 1; i >= 0; --i) {
        const QString dir = src() + u'/' + folders[i];
        touch(dir, QStringLiteral("@%1").arg(1600000000 + i * 3600));
        if (i % 5 == 0)
            ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0555), 0);
    }
    QStringList oneWorker;
    QStringList oneFolders;
    kv::TRunCounters oneCounters;
    for (const int pool : {0, 4}) {
        SCOPED_TRACE(testing::Message() << "pool " << pool);
        QDir(dst()).removeRecursively();
        logMode = 2;
        const QStringList lines = walk([&](TSourceWalker &w) { w.Waits().SetPoolSize(pool); });
        expectSameTree(destBase());
        EXPECT_EQ(counters.FilesCopied, n);
        EXPECT_EQ(counters.ErrCount, 0);
        EXPECT_EQ(lastPooledCopies, pool > 0 ? n : 0);
        // Folder attributes as one worker leaves them (a folder's read-only bit is not copied).
        QStringList made;
        for (const QString &f : folders) {
            const QString d = destBase() + f;
            EXPECT_EQ(QFileInfo(d).lastModified(), QFileInfo(src() + u'/' + f).lastModified()) << qPrintable(f);
            made << QStringLiteral("%1 %2 %3").arg(f).arg(XlFileGetAttr(d, false)).arg(int(QFileInfo(d).permissions()));
        }
        if (pool == 0) {
            oneWorker = lines;
            oneFolders = made;
            oneCounters = counters;
            continue;
        }
        EXPECT_EQ(made, oneFolders);
        EXPECT_EQ(lines, oneWorker);
        EXPECT_EQ(counters.BytesCopied, oneCounters.BytesCopied);
        EXPECT_EQ(counters.FilesTotal, oneCounters.FilesTotal);
    }
    for (const QString &f : folders)
        (void)::chmod(QFile::encodeName(src() + u'/' + f).constData(), 0755);
}

TEST_F(SourceWalkerTest, replacementsAndVerifiedCopiesBesideEachOtherEqualOneWorker)
{
    // Replacements of old copies and verified copies run on the pool too; each takes its old
    // copy's place (with its security copy) when it is completed, in the order of the files.
    KV_REQUIRE_TOOL("diff");
    QStringList files;
    for (int i = 0; i < 90; ++i) {
        const QString rel = QStringLiteral("%1/f%2.txt").arg(i < 40 ? QStringLiteral("a") : QStringLiteral("a/b")).arg(i);
        writeFile(src() + u'/' + rel, kvtest::randomBytes(1 + (i * 7919) % 20000, i));
        files << rel;
    }
    struct Row {
        const char *name;
        bool verify;
        bool old;     // every other file has an older copy
        int secMode;  // security copies: -1 none, else their folder mode
        bool pooled;
    };
    const Row rows[] = {
        {"replace", false, true, -1, true},
        {"verify new", true, false, -1, true},
        {"verify and replace", true, true, -1, true},
        {"security subfolder", false, true, sdSubDir, true},
        {"security beside", false, true, sdNone, false},
    };
    for (const Row &row : rows) {
        QStringList oneWorker;
        kv::TRunCounters oneCounters;
        for (const int pool : {0, 4}) {
            SCOPED_TRACE(testing::Message() << row.name << " pool " << pool);
            QDir(dst()).removeRecursively();
            if (row.old) {
                for (int i = 0; i < files.size(); i += 2) {
                    writeFile(destBase() + files[i], "old");
                    touch(destBase() + files[i], QStringLiteral("2001-01-01"));
                }
            }
            settings.Verify = row.verify;
            settings.BakFiles = row.secMode >= 0;
            settings.BakSec.DirMode = row.secMode >= 0 ? TSecDirMode(row.secMode) : sdNone;
            settings.BakSec.FileSuffix = QStringLiteral("bak-#");
            settings.BakSec.DirPrefix = QStringLiteral("kept");
            settings.BakSec.MaxHist = 2;
            logMode = 2;
            const QStringList lines = walk([&](TSourceWalker &w) { w.Waits().SetPoolSize(pool); });
            EXPECT_EQ(counters.FilesCopied, 90);
            EXPECT_EQ(counters.FilesVerified, row.verify ? 90 : 0);
            EXPECT_EQ(counters.ErrCount, 0);
            for (const QString &f : files)
                EXPECT_EQ(readFile(destBase() + f), readFile(src() + u'/' + f)) << qPrintable(f);
            EXPECT_FALSE(QDirIterator(dst(), {QStringLiteral("*.kvtmp-*")}, QDir::Files | QDir::Hidden,
                                      QDirIterator::Subdirectories)
                             .hasNext());
            if (row.secMode >= 0) {
                int kept = 0;
                for (QDirIterator it(dst(), {QStringLiteral("*bak-1*")}, QDir::Files, QDirIterator::Subdirectories);
                     it.hasNext(); it.next())
                    ++kept;
                EXPECT_EQ(kept, 45);
            }
            if (pool == 0) {
                EXPECT_EQ(lastPooledCopies, 0);
                oneWorker = lines;
                oneCounters = counters;
                continue;
            }
            EXPECT_EQ(lastPooledCopies, row.pooled ? 90 : 45) << lastPooledCopies;
            EXPECT_EQ(lines, oneWorker);
            EXPECT_EQ(counters.BytesCopied, oneCounters.BytesCopied);
            EXPECT_EQ(counters.FilesTotal, oneCounters.FilesTotal);
        }
    }
}

TEST_F(SourceWalkerTest, aSourceNamedLikeAnotherFilesFormatKeepsItsCopy)
{
    // "x" and "x.gz" side by side in the source: the new copy of "x" deletes its other formats,
    // never the copy of "x.gz", whether the copies run one at a time or beside each other.
    for (const int pool : {0, 4}) {
        SCOPED_TRACE(testing::Message() << "pool " << pool);
        QDir(dst()).removeRecursively();
        for (int i = 0; i < 20; ++i) {
            writeFile(src() + QStringLiteral("/x%1").arg(i), "version 1");
            writeFile(src() + QStringLiteral("/x%1.gz").arg(i), kvtest::randomBytes(3000, i));
        }
        logMode = 2;
        walk([&](TSourceWalker &w) { w.Waits().SetPoolSize(pool); });
        EXPECT_EQ(counters.FilesCopied, 40);
        for (int i = 0; i < 20; ++i) {
            writeFile(src() + QStringLiteral("/x%1").arg(i), "version 2");
            touch(src() + QStringLiteral("/x%1").arg(i), QStringLiteral("+1 hour"));
        }
        walk([&](TSourceWalker &w) { w.Waits().SetPoolSize(pool); });
        EXPECT_EQ(counters.FilesCopied, 20);
        EXPECT_EQ(counters.ErrCount, 0);
        for (int i = 0; i < 20; ++i) {
            EXPECT_EQ(readFile(destBase() + QStringLiteral("x%1").arg(i)), "version 2");
            EXPECT_EQ(readFile(destBase() + QStringLiteral("x%1.gz").arg(i)), readFile(src() + QStringLiteral("/x%1.gz").arg(i)))
                << i;
        }
    }
}

TEST_F(SourceWalkerTest, compressedAndEncryptedCopiesBesideEachOtherGiveTheSameBackup)
{
    // Per-file gzip, ".gze", ".enc" and one-file zip copies run on the pool several at once: the
    // log and the counters are those of a walk with one worker, and each copy reads back with
    // its tool or, for the suite's own formats, the verify run's worker.
    KV_REQUIRE_TOOL("gzip");
    KV_REQUIRE_TOOL("unzip");
    KV_REQUIRE_TOOL("7zz");
    QStringList files;
    for (int i = 0; i < 48; ++i) {
        const QString rel = (i < 30 ? QString() : QStringLiteral("sub/")) + QStringLiteral("f%1.txt").arg(i, 2, 10, QLatin1Char('0'));
        QByteArray data = kvtest::randomBytes(1 + (i * 7919) % 30000, i);
        data += QByteArray((i * 4099) % 60000, char('a' + i % 26));
        writeFile(src() + u'/' + rel, data);
        files << rel;
    }
    const KindRow rows[] = {
        {"gzip", true, false, "", ".gz"},
        {"gze", true, false, "Secret-42", ".gze"},
        {"enc", false, false, "Secret-42", ".enc"},
        {"zip", true, false, "", ".zip"},
        {"zip-aes", true, true, "Secret-42", ".zip"},
    };
    for (const KindRow &row : rows) {
        QStringList oneWorker;
        kv::TRunCounters oneCounters;
        for (const int pool : {0, 4}) {
            SCOPED_TRACE(testing::Message() << row.name << " pool " << pool);
            QDir(dst()).removeRecursively();
            settings.Compress = row.compress;
            settings.CompressAsZip = QByteArray(row.ext) == ".zip";
            password = row.password;
            logMode = 2;
            const QStringList lines = walk([&](TSourceWalker &w) { w.Waits().SetPoolSize(pool); });
            EXPECT_EQ(counters.FilesCopied, 48);
            EXPECT_EQ(counters.ErrCount, 0);
            EXPECT_EQ(lastPooledCopies, pool > 0 ? 48 : 0);
            if (pool == 0) {
                oneWorker = lines;
                oneCounters = counters;
                continue;
            }
            EXPECT_EQ(lines, oneWorker);
            EXPECT_EQ(counters.BytesCopied, oneCounters.BytesCopied);
            EXPECT_EQ(counters.FilesTotal, oneCounters.FilesTotal);
            const QString ext = QLatin1String(row.ext);
            for (const QString &f : files) {
                const QString copy = destBase() + f + ext;
                ASSERT_TRUE(QFileInfo::exists(copy)) << copy.toStdString();
                const QByteArray original = readFile(src() + u'/' + f);
                if (ext == QLatin1String(".gz")) {
                    EXPECT_EQ(runTool(QStringLiteral("gzip"), {QStringLiteral("-t"), copy}).exitCode, 0);
                    EXPECT_EQ(runTool(QStringLiteral("zcat"), {copy}).out, original);
                } else if (ext == QLatin1String(".zip") && password.isEmpty()) {
                    EXPECT_EQ(runTool(QStringLiteral("unzip"), {QStringLiteral("-t"), copy}).exitCode, 0);
                    EXPECT_EQ(runTool(QStringLiteral("unzip"), {QStringLiteral("-p"), copy}).out, original);
                } else if (ext == QLatin1String(".zip")) {
                    const QString pw = QStringLiteral("-p") + QString::fromLatin1(password);
                    EXPECT_EQ(runTool(QStringLiteral("7zz"), {QStringLiteral("t"), pw, copy}).exitCode, 0);
                } else {
                    TEncryption crypt(password, 3, 0);
                    TCompareThread cmp(copy, src() + u'/' + f, &crypt, ext == QLatin1String(".gze"), false, true, 65536);
                    cmp.RunHere();
                    EXPECT_EQ(cmp.ErrorCode(), 0) << copy.toStdString();
                }
            }
        }
    }
}

TEST_F(SourceWalkerTest, theSpeedLimitAndAPauseHoldForCopiesBesideEachOther)
{
    // With a speed limit the pooled copies report to the shared limit, and a pause from another
    // thread (a window's button) closes the gate of every pooled copy: the engine's control is
    // paused while the walk waits, and after the resume every copy is whole.
    for (int i = 0; i < 60; ++i)
        writeFile(src() + QStringLiteral("/f%1.txt").arg(i), kvtest::randomBytes(1 + (i * 7919) % 20000, i));
    settings.MaxRate = 100000;  // kByte/s: high enough not to slow the test
    logMode = 2;
    EXPECT_TRUE(walkWithAPauseOnThePool(10));
    EXPECT_EQ(lastPooledCopies, 60);
    EXPECT_EQ(counters.FilesCopied, 60);
    EXPECT_EQ(counters.ErrCount, 0);
    expectSameTree(destBase());
}

TEST_F(SourceWalkerTest, aThrottledCopyBesideTheWalkMovesTheClockAndTheStepBar)
{
    // One file of ten buffers at 1,000 kByte/s: about 2.5 s, which the display must follow
    // while the walk waits for the pooled copy, not only when it is collected.
    const QByteArray data = kvtest::randomBytes(10 * DefaultCopyBufferSize, 17);
    writeFile(src() + QStringLiteral("/big.bin"), data);
    settings.MaxRate = 1000;
    logMode = 2;
    std::atomic<bool> walked{false};
    std::set<QString> clocks;
    std::set<int> steps;
    std::thread sampler;
    walk([&](TSourceWalker &w) {
        w.Waits().SetPoolSize(2);
        sampler = std::thread([&] {
            while (!walked.load()) {
                const TProgressSnapshot s = ui.Snapshot();
                if (s.StepProgress > 0 && s.StepProgress < 100) {
                    clocks.insert(s.ElapsedTime);
                    steps.insert(s.StepProgress);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    });
    walked = true;
    sampler.join();
    EXPECT_EQ(lastPooledCopies, 1);
    EXPECT_EQ(counters.FilesCopied, 1);
    EXPECT_EQ(readFile(destBase() + QStringLiteral("big.bin")), data);
    EXPECT_GE(steps.size(), 3U) << "the step bar follows the copy's bytes";
    EXPECT_GE(clocks.size(), 2U) << "the clock goes on during the copy";
}

TEST_F(SourceWalkerTest, aCancelWhileCopiesRunBesideLeavesOnlyWholeCopies)
{
    // Spread over folders, so that the copies running at the cancel belong to several, and
    // every other file replaces an older copy.
    for (int i = 0; i < 300; ++i)
        writeFile(src() + QStringLiteral("/d%1/f%2.txt").arg(i % 7).arg(i), kvtest::randomBytes(1 + (i * 7919) % 60000, i));
    for (const int item : {5, 40, 150}) {
        SCOPED_TRACE(item);
        QDir(dst()).removeRecursively();
        for (int i = 1; i < 300; i += 2) {
            const QString old = destBase() + QStringLiteral("d%1/f%2.txt").arg(i % 7).arg(i);
            writeFile(old, "old");
            touch(old, QStringLiteral("2001-01-01"));
        }
        control.Reset();
        ui.CancelAtItem(&control, int(ui.Items().size()) + item, false);
        logMode = 2;
        walk([&](TSourceWalker &w) { w.Waits().SetPoolSize(3); });
        EXPECT_GT(lastPooledCopies, 0);
        EXPECT_TRUE(stopped);
        EXPECT_EQ(state.BuStatus, bsCanceled);
        EXPECT_LT(counters.FilesCopied, 300);
        // Each copy there is whole (new, or the old one still), and each new one counted;
        // nothing half-written is left.
        int present = 0;
        for (QDirIterator it(destBase(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
            const QString copy = it.next();
            ASSERT_FALSE(copy.contains(QStringLiteral(".kvtmp-"))) << qPrintable(copy);
            const QByteArray bytes = readFile(copy);
            if (bytes == "old")
                continue;
            EXPECT_EQ(bytes, readFile(src() + u'/' + QDir(destBase()).relativeFilePath(copy))) << qPrintable(copy);
            ++present;
        }
        EXPECT_EQ(present, counters.FilesCopied);
    }
}

TEST_F(SourceWalkerTest, archiveEntriesMadeOnThePoolGiveTheSameArchiveAndLog)
{
    // The entries of a folder's archive are deflated (and encrypted) on the pool ahead of their
    // turn and added in file order: the verbose log and the counters are those of a walk with
    // one worker, and every archive reads back whole, split or with encrypted names as well.
    // Empty files, small ones and files above the in-memory bound (added in their turn) mix.
    KV_REQUIRE_TOOL("unzip");
    KV_REQUIRE_TOOL("7zz");
    QStringList files;
    for (int i = 0; i < 45; ++i) {
        const QString rel = (i < 33 ? QString() : QStringLiteral("sub/")) + QStringLiteral("f%1.txt").arg(i, 2, 10, QLatin1Char('0'));
        const qint64 size = i % 11 == 0 ? 0 : i == 7 ? 17 * 1024 * 1024 : i == 20 ? 5 * 1024 * 1024 : 1 + (i * 7919) % 30000;
        QByteArray data = kvtest::randomBytes(size / 2, i);
        data += QByteArray(size - size / 2, char('a' + i % 26));
        writeFile(src() + u'/' + rel, data);
        files << rel;
    }
    struct Row {
        const char *name;
        QByteArray password;
        bool encryptNames;
        qint64 maxZipSize;
    };
    const Row rows[] = {
        {"plain", "", false, 0},
        {"aes", "Secret-42", false, 0},
        {"aes, encrypted names", "Secret-42", true, 0},
        {"split", "", false, 700000},
        {"split aes", "Secret-42", false, 700000},
    };
    settings.DestMode = dmZipSubdirs;
    settings.Compress = true;
    logMode = 3;
    for (const Row &row : rows) {
        QStringList oneWorker;
        kv::TRunCounters oneCounters;
        password = row.password;
        settings.EncryptFilenames = row.encryptNames;
        settings.MaxZipSize = row.maxZipSize;
        for (const int pool : {1, 4}) {
            SCOPED_TRACE(testing::Message() << row.name << " pool " << pool);
            QDir(dst()).removeRecursively();
            const QStringList lines = walk([&](TSourceWalker &w) { w.Waits().SetPoolSize(pool); });
            EXPECT_EQ(counters.FilesCopied, 45);
            EXPECT_EQ(counters.ErrCount, 0);
            EXPECT_EQ(lastPooledCopies, pool > 1 ? 44 : 0) << "all but the large file ahead";
            if (pool == 1) {
                oneWorker = lines;
                oneCounters = counters;
                EXPECT_TRUE(logHas(lines, QStringLiteral("f44.txt")));
            } else {
                EXPECT_EQ(lines, oneWorker);
                EXPECT_EQ(counters.BytesCopied, oneCounters.BytesCopied);
                EXPECT_EQ(counters.FilesTotal, oneCounters.FilesTotal);
            }
            for (const QString &folder : {QString(), QStringLiteral("sub/")}) {
                const QString zip = destBase() + folder + QStringLiteral("backup.zip");
                if (row.maxZipSize == 0) {
                    if (row.password.isEmpty())
                        EXPECT_EQ(runTool(QStringLiteral("unzip"), {QStringLiteral("-tq"), zip}).exitCode, 0);
                    const QStringList pw = row.password.isEmpty() ? QStringList{} : QStringList{QStringLiteral("-p") + QString::fromLatin1(row.password)};
                    EXPECT_EQ(runTool(QStringLiteral("7zz"), QStringList{QStringLiteral("t")} + pw + QStringList{zip}).exitCode, 0);
                }
                // The engine's own reader: every entry byte for byte.
                TZipRead read(zip, row.password, row.password.isEmpty() ? 0 : 3);
                read.ReadDirectory();
                int entries = 0;
                for (const QString &f : files) {
                    if (!f.startsWith(folder) || (folder.isEmpty() && f.contains(u'/')))
                        continue;
                    const QString out = path(QStringLiteral("extracted"));
                    const auto it = std::find_if(read.Directory().begin(), read.Directory().end(),
                                                 [&](const TZipEntry &e) { return e.Name == f.mid(folder.size()); });
                    ASSERT_NE(it, read.Directory().end()) << qPrintable(f);
                    try {
                        read.ExtractToFile(int(it - read.Directory().begin()), out, false);
                    } catch (const EZipError &e) {
                        ADD_FAILURE() << qPrintable(f) << ": " << e.ZipError() << " " << qPrintable(e.SysErrorMsg());
                    }
                    EXPECT_EQ(readFile(out), readFile(src() + u'/' + f)) << qPrintable(f);
                    QFile::remove(out);
                    ++entries;
                }
                EXPECT_EQ(int(read.Directory().size()), entries);
                if (row.encryptNames)
                    EXPECT_FALSE(readFile(zip).contains("f01.txt")) << "names are sealed";
            }
            EXPECT_FALSE(QDirIterator(dst(), {QStringLiteral("*.kvtmp-*")}, QDir::Files | QDir::Hidden,
                                      QDirIterator::Subdirectories)
                             .hasNext());
        }
    }
}

TEST_F(SourceWalkerTest, aCancelOrPauseWhileArchiveEntriesRunOnThePool)
{
    // A pause closes the gate of every entry on the pool; a cancel ends the walk, and no archive
    // is left under its name unless it is whole, nor any temporary file.
    KV_REQUIRE_TOOL("unzip");
    for (int i = 0; i < 200; ++i)
        writeFile(src() + QStringLiteral("/f%1.txt").arg(i), kvtest::randomBytes(1 + (i * 7919) % 60000, i));
    writeFile(src() + QStringLiteral("/sub/s.txt"), "sub");
    settings.DestMode = dmZipSubdirs;
    settings.Compress = true;
    settings.MaxRate = 100000;  // kByte/s: the shared limit, high enough not to slow the test
    logMode = 2;
    EXPECT_TRUE(walkWithAPauseOnThePool(30));
    EXPECT_EQ(counters.FilesCopied, 201);
    EXPECT_EQ(lastPooledCopies, 201);
    EXPECT_EQ(runTool(QStringLiteral("unzip"), {QStringLiteral("-tq"), destBase() + QStringLiteral("backup.zip")}).exitCode, 0);

    settings.MaxRate = 0;
    for (const int item : {20, 80, 160}) {
        SCOPED_TRACE(item);
        QDir(dst()).removeRecursively();
        control.Reset();
        ui.CancelAtItem(&control, int(ui.Items().size()) + item, false);
        walk([&](TSourceWalker &w) { w.Waits().SetPoolSize(4); });
        EXPECT_GT(lastPooledCopies, 0);
        EXPECT_TRUE(stopped);
        EXPECT_EQ(state.BuStatus, bsCanceled);
        EXPECT_FALSE(QFileInfo::exists(destBase() + QStringLiteral("backup.zip"))) << "the root's archive was cut short";
        for (QDirIterator it(dst(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
            const QString file = it.next();
            EXPECT_FALSE(file.contains(QStringLiteral(".kvtmp-"))) << qPrintable(file);
            if (file.endsWith(QStringLiteral(".zip")))
                EXPECT_EQ(runTool(QStringLiteral("unzip"), {QStringLiteral("-tq"), file}).exitCode, 0) << qPrintable(file);
        }
    }
}

// ---- Metadata and the source ---------------------------------------------------------------

// With "Verify copied files" a copy whose time stamp could not be set on its temporary file is
// read back all the same; the log calls a file verified only when it was, and the run counts
// the verified copies apart from the copied ones.
TEST_F(SourceWalkerTest, aCopyWhoseTimeStampFailedIsVerifiedAndCountedSo)
{
    writeFile(src() + QStringLiteral("/v.txt"), "verify me");
    writeFile(src() + QStringLiteral("/w.txt"), "and me");
    settings.Verify = true;
    FaultInjectingFileIo io;
    io.failOn(FaultInjectingFileIo::Op::SetTimes, 1, ERROR_ACCESS_DENIED);
    const QStringList lines = walk([&](TSourceWalker &w) { w.Waits().SetFileIo(io); });
    EXPECT_EQ(counters.FilesCopied, 2);
    EXPECT_EQ(counters.FilesVerified, 2);
    EXPECT_EQ(counters.WarnCount, 1);
    // The copy without a warning has its line (the verbose log names a warned copy only in its
    // warning).
    EXPECT_TRUE(logHas(lines, QStringLiteral("Copied and verified: "))) << qPrintable(lines.join(QLatin1Char(10)));

    // Without the verification nothing is called verified.
    settings.Verify = false;
    writeFile(src() + QStringLiteral("/v.txt"), "changed");
    touch(src() + QStringLiteral("/v.txt"), QStringLiteral("2030-01-01 00:00"));
    const QStringList plain = walk();
    EXPECT_EQ(counters.FilesCopied, 1);
    EXPECT_EQ(counters.FilesVerified, 0);
    EXPECT_FALSE(logHas(plain, QStringLiteral("verified"))) << qPrintable(plain.join('\n'));
}

TEST_F(SourceWalkerTest, metadataSurvivesTheCopy)
{
    KV_REQUIRE_TOOL("setfattr");
    KV_REQUIRE_TOOL("getfattr");
    KV_REQUIRE_TOOL("setfacl");
    KV_REQUIRE_TOOL("getfacl");
    const QString f = src() + QStringLiteral("/m.txt");
    writeFile(f, "meta");
    ASSERT_EQ(::chmod(f.toLocal8Bit().constData(), 0640), 0);
    if (runTool(QStringLiteral("setfattr"), {QStringLiteral("-n"), QStringLiteral("user.note"), QStringLiteral("-v"),
                                             QStringLiteral("kept"), f})
            .exitCode
        != 0)
        GTEST_SKIP() << "the scratch file system keeps no user xattrs";
    ASSERT_EQ(runTool(QStringLiteral("setfacl"), {QStringLiteral("-m"), QStringLiteral("u:12345:r"), f}).exitCode, 0);
    touch(f, QStringLiteral("2020-02-03 04:05:06"));
    writeFile(src() + QStringLiteral("/dir/in.txt"), "in");
    touch(src() + QStringLiteral("/dir"), QStringLiteral("2019-05-06 07:08:09"));
    settings.CopyAltStreams = true;
    settings.CopyPermissions = true;
    walk();
    ASSERT_EQ(counters.FilesCopied, 2);
    EXPECT_EQ(counters.WarnCount, 0);
    const QString c = destBase() + QStringLiteral("m.txt");
    const auto stat = [](const QString &n, const char *fmt) {
        return runTool(QStringLiteral("stat"), {QStringLiteral("-c"), QString::fromLatin1(fmt), n}).out;
    };
    EXPECT_EQ(stat(c, "%a %Y"), stat(f, "%a %Y"));
    EXPECT_EQ(stat(destBase() + QStringLiteral("dir"), "%Y"), stat(src() + QStringLiteral("/dir"), "%Y"));
    const auto attrs = [](const QString &n) {
        return runTool(QStringLiteral("getfattr"), {QStringLiteral("-d"), QStringLiteral("--absolute-names"), n})
            .out.split('\n')
            .mid(1);
    };
    EXPECT_EQ(attrs(c), attrs(f));
    EXPECT_TRUE(attrs(c).contains("user.note=\"kept\""));
    const auto acl = [](const QString &n) {
        return runTool(QStringLiteral("getfacl"), {QStringLiteral("-c"), QStringLiteral("-p"), n}).out;
    };
    EXPECT_EQ(acl(c), acl(f));
    EXPECT_TRUE(acl(c).contains("user:12345:r--"));
}

TEST_F(SourceWalkerTest, theCopyHasItsTimesAndAttributesUnderEveryOption)
{
    // The worker sets them on its temporary file, a verified copy's streams and permissions
    // follow on the final name; either way the result is the same. The temporary file may come
    // out read-only (a umask or a default ACL without the owner's write bit) and the source's
    // archive bit may have been cleared: neither may show in the copy.
    KV_REQUIRE_TOOL("setfattr");
    KV_REQUIRE_TOOL("getfattr");
    KV_REQUIRE_TOOL("setfacl");
    const struct {
        bool verify, extras, noArchive, readOnly;
        bool cleared = false;   // the source's archive bit is clear
        mode_t umask = 022;
        bool readOnlyAcl = false;  // the destination folder's default ACL makes new files read-only
        bool allTimes = false;     // creation time option: the last-access time goes along
    } rows[] = {
        {false, false, false, false},
        {false, true, true, true},
        {true, false, true, false},
        {true, true, false, true},
        {true, true, true, false},
        {false, false, false, false, true},
        {false, false, false, true, true, 0277},
        {false, false, false, false, false, 0277, false, true},
        {false, true, false, false, false, 0277},
        {false, false, false, false, false, 022, true, true},
        {true, false, false, false, false, 022, true},
    };
    const QString f = src() + QStringLiteral("/t.txt");
    const QString c = destBase() + QStringLiteral("t.txt");
    ASSERT_TRUE(QDir().mkpath(destBase()));
    const auto stat = [](const QString &format, const QString &n) {
        return runTool(QStringLiteral("stat"), {QStringLiteral("-c"), format, n}).out;
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << row.verify << row.extras << row.noArchive << row.readOnly << row.cleared
                                        << " umask " << row.umask << " acl " << row.readOnlyAcl << " all "
                                        << row.allTimes);
        QFile::remove(c);
        QFile::remove(f);
        writeFile(f, "timed");
        touch(f, QStringLiteral("2020-02-03 04:05:06"));
        ASSERT_EQ(::chmod(f.toLocal8Bit().constData(), row.readOnly ? 0444 : 0640), 0);
        if (row.extras
            && runTool(QStringLiteral("setfattr"), {QStringLiteral("-n"), QStringLiteral("user.note"), QStringLiteral("-v"),
                                                    QStringLiteral("kept"), f})
                       .exitCode
                   != 0)
            GTEST_SKIP() << "the scratch file system keeps no user xattrs";
        if (row.cleared)
            ASSERT_EQ(ChangeFileAttr(f, FILE_ATTRIBUTE_ARCHIVE, true, false), 0);
        const QStringList acl = row.readOnlyAcl ? QStringList{QStringLiteral("-d"), QStringLiteral("-m"),
                                                              QStringLiteral("u::r-x,g::r-x,o::r-x"), destBase()}
                                                : QStringList{QStringLiteral("-k"), destBase()};
        if (runTool(QStringLiteral("setfacl"), acl).exitCode != 0)
            GTEST_SKIP() << "the scratch file system keeps no ACLs";
        const QByteArray accessed = stat(QStringLiteral("%X"), f);
        settings.Verify = row.verify;
        settings.CopyAltStreams = row.extras;
        settings.CopyPermissions = row.extras;
        settings.NoArchive = row.noArchive;
        settings.CreationTime = row.allTimes;
        const mode_t umaskBefore = ::umask(row.umask);
        const QStringList lines = walk();
        ::umask(umaskBefore);
        ASSERT_EQ(counters.FilesCopied, 1);
        EXPECT_EQ(counters.WarnCount, 0);
        EXPECT_EQ(counters.ErrCount, 0);
        EXPECT_EQ(stat(QStringLiteral("%Y"), c), stat(QStringLiteral("%Y"), f));
        if (row.allTimes)
            EXPECT_EQ(stat(QStringLiteral("%X"), c), accessed);
        const qint32 attr = FileGetAttr(c, false);
        EXPECT_EQ(bool(attr & FILE_ATTRIBUTE_ARCHIVE), !row.noArchive && !row.cleared);
        EXPECT_EQ(bool(attr & FILE_ATTRIBUTE_READONLY), row.readOnly);
        EXPECT_EQ(logHas(lines, QStringLiteral("Options:  Copy alternate data streams, Copy file permissions")),
                  row.extras);
        if (row.extras)
            EXPECT_TRUE(runTool(QStringLiteral("getfattr"), {QStringLiteral("-d"), QStringLiteral("--absolute-names"), c})
                            .out.contains("user.note=\"kept\""));
        ::chmod(c.toLocal8Bit().constData(), 0640);
        ::chmod(f.toLocal8Bit().constData(), 0640);
    }
}

TEST_F(SourceWalkerTest, deletedSourcesGoToTheTrashOrStay)
{
    qputenv("XDG_DATA_HOME", path(QStringLiteral("data")).toLocal8Bit());
    settings.DeleteFile = true;
    writeFile(src() + QStringLiteral("/gone.txt"), "gone");
    walk();
    EXPECT_FALSE(QFileInfo::exists(src() + QStringLiteral("/gone.txt")));
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("data/Trash/files/gone.txt"))));
    writeFile(src() + QStringLiteral("/kept.txt"), "kept");
    sys::setTrashRenameFault(EACCES);
    const QStringList lines = walk();
    sys::setTrashRenameFault(0);
    EXPECT_TRUE(QFileInfo::exists(src() + QStringLiteral("/kept.txt"))) << "no hard delete when the Trash fails";
    EXPECT_TRUE(logHas(lines, QStringLiteral("Could not delete source file: ")));
    EXPECT_EQ(counters.ErrCount, 1);
}

// Layouts 6 and 7: a folder's sources are reset or moved to the Trash only once that folder's
// archive is complete and in place; an archive that fails keeps its sources as they were.
TEST_F(SourceWalkerTest, folderArchivesChangeTheirSourcesOnlyWhenComplete)
{
    KV_REQUIRE_TOOL("unzip");
    qputenv("XDG_DATA_HOME", path(QStringLiteral("data")).toLocal8Bit());
    const struct {
        const char *name;
        bool deleteFile;
        bool failArchive;
    } cases[] = {
        {"reset, archive complete", false, false},
        {"reset, archive fails", false, true},
        {"delete, archive complete", true, false},
        {"delete, archive fails", true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dst()).removeRecursively();
        QDir(path(QStringLiteral("data"))).removeRecursively();
        const QString a = src() + QStringLiteral("/a.txt");
        const QString b = src() + QStringLiteral("/sub/b.txt");
        writeFile(a, "a");
        writeFile(b, "b");
        for (const QString &f : {a, b}) {
            ASSERT_EQ(XlChangeFileAttr(f, FILE_ATTRIBUTE_ARCHIVE, false, true), 0);
            if (!(XlFileGetAttr(f, true) & FILE_ATTRIBUTE_ARCHIVE))
                GTEST_SKIP() << "the scratch file system keeps no user xattrs";
        }
        for (int mode : {dmZipDriveSubdirs, dmZipSubdirs}) {
            SCOPED_TRACE(mode);
            settings.DestMode = mode;
            settings.ArchBit = !c.deleteFile;
            settings.DeleteFile = c.deleteFile;
            FaultInjectingFileIo io;
            if (c.failArchive)
                io.failOn(FaultInjectingFileIo::Op::Sync, 1, ERROR_IO_DEVICE, true);
            const QStringList lines = walk([&](TSourceWalker &w) { w.SetZipIo(&io); });
            EXPECT_TRUE(state.PendingSourceActions.empty());
            for (const QString &folder : {QString(), QStringLiteral("sub/")}) {
                const QString zip = destBase() + folder + QStringLiteral("backup.zip");
                EXPECT_EQ(QFileInfo::exists(zip), !c.failArchive) << zip.toStdString();
                EXPECT_EQ(logHas(lines, "Zip archive \"" + folder + "backup.zip\" was not created!"), c.failArchive);
                if (!c.failArchive) {
                    EXPECT_EQ(runTool(QStringLiteral("unzip"), {QStringLiteral("-t"), zip}).exitCode, 0);
                }
            }
            if (c.failArchive) {
                EXPECT_EQ(counters.ErrCount, 2);
                EXPECT_EQ(readFile(a), "a");
                EXPECT_EQ(readFile(b), "b");
                EXPECT_TRUE(XlFileGetAttr(a, true) & FILE_ATTRIBUTE_ARCHIVE);
                EXPECT_TRUE(XlFileGetAttr(b, true) & FILE_ATTRIBUTE_ARCHIVE);
                EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("data/Trash"))));
                continue;  // the same sources serve the other layout
            }
            EXPECT_EQ(counters.ErrCount, 0);
            EXPECT_TRUE(logHas(lines, QStringLiteral("Zip archive \"sub/backup.zip\" was verified")))
                << "an archive whose sources change afterwards is verified first";
            if (c.deleteFile) {
                EXPECT_FALSE(QFileInfo::exists(a));
                EXPECT_FALSE(QFileInfo::exists(b));
                EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("data/Trash/files/b.txt"))));
                break;  // the sources are gone
            }
            EXPECT_FALSE(XlFileGetAttr(a, true) & FILE_ATTRIBUTE_ARCHIVE);
            EXPECT_FALSE(XlFileGetAttr(b, true) & FILE_ATTRIBUTE_ARCHIVE);
            for (const QString &f : {a, b})
                ASSERT_EQ(XlChangeFileAttr(f, FILE_ATTRIBUTE_ARCHIVE, false, true), 0);
        }
    }
}

// Whether the file system of f keeps user extended attributes (the archive marker).
bool keepsUserXattrs(const QString &f)
{
    return runTool(QStringLiteral("setfattr"),
                   {QStringLiteral("-n"), QStringLiteral("user.probe"), QStringLiteral("-v"), QStringLiteral("1"), f})
               .exitCode
           == 0;
}

TEST_F(SourceWalkerTest, theArchiveAttributeDrivesIncrementalRuns)
{
    const QString f = src() + QStringLiteral("/inc.txt");
    writeFile(f, "first");
    if (!keepsUserXattrs(f))
        GTEST_SKIP() << "the scratch file system keeps no user xattrs, so every file counts as changed";
    settings.ArchBit = true;
    walk();
    ASSERT_EQ(counters.FilesCopied, 1);
    EXPECT_FALSE(XlFileGetAttr(f, true) & FILE_ATTRIBUTE_ARCHIVE) << "the copy reset the source's archive bit";
    settings.UseArch = true;
    settings.OnlyArch = true;
    const QStringList lines = walk();
    EXPECT_EQ(counters.FilesCopied, 0);
    EXPECT_EQ(counters.FilesTotal, 1);
    EXPECT_TRUE(logHas(lines, QStringLiteral("Skipped - archive bit not set at source")));
    writeFile(f, "second");
    walk();
    EXPECT_EQ(counters.FilesCopied, 1);
    EXPECT_EQ(readFile(destBase() + QStringLiteral("inc.txt")), "second");
}

// A file changed while it was copied (here: after its last byte was read, before its copy took
// its name) keeps its archive bit: the copy holds the older bytes, and the next incremental run
// must copy it again.
TEST_F(SourceWalkerTest, aFileChangedDuringItsCopyKeepsItsArchiveBit)
{
    const QString f = src() + QStringLiteral("/moving.txt");
    writeFile(f, "as copied");
    if (!keepsUserXattrs(f))
        GTEST_SKIP() << "the scratch file system keeps no user xattrs, so every file counts as changed";
    settings.ArchBit = true;
    FaultInjectingFileIo io;
    bool changed = false;
    io.beforeRename([&] {
        if (!std::exchange(changed, true))
            writeFile(f, "changed while it was copied");
    });
    walk([&](TSourceWalker &w) { w.Waits().SetFileIo(io); });
    ASSERT_TRUE(changed);
    ASSERT_EQ(counters.FilesCopied, 1);
    EXPECT_EQ(readFile(destBase() + QStringLiteral("moving.txt")), "as copied");
    EXPECT_TRUE(XlFileGetAttr(f, true) & FILE_ATTRIBUTE_ARCHIVE) << "a changed file must stay marked as changed";

    settings.UseArch = true;
    settings.OnlyArch = true;
    walk();
    EXPECT_EQ(counters.FilesCopied, 1);
    EXPECT_EQ(readFile(destBase() + QStringLiteral("moving.txt")), "changed while it was copied");
    EXPECT_FALSE(XlFileGetAttr(f, true) & FILE_ATTRIBUTE_ARCHIVE) << "an unchanged copy resets the bit";
}

// The listing reads a file's archive marker only when something asks for the archive bit; every
// such reader still gets the bit the marker gives: attribute filters, the archive-bit modes, the
// reset of up-to-date files and the verbose lines. The marker of "clear.txt" is written by
// setfattr, as the emulation writes it (mtime, size and inode).
TEST_F(SourceWalkerTest, unchangedFilesStillSeeTheirArchiveBit)
{
    writeFile(src() + QStringLiteral("/set.txt"), "set");
    writeFile(src() + QStringLiteral("/clear.txt"), "clear");
    writeFile(src() + QStringLiteral("/sub/set2.txt"), "set2");
    walk();
    ASSERT_EQ(counters.FilesCopied, 3);
    const QString clear = src() + QStringLiteral("/clear.txt");
    const ToolResult st = runTool(QStringLiteral("stat"), {QStringLiteral("-c"), QStringLiteral("%.9Y:%s:%i"), clear});
    ASSERT_EQ(st.exitCode, 0);
    const QString marker = QString::fromUtf8(st.out.trimmed());
    const ToolResult fa = runTool(QStringLiteral("setfattr"), {QStringLiteral("-n"), QStringLiteral("user.kelvane.arch"),
                                                               QStringLiteral("-v"), marker, clear});
    ASSERT_EQ(fa.exitCode, 0) << fa.err.constData();
    ASSERT_FALSE(XlFileGetAttr(clear, true) & FILE_ATTRIBUTE_ARCHIVE);

    const QString notSelectedClear = QStringLiteral("Not selected: \"clear.txt\" (5 B ----)");
    const QString notSelectedSet = QStringLiteral("Not selected: \"set.txt\" (3 B -a--)");
    const QString skippedClear = QStringLiteral("Skipped - archive bit not set at source: \"clear.txt\"");
    const struct {
        const char *what;
        TAttrMode archiveFilter;
        bool useArch;
        int filesTotal;
        int filesCopied;
        QStringList expected;
        QStringList absent;
    } cases[] = {
        {"only files with the archive bit", amInclude, false, 2, 0, {notSelectedClear}, {notSelectedSet}},
        {"only files without it", amExclude, false, 1, 0, {notSelectedSet}, {notSelectedClear}},
        {"the archive bit decides", amIgnore, true, 3, 2, {skippedClear}, {notSelectedClear, notSelectedSet}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        list.Attributes.Archive = c.archiveFilter;
        settings.UseArch = c.useArch;
        settings.OnlyArch = c.useArch;
        const QStringList lines = walk();
        EXPECT_EQ(counters.FilesCopied, c.filesCopied);
        EXPECT_EQ(counters.FilesTotal, c.filesTotal);
        for (const QString &text : c.expected)
            EXPECT_TRUE(logHas(lines, text)) << qPrintable(text + u'\n' + lines.join(u'\n'));
        for (const QString &text : c.absent)
            EXPECT_FALSE(logHas(lines, text)) << qPrintable(text);
    }
    list.Attributes.Archive = amIgnore;
    settings.UseArch = false;
    settings.OnlyArch = false;

    // Resetting archive bits: the up-to-date files that had the bit lose it (" (A)"), the other
    // keeps its marker; nothing is copied.
    settings.ArchBit = true;
    const QStringList lines = walk();
    EXPECT_EQ(counters.FilesCopied, 0);
    EXPECT_TRUE(logHas(lines, QStringLiteral("up to date: \"set.txt\" (3 B) (A)")));
    EXPECT_TRUE(logHas(lines, QStringLiteral("up to date: \"sub/set2.txt\" (4 B) (A)")));
    EXPECT_TRUE(logHas(lines, QStringLiteral("up to date: \"clear.txt\" (5 B)")));
    EXPECT_FALSE(logHas(lines, QStringLiteral("up to date: \"clear.txt\" (5 B) (A)")));
    EXPECT_TRUE(logHas(lines, QStringLiteral(" -a-- "))) << "the verbose lines show the bit as it was read";
    for (const QString &f : {QStringLiteral("/set.txt"), QStringLiteral("/clear.txt"), QStringLiteral("/sub/set2.txt")})
        EXPECT_FALSE(XlFileGetAttr(src() + f, true) & FILE_ATTRIBUTE_ARCHIVE) << qPrintable(f);
}

TEST_F(SourceWalkerTest, anFtpDestinationWithoutItsClientFailsClearly)
{
    writeFile(src() + QStringLiteral("/x.txt"), "x");
    settings.BuFtp = true;
    settings.Destination = QStringLiteral("ftp.example.org/backup");
    const QStringList lines = walk();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(counters.ErrCount, 1);
    EXPECT_EQ(counters.FilesTotal, 0);
    EXPECT_TRUE(logHas(lines, QStringLiteral("FTP destinations are not available in this program")));
    EXPECT_FALSE(state.ErrorText.isEmpty());
}

// An FTP side that accepts everything and keeps the temporary archives it is given to upload.
class RecordingFtp : public TFtpWalkSeam
{
public:
    bool EnterFolder(const QString &, const QString &, TRunCounters &) override { return true; }
    bool LeaveFolder(TRunCounters &) override { return true; }
    int CopyFile(const QString &, const QString &, const TFileInfo &, bool, TRunCounters &) override { return 0; }
    void WriteFtpLinkInfo(const QString &, const QByteArray &) override {}
    int UploadZipToFtp(const QString &ZipFile, const QString &, int &Segments, qint64 &Bytes) override
    {
        uploaded << ZipFile;
        Segments = 1;
        Bytes = QFileInfo(ZipFile).size();
        return 0;
    }
    QStringList uploaded;
};

TEST_F(SourceWalkerTest, folderArchivesForFtpHaveTemporaryNamesOfTheirOwn)
{
    makeTree();
    program.TempDir = path(QStringLiteral("tmp"));
    QDir().mkpath(program.TempDir);
    settings.BuFtp = true;
    settings.DestMode = dmZipSubdirs;
    RecordingFtp ftp;
    walk([&](TSourceWalker &w) { w.SetFtpSeam(&ftp); });
    ASSERT_EQ(ftp.uploaded.size(), 3) << qPrintable(ftp.uploaded.join(u' '));
    EXPECT_EQ(QSet<QString>(ftp.uploaded.begin(), ftp.uploaded.end()).size(), 3) << qPrintable(ftp.uploaded.join(u' '));
    for (const QString &name : ftp.uploaded) {
        EXPECT_TRUE(name.startsWith(program.TempDir + u'/')) << qPrintable(name);
        EXPECT_TRUE(name.contains(QLatin1String(TempNameMarker))) << qPrintable(name);
        EXPECT_TRUE(name.endsWith(QStringLiteral(".zip"))) << qPrintable(name);
    }
}

TEST_F(SourceWalkerTest, theLockMarkerIsNeverCopied)
{
    writeFile(src() + QStringLiteral("/Kelvex.lock"), "lock");
    writeFile(src() + QStringLiteral("/x.txt"), "x");
    walk();
    EXPECT_EQ(counters.FilesTotal, 1);
    EXPECT_FALSE(QFileInfo::exists(destBase() + QStringLiteral("Kelvex.lock")));
}

} // namespace
