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
    struct statx st {};
};

// The status of the descriptor the thread's last open took, for that open's caller.
struct OpenedStatus {
    int fd = -1;
    QByteArray path;
    struct statx st {};
};

thread_local OpenedStatus t_opened;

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

bool keepOpenAhead(const QByteArray &nativePath, int fd, const struct statx &st)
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
    kept.push_back(Kept{nativePath, fd, st});
    keptCount.store(int(kept.size()), std::memory_order_relaxed);
    return true;
}

int takeOpenAhead(const QByteArray &nativePath, bool nonBlocking)
{
    forgetOpenedStatus();
    if (keptCount.load(std::memory_order_relaxed) == 0)
        return -1;
    OpenedStatus &opened = t_opened;
    int fd = -1;
    {
        KeptFiles &k = keptFiles();
        std::lock_guard lock(k.mutex);
        auto &kept = k.files;
        const auto it = std::find_if(kept.begin(), kept.end(), [&](const Kept &entry) { return entry.path == nativePath; });
        if (it == kept.end())
            return -1;
        fd = it->fd;
        opened.st = it->st;
        kept.erase(it);
        keptCount.store(int(kept.size()), std::memory_order_relaxed);
    }
    // Only O_NONBLOCK of the flags kept can change (F_SETFL leaves the access mode alone).
    if (!nonBlocking)
        (void)::fcntl(fd, F_SETFL, 0);
    opened.fd = fd;
    opened.path = nativePath;
    return fd;
}

const struct statx *openedStatus(int fd, const QByteArray &nativePath)
{
    const OpenedStatus &opened = t_opened;
    return fd >= 0 && opened.fd == fd && opened.path == nativePath ? &opened.st : nullptr;
}

bool takeOpenedStatus(int fd, const QByteArray &nativePath, struct statx &st)
{
    const struct statx *opened = openedStatus(fd, nativePath);
    if (!opened)
        return false;
    st = *opened;
    forgetOpenedStatus();
    return true;
}

void forgetOpenedStatus()
{
    t_opened.fd = -1;
    t_opened.path.clear();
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
