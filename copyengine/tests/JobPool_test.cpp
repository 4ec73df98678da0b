#include "copyengine/JobPool.h"

#include "CopyTestSupport.h"
#include "copyengine/CompareThreads.h"
#include "copyengine/EncFiles.h"
#include "copyengine/GzipFiles.h"
#include "copyengine/RateLimit.h"
#include "foundation/crypto/AesLib.h"
#include "testsupport/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sched.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace kv;
using namespace kvtest;

namespace {

constexpr int JobPoolBuf = 64 * 1024;

// Holds every job that reports until Wanted jobs are inside at once: the pool passes only when it
// really runs that many side by side (no timing involved).
struct Meeting {
    explicit Meeting(int Wanted) : wanted(Wanted) {}
    std::mutex mutex;
    std::condition_variable cv;
    int inside = 0;
    int most = 0;
    const int wanted;

    TFileProgressEvent handler()
    {
        return [this](TFileAction, qint64 Count, bool) {
            if (Count >= 0)
                return;
            std::unique_lock lock(mutex);
            ++inside;
            most = std::max(most, inside);
            cv.notify_all();
            cv.wait(lock, [this] { return most >= wanted; });
            --inside;
        };
    }
};

std::unique_ptr<TWinCopyThread> copyJob(const QString &Src, const QString &Dst, TCopyOptions Options,
                                        TEncryption *Crypt = nullptr)
{
    return std::make_unique<TWinCopyThread>(Src, Dst, Crypt, Options | coTimeStamp, true, JobPoolBuf);
}

// Waits for each job in order, as a run collects them; returns their codes.
std::vector<int> collect(std::vector<std::unique_ptr<TWinCopyThread>> &Jobs)
{
    std::vector<int> codes;
    for (auto &job : Jobs) {
        EXPECT_TRUE(job->waitFor(60000));
        codes.push_back(job->ErrorCode());
    }
    return codes;
}

} // namespace

TEST(JobPool, RunsJobsSideBySideEachOnceAndInTheOrderTheyCame)
{
    QTemporaryDir dir;
    constexpr int Threads = 3;
    JobPool pool(Threads);
    Meeting meeting(Threads);
    std::vector<std::unique_ptr<TWinCopyThread>> jobs;
    std::vector<QByteArray> data;
    for (int i = 0; i < 24; ++i) {
        data.push_back(randomBytes(JobPoolBuf * (i % 3) + 17 * i + 1, quint32(i + 1)));
        writeFile(dir.filePath(QStringLiteral("s%1").arg(i)), data.back());
        jobs.push_back(copyJob(dir.filePath(QStringLiteral("s%1").arg(i)), dir.filePath(QStringLiteral("d%1").arg(i)), {}));
        if (i < Threads)
            jobs.back()->setOnProgress(meeting.handler());
        jobs.back()->Start(pool);
    }
    const std::vector<int> codes = collect(jobs);
    EXPECT_EQ(meeting.most, Threads);
    for (int i = 0; i < 24; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(codes[size_t(i)], 0);
        EXPECT_EQ(readFile(dir.filePath(QStringLiteral("d%1").arg(i))), data[size_t(i)]);
    }
    EXPECT_TRUE(leftovers(dir.path()).isEmpty());
}

TEST(JobPool, AThreadLostToAnAbandonedJobIsReplacedAndLaterJobsRun)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("big"), randomBytes(8 * JobPoolBuf, 3));
    writeFile(dir.filePath("small"), randomBytes(100, 4));
    HangingFileIo io;
    JobPool pool(1);
    std::unique_ptr<TCopyThread> stuck = copyJob(dir.filePath("big"), dir.filePath("stuck.copy"), {});
    stuck->setFileIo(io);
    stuck->Start(pool);
    // The only thread hangs in the third read: the owner gives the job up.
    EXPECT_EQ(WaitForWorker(stuck, 200) & 0xFFF, feCopyTimeoutError);
    EXPECT_EQ(stuck, nullptr);
    std::vector<std::unique_ptr<TWinCopyThread>> later;
    for (int i = 0; i < 4; ++i) {
        later.push_back(copyJob(dir.filePath("small"), dir.filePath(QStringLiteral("after%1").arg(i)), {}));
        later.back()->Start(pool);
    }
    for (int code : collect(later))
        EXPECT_EQ(code, 0);
    io.release.set_value();
    for (int i = 0; i < 500 && io.closes < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("stuck.copy")));
}

TEST(JobPool, JobsStillQueuedWhenThePoolEndsEndCancelled)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("src"), randomBytes(3 * JobPoolBuf, 5));
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false, released = false;
    std::vector<std::unique_ptr<TWinCopyThread>> jobs;
    auto pool = std::make_unique<JobPool>(1);
    for (int i = 0; i < 5; ++i) {
        jobs.push_back(copyJob(dir.filePath("src"), dir.filePath(QStringLiteral("d%1").arg(i)), {}));
        if (i == 0) {
            // The first job holds the only thread until the test lets it go.
            jobs.back()->setOnProgress([&](TFileAction, qint64 Count, bool) {
                if (Count >= 0)
                    return;
                std::unique_lock lock(mutex);
                entered = true;
                cv.notify_all();
                cv.wait(lock, [&] { return released; });
            });
        }
        jobs.back()->Start(*pool);
    }
    {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return entered; });
    }
    std::thread ender([&] { pool.reset(); });
    while (!jobs.back()->isCancelled())
        std::this_thread::yield();
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    cv.notify_all();
    ender.join();
    EXPECT_EQ(jobs[0]->ErrorCode(), 0);
    for (size_t i = 1; i < jobs.size(); ++i) {
        ASSERT_TRUE(jobs[i]->Done());
        EXPECT_EQ(jobs[i]->ErrorCode() & 0xFFF, ecUserBreak);
        EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("d%1").arg(i))));
    }
    EXPECT_TRUE(leftovers(dir.path()).isEmpty());
}

// Per-file gzip, ".gze", ".enc" and one-file zip copies made several at once are read back by the
// peers and by the engine, and every encrypted copy has a salt of its own.
TEST(JobPool, CompressedAndEncryptedCopiesMadeSideBySideReadBack)
{
    if (!haveTool("gzip") || !haveTool("unzip") || !haveTool("7zz"))
        KV_SKIP_WITHOUT_PEER("gzip, unzip or 7zz missing");
    QTemporaryDir dir;
    TEncryption crypt("pool secret", 3, 4 * 1024 * 1024);
    JobPool pool(4);
    struct Kind {
        const char *ext;
        TCopyOptions options;
        bool encrypted;
    };
    const Kind kinds[] = {{".gz", coCompress, false}, {".zip", coZipCompress, false}, {".gze", coCompress, true},
                          {".enc", {}, true}, {".zipx", coZipCompress, true}};
    std::vector<std::unique_ptr<TWinCopyThread>> jobs;
    std::vector<QString> names;
    std::vector<QByteArray> data;
    for (int i = 0; i < 30; ++i) {
        const Kind &kind = kinds[i % 5];
        QByteArray bytes = randomBytes(300 + i * 997, quint32(i + 7));
        bytes += QByteArray(5000, char('a' + i % 26));  // something to deflate
        data.push_back(bytes);
        const QString src = dir.filePath(QStringLiteral("f%1").arg(i));
        writeFile(src, bytes);
        names.push_back(src + QString::fromLatin1(kind.ext));
        jobs.push_back(copyJob(src, names.back(), kind.options, kind.encrypted ? &crypt : nullptr));
        jobs.back()->Start(pool);
    }
    for (int code : collect(jobs))
        EXPECT_EQ(code, 0);
    std::set<QByteArray> salts;
    for (int i = 0; i < 30; ++i) {
        SCOPED_TRACE(names[size_t(i)].toStdString());
        const Kind &kind = kinds[i % 5];
        const QString name = names[size_t(i)];
        if (!kind.encrypted && kind.options == coCompress) {
            EXPECT_EQ(runTool("gzip", {"-t", name}).exitCode, 0);
            EXPECT_EQ(runTool("gzip", {"-dc", name}).out, data[size_t(i)]);
        } else if (kind.options == coZipCompress) {
            // unzip reads no AES entries: 7zz checks those.
            const QStringList password = kind.encrypted ? QStringList{"-ppool secret"} : QStringList{};
            EXPECT_EQ(runTool("7zz", QStringList{"t"} + password + QStringList{name}).exitCode, 0);
            EXPECT_EQ(runTool("7zz", QStringList{"x", "-so"} + password + QStringList{name}).out, data[size_t(i)]);
            if (!kind.encrypted) {
                EXPECT_EQ(runTool("unzip", {"-tq", name}).exitCode, 0);
                EXPECT_EQ(runTool("unzip", {"-p", name}).out, data[size_t(i)]);
            }
        }
        // The engine's own read back: decrypt or unpack to a file and compare.
        if (kind.encrypted && kind.options == TCopyOptions{}) {
            TDecryptThread back(name, name + ".back", &crypt, true, JobPoolBuf);
            EXPECT_EQ(runWorker(back), 0);
            EXPECT_EQ(readFile(name + ".back"), data[size_t(i)]);
            QFile f(name);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            f.seek(10);
            salts.insert(f.read(16));
        }
        if (kind.options == coCompress) {
            TGUnZipThread back(name, name + ".back", kind.encrypted ? &crypt : nullptr, true, JobPoolBuf);
            EXPECT_EQ(runWorker(back), 0);
            EXPECT_EQ(readFile(name + ".back"), data[size_t(i)]);
        }
    }
    EXPECT_EQ(salts.size(), 6u);
}

TEST(RateLimit, HoldsTheLimitForAllThreadsTogether)
{
    // A clock that moves only when a hold sleeps: the time the threads were held together must be
    // at least what their bytes need at the rate.
    std::mutex mutex;
    RateLimit::Clock::time_point now{};
    auto limit = std::make_shared<RateLimit>(1000 * 1000, std::make_shared<TRunControl>());
    limit->setClock(
        [&] {
            std::lock_guard lock(mutex);
            return now;
        },
        [&](RateLimit::Clock::duration Time) {
            std::lock_guard lock(mutex);
            now += Time;
        });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            TFileProgressEvent report = limit->handler();
            report(acCopy, -250000, false);
            for (qint64 done = 25000; done <= 250000; done += 25000)
                report(acCopy, done, true);
            // Reports without the flag (a verification, a temporary pass) are not held.
            report(acVerify, -250000, false);
            report(acVerify, 250000, false);
        });
    }
    for (auto &thread : threads)
        thread.join();
    // 4 x 250 kB at 1 MB/s: the last hold ends a second after the start at the earliest.
    EXPECT_GE(now - RateLimit::Clock::time_point{}, std::chrono::seconds(1));
}

TEST(RateLimit, ACancelEndsAHoldAtOnce)
{
    auto control = std::make_shared<TRunControl>();
    auto limit = std::make_shared<RateLimit>(1, control);
    int sleeps = 0;
    limit->setClock([] { return RateLimit::Clock::time_point{}; }, [&](RateLimit::Clock::duration) {
        if (++sleeps == 3)
            control->Cancel();
    });
    limit->take(1000000);  // a million seconds at the rate: only the cancel ends it
    EXPECT_EQ(sleeps, 3);
}

TEST(JobPool, ABatchedPoolRunsWhatIsQueuedSideBySideOnceItsOwnerWaits)
{
    // Three jobs that pass only together: a batched pool starts one thread for them (the others
    // would only wait behind it), and the owner's wait for the first, which does not end, gives
    // each of the others its own.
    QTemporaryDir dir;
    constexpr int Threads = 3;
    JobPool pool(Threads, true);
    Meeting meeting(Threads);
    std::vector<std::unique_ptr<TWinCopyThread>> jobs;
    for (int i = 0; i < Threads; ++i) {
        writeFile(dir.filePath(QStringLiteral("s%1").arg(i)), randomBytes(1000 + i, quint32(i + 1)));
        jobs.push_back(copyJob(dir.filePath(QStringLiteral("s%1").arg(i)), dir.filePath(QStringLiteral("d%1").arg(i)), {}));
        jobs.back()->setOnProgress(meeting.handler());
        jobs.back()->Start(pool);
    }
    const std::vector<int> codes = collect(jobs);
    EXPECT_EQ(meeting.most, Threads);
    EXPECT_EQ(codes, std::vector<int>(Threads, 0));
}

TEST(JobPool, ABatchedPoolRunsJobsFewerThanABatchOnceTheirOwnerWaits)
{
    // A job or two that no batch follows (the last files of a run) are held back until the owner
    // waits for one: the wait starts them.
    QTemporaryDir dir;
    JobPool pool(4, true);
    std::vector<std::unique_ptr<TWinCopyThread>> jobs;
    std::vector<QByteArray> data;
    for (int i = 0; i < 2; ++i) {
        data.push_back(randomBytes(500 + i, quint32(i + 7)));
        writeFile(dir.filePath(QStringLiteral("s%1").arg(i)), data.back());
        jobs.push_back(copyJob(dir.filePath(QStringLiteral("s%1").arg(i)), dir.filePath(QStringLiteral("d%1").arg(i)), {}));
        jobs.back()->Start(pool);
    }
    EXPECT_EQ(collect(jobs), std::vector<int>(2, 0));
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(readFile(dir.filePath(QStringLiteral("d%1").arg(i))), data[size_t(i)]);
}

TEST(JobPool, APoolsThreadsShareItsBufferBudget)
{
    // A gzip copy reads its source in pieces of its buffer: on a pool of many threads a job that
    // asks for 4 MiB works in pieces of its thread's share, on a pool of one in its own size.
    QTemporaryDir dir;
    const QByteArray data = randomBytes(3 * 1024 * 1024 + 5, 7);
    writeFile(dir.filePath(QStringLiteral("src")), data);
    struct Case {
        int threads;
        qint64 largestPiece;
    };
    for (const Case &c : {Case{8, 512 * 1024}, Case{16, 256 * 1024}, Case{1, data.size()}}) {
        SCOPED_TRACE(c.threads);
        JobPool pool(c.threads);
        const QString gz = dir.filePath(QStringLiteral("copy%1.gz").arg(c.threads));
        auto job = std::make_unique<TWinCopyThread>(dir.filePath(QStringLiteral("src")), gz, nullptr, coCompress, true,
                                                    4 * 1024 * 1024);
        qint64 last = 0, largest = 0;
        job->setOnProgress([&](TFileAction Action, qint64 Count, bool) {
            if (Action != acCompress || Count < 0)
                return;
            largest = std::max(largest, Count - last);
            last = Count;
        });
        job->Start(pool);
        ASSERT_TRUE(job->waitFor(60000));
        EXPECT_EQ(job->ErrorCode(), 0);
        EXPECT_EQ(last, data.size());
        EXPECT_EQ(largest, c.largestPiece);
        EXPECT_EQ(job->Crc(), ZCrc32(0, data.constData(), data.size()));
        const ToolResult z = runTool(QStringLiteral("zcat"), {gz});
        EXPECT_EQ(z.exitCode, 0);
        EXPECT_TRUE(z.out == data);
    }
}

// Without a setting the pool has one thread per processor the run may use: pinned to one
// processor (taskset), one; a setting wins, and a network destination keeps one.
TEST(CopyWorkerCount, FollowsTheProcessorsTheRunMayUse)
{
    cpu_set_t mask;
    CPU_ZERO(&mask);
    ASSERT_EQ(::sched_getaffinity(0, sizeof mask, &mask), 0);
    EXPECT_EQ(CopyWorkerCount(0, fsNtfs, QString()), CPU_COUNT(&mask));
    int first = 0;
    while (!CPU_ISSET(first, &mask))
        ++first;
    int pinnedCount = 0, setting = 0, remote = 0;
    std::thread pinned([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (::sched_setaffinity(0, sizeof one, &one) != 0)
            return;
        pinnedCount = CopyWorkerCount(0, fsNtfs, QString());
        setting = CopyWorkerCount(4, fsNtfs, QString());
        remote = CopyWorkerCount(0, fsRemote, QString());
    });
    pinned.join();
    EXPECT_EQ(pinnedCount, 1);
    EXPECT_EQ(setting, 4);
    EXPECT_EQ(remote, 1);
}
