// An entry worker stuck in a read (a dead network share) when OnTimeout gives up: the archive
// call returns soon with 273, the archive is marked unusable, and the abandoned worker frees
// what it holds when its read returns, after the archive object is gone.
#include "copyengine/ZipRead.h"
#include "copyengine/ZipWrite.h"

#include "copyengine/ExtFileStreams.h"
#include "copyengine/tests/CopyTestSupport.h"
#include "foundation/files/FileIo.h"
#include "platform/WinErrors.h"
#include "testsupport/TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using namespace kv;
using kvtest::raisedCode;
using kvtest::randomBytes;
using kvtest::readFile;
using kvtest::writeFile;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int zipTimeoutCode(int code) { return code | 0x4000; }
constexpr int ZipTimeoutBuf = 65536;

// A file layer whose first read after arm() hangs until release(), as a read from a dead
// network share does. It counts the files open, so a test sees when an abandoned worker has
// let go of everything. Instances live as long as the process: abandoned workers use them.
class ArmedHangingFileIo : public FileIo
{
public:
    std::atomic<bool> armed{false};
    std::atomic<bool> hanging{false};
    std::atomic<int> openFiles{0};

    int open(const QString &path, int flags, int mode, int &fd) override
    {
        const int e = FileIo::open(path, flags, mode, fd);
        if (e == 0)
            ++openFiles;
        return e;
    }
    int close(int fd) override
    {
        --openFiles;
        return FileIo::close(fd);
    }
    int read(int fd, void *buffer, qint64 count, qint64 &done) override
    {
        if (armed.exchange(false)) {
            hanging = true;
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, [this] { return m_released; });
        }
        return FileIo::read(fd, buffer, count, done);
    }
    int copyRange(int, int, qint64, qint64 &done) override
    {
        done = 0;
        return ERROR_NOT_SUPPORTED;
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_cv.notify_all();
    }
    // Waits until every file opened through this layer is closed again.
    bool allClosed(std::chrono::milliseconds limit = std::chrono::seconds(5)) const
    {
        const auto end = Clock::now() + limit;
        while (openFiles.load() != 0 && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return openFiles.load() == 0;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_released = false;
};

// Gives up once the worker hangs and 100 ms have passed.
TTimeOutEvent giveUpWhenHanging(ArmedHangingFileIo &io)
{
    auto since = std::make_shared<Clock::time_point>();
    return [&io, since] {
        if (!io.hanging)
            return false;
        if (*since == Clock::time_point())
            *since = Clock::now();
        return Clock::now() - *since > std::chrono::milliseconds(100);
    };
}

QStringList folderFiles(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

TEST(ZipTimeout, WriterGivesUpAStuckEntryWith273AndStaysUnusable)
{
    struct Row {
        const char *name;
        QByteArray password;
        qint64 maxSize;
        bool stream;
    };
    // A source stream into the archive stream; AES (the encryption object goes with the
    // worker); split (the worker writes into a staging stream).
    const Row rows[] = {{"stream", "", 0, true}, {"aes", "secret", 0, false}, {"split", "", 3000000, false}};
    static ArmedHangingFileIo ios[std::size(rows)];
    int row = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        ArmedHangingFileIo &io = ios[row++];
        QTemporaryDir base, target;
        const QString source = base.filePath("big.bin");
        writeFile(source, randomBytes(2 * 1024 * 1024, 3));
        writeFile(base.filePath("small.txt"), "small");
        const QString zipName = target.filePath("out.zip");
        int reports = 0;
        {
            TZipWrite zip(zipName, base.path(), r.maxSize, r.password, 0, ZipTimeoutBuf, io);
            // The handler refers to this scope: it must fall silent when the worker is given up.
            zip.SetOnProgress([&reports, &io](TFileAction, qint64, bool) {
                ++reports;
                if (reports == 1)
                    io.armed = true;
            });
            zip.setOnTimeout(giveUpWhenHanging(io));
            EXPECT_EQ(raisedCode([&] {
                          if (r.stream)
                              zip.AddStream(std::make_unique<ReadFileDevice>(source, io), "big.bin", true);
                          else
                              zip.AddFile(source, "big.bin", true);
                      }),
                      zipTimeoutCode(273));
            EXPECT_TRUE(io.hanging);
            EXPECT_TRUE(zip.ErrorFlag());
            EXPECT_NE(raisedCode([&] { zip.AddFile(base.filePath("small.txt"), "small.txt", true); }), 0);
            EXPECT_EQ(raisedCode([&] { zip.WriteDirectory(); }), zipTimeoutCode(261));
            EXPECT_TRUE(zip.ErrorFlag());
            EXPECT_TRUE(zip.IsEmpty());
            // Nor may it be renamed into place: every file stays as it is.
            const QStringList before = folderFiles(target.path());
            QString message;
            EXPECT_EQ(raisedCode([&] { zip.RenameZipFile(target.filePath("renamed.zip")); }, &message), zipTimeoutCode(295));
            EXPECT_TRUE(message.startsWith(QStringLiteral("Error renaming file: "))) << message.toStdString();
            EXPECT_EQ(folderFiles(target.path()), before);
        }
        // The writer removed its temporary files; the archive never appeared.
        EXPECT_FALSE(QFileInfo::exists(zipName));
        EXPECT_EQ(folderFiles(target.path()), QStringList());
        const int reportsBefore = reports;
        io.release();
        EXPECT_TRUE(io.allClosed());
        EXPECT_EQ(reports, reportsBefore);
        EXPECT_EQ(folderFiles(target.path()), QStringList());
    }
}

TEST(ZipTimeout, ReaderGivesUpAStuckEntryWith273AndIsSafeToDestroy)
{
    QTemporaryDir base;
    const QString source = base.filePath("big.bin");
    writeFile(source, randomBytes(2 * 1024 * 1024, 4));
    for (const char *password : {"", "secret"}) {
        TZipWrite zip(base.filePath(*password ? "aes.zip" : "plain.zip"), base.path(), password, 0, ZipTimeoutBuf);
        zip.AddFile(source, "big.bin", true);
        zip.WriteDirectory();
    }
    enum class Step { File, AesFile, Stream, Compare };
    struct Row {
        const char *name;
        Step step;
    };
    const Row rows[] = {{"extract to file", Step::File},
                        {"extract AES entry to file", Step::AesFile},
                        {"extract to stream", Step::Stream},
                        {"compare", Step::Compare}};
    static ArmedHangingFileIo ios[std::size(rows)];
    int row = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        ArmedHangingFileIo &io = ios[row++];
        QTemporaryDir out;
        const QString dest = out.filePath("big.bin");
        int reports = 0;
        {
            const bool aes = r.step == Step::AesFile;
            TZipRead zip(base.filePath(aes ? "aes.zip" : "plain.zip"), aes ? "secret" : "", 0, ZipTimeoutBuf, io);
            zip.ReadDirectory();
            ASSERT_EQ(zip.Filename(0), "big.bin");
            zip.SetOnProgress([&reports, &io](TFileAction, qint64, bool) {
                if (++reports == 1)
                    io.armed = true;
            });
            zip.setOnTimeout(giveUpWhenHanging(io));
            // The caller's stream goes with this scope, long before the worker's read returns.
            QBuffer buffer;
            buffer.open(QIODevice::WriteOnly);
            auto step = [&] {
                switch (r.step) {
                case Step::Stream:
                    zip.ExtractToStream(0, &buffer);
                    break;
                case Step::Compare:
                    zip.CompareToFile(0, source);
                    break;
                default:
                    zip.ExtractToFile(0, dest, false);
                }
            };
            EXPECT_EQ(raisedCode(step), zipTimeoutCode(273));
            EXPECT_TRUE(io.hanging);
            EXPECT_TRUE(zip.ErrorFlag());
            // The worker took the archive stream along: the reader refuses further work.
            EXPECT_EQ(raisedCode([&] { zip.ExtractToFile(0, dest, false); }), zipTimeoutCode(273));
            EXPECT_EQ(raisedCode([&] { zip.ReadDirectory(); }), zipTimeoutCode(273));
            EXPECT_FALSE(QFileInfo::exists(dest));
        }
        const int reportsBefore = reports;
        io.release();
        // The abandoned worker ends, closes the archive, its segment and destination files, and
        // removes the temporary file of the extraction.
        EXPECT_TRUE(io.allClosed());
        EXPECT_EQ(reports, reportsBefore);
        EXPECT_EQ(folderFiles(out.path()), QStringList());
    }
}
