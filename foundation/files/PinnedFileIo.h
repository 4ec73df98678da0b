#pragma once
// A FileIo that keeps every regular file it opens for reading open as long as it lives: a later
// open of the same name for reading reads that same file (reopened through its kept descriptor),
// whatever was renamed over the name, or removed, since. A run that lists an archive and later
// reads its entries reads the archive it listed, also when a backup puts a new one in its place
// meanwhile. Every other call passes through.
#include "foundation/files/FileIo.h"

#include <QHash>
#include <QString>

#include <mutex>

namespace kv {

class PinnedFileIo : public FileIo
{
public:
    explicit PinnedFileIo(FileIo &base = defaultFileIo());
    ~PinnedFileIo() override;
    PinnedFileIo(const PinnedFileIo &) = delete;
    PinnedFileIo &operator=(const PinnedFileIo &) = delete;

    // A read-only open of a kept name reopens the kept file (its own position, the flags given);
    // the first read-only open of a regular file keeps it. Where no more descriptors can be kept
    // (the process's limit, raised once as far as allowed), later names are opened as they are.
    int open(const QString &path, int flags, int mode, int &fd) override;
    [[nodiscard]] int keptCount() const;

    int read(int fd, void *buffer, qint64 count, qint64 &done) override { return m_base.read(fd, buffer, count, done); }
    int write(int fd, const void *buffer, qint64 count, qint64 &done) override { return m_base.write(fd, buffer, count, done); }
    int sync(int fd) override { return m_base.sync(fd); }
    int copyRange(int fdIn, int fdOut, qint64 count, qint64 &done) override { return m_base.copyRange(fdIn, fdOut, count, done); }
    int close(int fd) override { return m_base.close(fd); }
    int setTimes(int fd, FILETIME lastAccess, FILETIME lastWrite) override { return m_base.setTimes(fd, lastAccess, lastWrite); }
    int rename(const QString &from, const QString &to) override { return m_base.rename(from, to); }
    int renameNoReplace(const QString &from, const QString &to) override { return m_base.renameNoReplace(from, to); }
    int exchange(const QString &a, const QString &b) override { return m_base.exchange(a, b); }
    int link(const QString &from, const QString &to) override { return m_base.link(from, to); }
    int remove(const QString &path) override { return m_base.remove(path); }
    int linkUnnamed(int fd, const QString &to) override { return m_base.linkUnnamed(fd, to); }
    int openUnnamedIn(int dirFd, int flags, int mode, int &fd) override { return m_base.openUnnamedIn(dirFd, flags, mode, fd); }
    int linkUnnamedAt(int fd, int dirFd, const QString &name) override { return m_base.linkUnnamedAt(fd, dirFd, name); }

private:
    [[nodiscard]] bool roomForOneMore();

    FileIo &m_base;
    mutable std::mutex m_mutex;
    QHash<QString, int> m_kept;  // name as opened -> kept descriptor
    bool m_full = false;
};

} // namespace kv
