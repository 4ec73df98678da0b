#pragma once
// An exclusive lock on a folder, held while this object lives: two processes that lock the same
// folder (by any path, links and bind mounts included) exclude each other.
//
// flock on a descriptor of the folder itself, not a marker file in it: nothing is left in the
// folder, and a process that dies (also by SIGKILL) drops the lock with its descriptors. An
// open-file-description lock (F_OFD_SETLK) would need the folder open for writing, which Linux
// refuses. Some file systems (older NFS, some FUSE) cannot lock; the caller is told so and
// decides. The descriptor is close-on-exec, so programs the holder starts never inherit it.
#include <QString>

namespace kv::sys {

class FolderLock {
public:
    enum class Result {
        Locked,       // held until release() or destruction
        Busy,         // another holder has it
        Unsupported,  // the folder cannot be opened (or does not answer: PathProbe) or its file
                      // system cannot lock it
    };

    FolderLock() = default;
    ~FolderLock();
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

    // Tries to lock the folder dir without waiting. A lock this object holds is released first.
    Result tryLock(const QString &dir);
    [[nodiscard]] bool isHeld() const { return m_fd >= 0; }
    void release();

private:
    int m_fd = -1;
};

} // namespace kv::sys
