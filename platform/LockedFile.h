#pragma once
// Files that several runs of the suite append to (run logs, the error log). Windows kept a run
// log to one writer with a deny-write share; Linux has no share modes, so the suite's own
// instances honour an advisory lock instead. It is a flock(2) lock, not an fcntl/OFD record
// lock: the two kinds do not see each other on Linux, and flock(1) in scripts and tests takes
// this kind.
#include <QByteArray>
#include <QString>

namespace kv::sys {

class LockedFile
{
public:
    LockedFile() = default;
    ~LockedFile();
    LockedFile(const LockedFile &) = delete;
    LockedFile &operator=(const LockedFile &) = delete;

    // Opens the existing file path for appending and takes its exclusive lock without waiting.
    // Returns 0, ERROR_SHARING_VIOLATION (32) when another holder has the lock, or the Windows
    // code of the failed open (2 when the file does not exist). An open file is closed first.
    [[nodiscard]] int open(const QString &path);
    [[nodiscard]] bool isOpen() const { return m_fd >= 0; }
    [[nodiscard]] QString fileName() const { return m_path; }

    // Appends data; kept in memory until flush() or until the buffer grows large. The first
    // failure is kept and returned by every later write and flush.
    int write(const QByteArray &data);
    // Hands the buffered data to the kernel (visible to readers, kept if the process dies).
    int flush();
    // Flushes, releases the lock and closes; returns the flush result.
    int close();

private:
    int m_fd = -1;
    int m_error = 0;
    QString m_path;
    QByteArray m_buffer;
};

} // namespace kv::sys
