#pragma once
// A marker file that a running process holds: created exclusively and held by an
// open-file-description lock (F_OFD_SETLK) on its first bytes.
//
// Windows refuses to read or delete a file region that another process has locked; Linux locks
// are advisory and a locked file can still be deleted. So every reader here first takes a lock
// of its own and gives up when that fails, and a marker is only deleted while the deleting side
// holds the write lock on the very file the name still points to. Open-file-description locks
// (not the classic process-wide fcntl locks) are used because they belong to the descriptor: a
// second open of the marker in the same process conflicts too, and closing some other descriptor
// of the file never drops the lock. They also conflict with classic fcntl and lockf locks of
// other programs. Descriptors are close-on-exec, so started programs never inherit the lock.
#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <sys/types.h>

namespace kv::sys {

class LockMarker {
public:
    enum class CreateResult {
        Created,      // created, written and locked: held until release()
        Exists,       // a file of that name exists; nothing done
        CreateFailed, // the file could not be created
        WriteFailed,  // created and locked, but the content could not be written (still held)
        LockFailed,   // created but not lockable; closed again
    };

    LockMarker() = default;
    // Releases a held marker without deleting it.
    ~LockMarker();
    LockMarker(const LockMarker &) = delete;
    LockMarker &operator=(const LockMarker &) = delete;

    // Creates path exclusively with mode, locks bytes [0, lockLength) for writing and writes data.
    CreateResult create(const QString &path, const QByteArray &data, int lockLength, mode_t mode = 0644);
    [[nodiscard]] bool isHeld() const { return m_fd >= 0; }
    // Drops the lock and closes the file (the file stays).
    void close();

    // Reads the marker when no other holder keeps it locked. False when it is missing, locked by
    // another holder or cannot be read.
    static bool readUnlocked(const QString &path, int lockLength, QByteArray *data);
    // As readUnlocked, but only a marker that is the effective user's alone counts (a regular
    // file it owns, mode 0600, that no one else may write: sys::ownPrivateFile); false for any
    // other. modified: when the marker was last written.
    static bool readOwnUnlocked(const QString &path, int lockLength, QByteArray *data, QDateTime *modified);
    // Deletes the marker when nobody else holds it locked (a read-only marker included). False
    // when it is held, missing or cannot be deleted.
    static bool removeUnlocked(const QString &path, int lockLength);

private:
    int m_fd = -1;
};

} // namespace kv::sys
