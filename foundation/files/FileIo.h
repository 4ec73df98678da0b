#pragma once
// The raw file operations under the file stream and the copy routines, behind one small
// interface so that tests (and later the copy workers' tests) can make the Nth write fail, make
// every read short, or refuse the final rename, on any machine and also as root, where chmod
// provokes nothing.
//
// Every call returns 0 or a Windows error code (errno is translated once, here, through
// winErrorFromErrno). Paths are native POSIX paths.
#include "foundation/files/FileTimes.h"

#include <QString>

#include <array>
#include <ctime>
#include <functional>
#include <mutex>

namespace kv {

class FileIo
{
public:
    virtual ~FileIo() = default;

    // open(2) with O_CLOEXEC added; fd receives the descriptor (-1 on failure).
    [[nodiscard]] virtual int open(const QString &path, int flags, int mode, int &fd);
    // One read(2) / write(2); done receives the bytes moved (-1 on failure). EINTR is retried.
    [[nodiscard]] virtual int read(int fd, void *buffer, qint64 count, qint64 &done);
    [[nodiscard]] virtual int write(int fd, const void *buffer, qint64 count, qint64 &done);
    [[nodiscard]] virtual int sync(int fd);
    // Copies up to count bytes from the current position of fdIn to the current position of
    // fdOut inside the kernel (copy_file_range(2)), advancing both; done receives the bytes moved
    // (0 at the end of the source). ERROR_NOT_SUPPORTED when the kernel cannot copy between these
    // two files (another file system, a device or pipe, an old kernel): the caller then moves
    // the bytes through read and write, from the positions where this call left off.
    [[nodiscard]] virtual int copyRange(int fdIn, int fdOut, qint64 count, qint64 &done);
    virtual int close(int fd);
    // Last-access and last-write time of an open file; a zero FILETIME leaves that time alone.
    [[nodiscard]] virtual int setTimes(int fd, FILETIME lastAccess, FILETIME lastWrite);
    // rename(2): replaces an existing target atomically.
    [[nodiscard]] virtual int rename(const QString &from, const QString &to);
    // rename(2) that never replaces: ERROR_ALREADY_EXISTS when the target exists, decided by the
    // kernel in the same step (renameat2 with RENAME_NOREPLACE), so a file created a moment
    // earlier by someone else is never lost. A file system without that flag gets a check first.
    [[nodiscard]] virtual int renameNoReplace(const QString &from, const QString &to);
    // renameat2 with RENAME_EXCHANGE: a and b swap their names in one step (both must exist).
    // ERROR_NOT_SUPPORTED where the file system cannot (exFAT, NFS, many FUSE file systems).
    [[nodiscard]] virtual int exchange(const QString &a, const QString &b);
    // link(2): a second name for the file from, never replacing (ERROR_ALREADY_EXISTS).
    // ERROR_NOT_SUPPORTED where the file system has no such names (FAT, some shares).
    [[nodiscard]] virtual int link(const QString &from, const QString &to);
    [[nodiscard]] virtual int remove(const QString &path);
    // Gives the open unnamed file fd (made with O_TMPFILE) the name to, never replacing:
    // ERROR_ALREADY_EXISTS when to exists. Needs /proc (unnamedFilesWork()).
    [[nodiscard]] virtual int linkUnnamed(int fd, const QString &to);
    // The same two steps relative to a folder open as dirFd, which spares the walk over every
    // component of its path: an unnamed file opened in it (open(2) of the folder with O_TMPFILE
    // in flags), and that file given the name inside it.
    [[nodiscard]] virtual int openUnnamedIn(int dirFd, int flags, int mode, int &fd);
    [[nodiscard]] virtual int linkUnnamedAt(int fd, int dirFd, const QString &name);
};

// Whether unnamed files (O_TMPFILE) can be given a name later: linkat through /proc/self/fd,
// which needs no privilege. Looked at once.
[[nodiscard]] bool unnamedFilesWork();

// A FILETIME as futimens(2) and utimensat(2) take it; a zero FILETIME gives UTIME_OMIT (that
// time is left alone).
[[nodiscard]] timespec fileTimeToTimespec(FILETIME ft);

// The real file system (stateless, shared by all threads).
[[nodiscard]] FileIo &defaultFileIo();

// Reads until count bytes are in the buffer or the file ends; done = bytes read. A short read
// from a pipe, FUSE or NFS is not the end of the file.
[[nodiscard]] int readFully(FileIo &io, int fd, void *buffer, qint64 count, qint64 &done);
// Writes all count bytes, continuing after short writes; a write that moves nothing gives
// ERROR_DISK_FULL.
[[nodiscard]] int writeFully(FileIo &io, int fd, const void *buffer, qint64 count);

// Puts the complete file newPath in the place of target so that target names a whole file, old
// or new, at every moment, also when the process is killed in between. Without keepAs the old
// file goes; with it the old file stays under that name (one there before is replaced): it gets
// the second name first (a hard link, or where the file system has none an exchange of names),
// then the new file takes target. A target that does not exist is simply named. 0, or the code
// of the failure, after which target and newPath are as before.
[[nodiscard]] int replaceFileAtomically(FileIo &io, const QString &newPath, const QString &target,
                                        const QString &keepAs = {});

// A FileIo for tests: passes every call to the real file system, except that the Nth call of a
// chosen operation (and, when sticky, every later one) fails with a chosen Windows error code.
// Reads and writes can also be cut short to prove that callers loop. Thread-safe.
class FaultInjectingFileIo : public FileIo
{
public:
    enum class Op { Open, Read, Write, Sync, Close, SetTimes, Rename, Remove, CopyRange, Exchange, Link, Count };

    // Fail the nth (1-based) call of op with code; sticky = every later call fails as well.
    void failOn(Op op, int nth, int code, bool sticky = false);
    // Move at most maxBytes per read or write call (0 = no limit).
    void limitTransfer(qint64 maxBytes);
    [[nodiscard]] int calls(Op op) const;
    // copyRange answers ERROR_NOT_SUPPORTED unless allowed, so that callers take their read and
    // write path, where the read and write faults apply; allowed, it passes to the kernel (with
    // its own faults and the transfer limit).
    void allowCopyRange(bool allow);
    // Runs action just before every rename, exchange and link, as another program could act
    // between a check for the target and the rename (it may create the target, for example).
    void beforeRename(std::function<void()> action);

    int open(const QString &path, int flags, int mode, int &fd) override;
    int read(int fd, void *buffer, qint64 count, qint64 &done) override;
    int write(int fd, const void *buffer, qint64 count, qint64 &done) override;
    int sync(int fd) override;
    int copyRange(int fdIn, int fdOut, qint64 count, qint64 &done) override;
    int close(int fd) override;
    int setTimes(int fd, FILETIME lastAccess, FILETIME lastWrite) override;
    int rename(const QString &from, const QString &to) override;
    // Counted and failed as Op::Rename.
    int renameNoReplace(const QString &from, const QString &to) override;
    int exchange(const QString &a, const QString &b) override;
    int link(const QString &from, const QString &to) override;
    int remove(const QString &path) override;
    // Counted and failed as Op::Rename, after the beforeRename action.
    int linkUnnamed(int fd, const QString &to) override;
    // Counted and failed as Op::Open and Op::Rename, as their forms by path.
    int openUnnamedIn(int dirFd, int flags, int mode, int &fd) override;
    int linkUnnamedAt(int fd, int dirFd, const QString &name) override;

private:
    struct Fault {
        int nth = 0;
        int code = 0;
        bool sticky = false;
    };
    // Counts the call and returns the code it must fail with (0 = pass through).
    int enter(Op op);
    void runBeforeRename();

    mutable std::mutex m_mutex;
    std::array<Fault, size_t(Op::Count)> m_faults{};
    std::array<int, size_t(Op::Count)> m_calls{};
    qint64 m_maxTransfer = 0;
    bool m_allowCopyRange = false;
    std::function<void()> m_beforeRename;
};

} // namespace kv
