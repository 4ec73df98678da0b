#include "foundation/files/OpenAhead.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <fcntl.h>
#include <linux/magic.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace kv {

namespace {

struct Kept {
    QByteArray path;
    int fd = -1;
};

struct KeptFiles {
    std::mutex mutex;
    std::deque<Kept> files; // guarded by mutex; oldest first
};

// Never destroyed: a walk's read-ahead threads may still run while the process's statics go.
KeptFiles &keptFiles()
{
    static auto *const files = new KeptFiles;
    return *files;
}

std::atomic<int> keptCount{0};

// At most a quarter of the descriptors the process may open, and no more than a walk's window.
size_t capacity()
{
    static const size_t cap = [] {
        rlimit r {};
        const rlim_t soft = ::getrlimit(RLIMIT_NOFILE, &r) == 0 ? r.rlim_cur : 1024;
        return size_t(std::min<rlim_t>(256, soft / 4));
    }();
    return cap;
}

} // namespace

bool localDiskFolder(int dirFd)
{
    struct statfs fs {};
    if (::fstatfs(dirFd, &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:   // ext2, ext3 and ext4 alike
    case BTRFS_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case MSDOS_SUPER_MAGIC:
    case 0x2011BAB0UL:       // exFAT
    case F2FS_SUPER_MAGIC:
    case 0x3153464AUL:       // JFS
    case REISERFS_SUPER_MAGIC:
    case 0x7366746EUL:       // NTFS (ntfs3)
    case 0x2FC12FC1UL:       // ZFS
        return true;
    default:
        return false;
    }
}

bool keepOpenAhead(const QByteArray &nativePath, int fd)
{
    if (capacity() == 0)
        return false;
    KeptFiles &k = keptFiles();
    std::lock_guard lock(k.mutex);
    auto &kept = k.files;
    // The walk takes its entries in order: the oldest kept file is the one its copy passed over.
    if (kept.size() >= capacity()) {
        ::close(kept.front().fd);
        kept.pop_front();
    }
    kept.push_back(Kept{nativePath, fd});
    keptCount.store(int(kept.size()), std::memory_order_relaxed);
    return true;
}

int takeOpenAhead(const QByteArray &nativePath, bool followLinks, bool nonBlocking)
{
    if (keptCount.load(std::memory_order_relaxed) == 0)
        return -1;
    int fd = -1;
    {
        KeptFiles &k = keptFiles();
        std::lock_guard lock(k.mutex);
        auto &kept = k.files;
        const auto it = std::find_if(kept.begin(), kept.end(), [&](const Kept &entry) { return entry.path == nativePath; });
        if (it == kept.end())
            return -1;
        fd = it->fd;
        kept.erase(it);
        keptCount.store(int(kept.size()), std::memory_order_relaxed);
    }
    // The file may have been replaced since the walk opened it.
    struct stat held {};
    struct stat named {};
    const int looked = followLinks ? ::stat(nativePath.constData(), &named) : ::lstat(nativePath.constData(), &named);
    if (looked != 0 || ::fstat(fd, &held) != 0 || held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
        ::close(fd);
        return -1;
    }
    if (!nonBlocking)
        (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

void dropOpenAhead()
{
    KeptFiles &k = keptFiles();
    std::lock_guard lock(k.mutex);
    auto &kept = k.files;
    for (const Kept &entry : kept)
        ::close(entry.fd);
    kept.clear();
    keptCount.store(0, std::memory_order_relaxed);
}

} // namespace kv
