#pragma once
// Helpers the copy engine tests share: a file layer that hangs like a dead network share,
// running a worker to its end, the temporary files a run must not leave behind, zip result codes, and a sequential source device. Header-only, since
// every test file is its own executable.
#include "copyengine/CompareThreads.h"
#include "copyengine/ZipFormat.h"
#include "foundation/files/FileIo.h"
#include "platform/WinErrors.h"

#include <QDir>
#include <QIODevice>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <limits>

namespace kvtest {

// A file layer whose third read hangs until released, as a read from a dead network share
// does; reads go through read(2) (no kernel copy).
class HangingFileIo : public kv::FileIo
{
public:
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> reads{0};
    std::atomic<int> closes{0};   // the worker's files it let go of
    int read(int fd, void *buffer, qint64 count, qint64 &done) override
    {
        if (++reads == 3)
            released.wait();
        return kv::FileIo::read(fd, buffer, count, done);
    }
    int close(int fd) override
    {
        const int result = kv::FileIo::close(fd);
        ++closes;
        return result;
    }
    int copyRange(int, int, qint64, qint64 &done) override
    {
        done = 0;
        return kv::ERROR_NOT_SUPPORTED;
    }
};

// Starts the worker and waits for it (bounded); returns its code.
template <typename Worker>
int runWorker(Worker &worker, int timeoutMs = 60000)
{
    worker.Start();
    EXPECT_TRUE(worker.waitFor(timeoutMs)) << "worker did not finish";
    return worker.ErrorCode();
}

// Temporary files of a copy or archive run left in Dir (none may remain after a run).
inline QStringList leftovers(const QString &dir)
{
    return QDir(dir).entryList({QStringLiteral("*.kvtmp-*"), QStringLiteral("*.tmp")},
                               QDir::Files | QDir::Hidden);
}

// A zip worker's code: the operation field of zip over Code.
constexpr int zipCode(int code)
{
    return code | 0x4000;
}

// The zip code an action raised as EZipError (with its message), 0 when it raised none.
inline int raisedCode(const std::function<void()> &action, QString *message = nullptr)
{
    try {
        action();
    } catch (const kv::EZipError &e) {
        if (message)
            *message = e.Message();
        return e.ZipError();
    }
    return 0;
}

// Makes a zip copy of Src at Dst and expects success; returns the worker's code.
inline int makeZipCopy(const QString &src, const QString &dst, kv::TCopyOptions options,
                       kv::TEncryption *crypt = nullptr, int bufferSize = 4096)
{
    kv::TWinCopyThread w(src, dst, crypt, options | kv::coZipCompress, true, bufferSize);
    const int code = runWorker(w);
    EXPECT_EQ(code, 0) << w.SysErrorMsg().toStdString();
    return code;
}

// A pipe-like source: sequential, of unknown length, at most Chunk bytes per read.
class SequentialDevice : public QIODevice
{
public:
    explicit SequentialDevice(QByteArray data, qint64 chunk = std::numeric_limits<qint64>::max())
        : m_data(std::move(data)), m_chunk(chunk)
    {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *out, qint64 max) override
    {
        const qint64 n = std::min<qint64>({max, m_chunk, m_data.size() - m_pos});
        std::memcpy(out, m_data.constData() + m_pos, size_t(n));
        m_pos += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_chunk;
    qint64 m_pos = 0;
};

// A file-like source that announces Size bytes but keeps delivering more (a file that grows
// while it is read), up to Cap bytes in all; Delivered counts what it gave.
class GrowingDevice : public QIODevice
{
public:
    GrowingDevice(qint64 size, qint64 cap)
        : m_size(size), m_cap(cap)
    {
        // Unbuffered: every byte delivered is one the reader asked for.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    qint64 size() const override { return m_size; }
    qint64 delivered() const { return m_delivered; }

protected:
    qint64 readData(char *out, qint64 max) override
    {
        const qint64 n = std::min<qint64>(max, m_cap - m_delivered);
        for (qint64 i = 0; i < n; ++i)
            out[i] = char((m_delivered + i) * 131 % 251);
        m_delivered += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    qint64 m_size, m_cap;
    qint64 m_delivered = 0;
};

} // namespace kvtest
