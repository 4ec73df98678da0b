#include "foundation/files/OpenAhead.h"

#include "platform/NativeNames.h"

#include <QHashFunctions>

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
#include <vector>

namespace kv {

namespace {

struct Kept {
    QByteArray path;
    int fd = -1;
    struct statx st {};
    quint64 order = 0; // when it was kept, across the shards
};

// The status of the descriptor the thread's last open took, for that open's caller.
struct OpenedStatus {
    int fd = -1;
    QByteArray path;
    struct statx st {};
};

thread_local OpenedStatus t_opened;

// The kept files in shards by path, each with its own lock: the walk's read-ahead helpers keep
// files while every copy worker takes one, and a single lock made them queue behind each other
// (a thread sleeping on a lock costs more than a small file's copy).
constexpr size_t Shards = 16;

struct KeptShard {
    std::mutex mutex;
    std::deque<Kept> files; // guarded by mutex; oldest first
};

struct KeptFiles {
    KeptShard shards[Shards];
};

// Never destroyed: a walk's read-ahead threads may still run while the process's statics go.
KeptFiles &keptFiles()
{
    static auto *const files = new KeptFiles;
    return *files;
}

KeptShard &shardOf(const QByteArray &nativePath)
{
    return keptFiles().shards[qHash(nativePath) % Shards];
}

std::atomic<int> keptCount{0};
std::atomic<quint64> keptOrder{0};

// At most a quarter of the descriptors the process may open, and 256: room for a walk's window,
// the copies running behind it and the next folder's first entries (FileTreeUtils).
size_t capacity()
{
    static const size_t cap = [] {
        rlimit r {};
        const rlim_t soft = ::getrlimit(RLIMIT_NOFILE, &r) == 0 ? r.rlim_cur : 1024;
        return size_t(std::min<rlim_t>(256, soft / 4));
    }();
    return cap;
}

// Takes the oldest kept file out of the list: the walk takes its entries in order, so it is one
// its copy passed over (the files a walk holds for its copies fit in the list). -1 when the list
// is empty. Shards are looked at one at a time: this is rare, and the copies go on meanwhile.
int takeOldest()
{
    KeptShard *oldest = nullptr;
    quint64 order = 0;
    for (KeptShard &shard : keptFiles().shards) {
        std::lock_guard lock(shard.mutex);
        if (!shard.files.empty() && (!oldest || shard.files.front().order < order)) {
            oldest = &shard;
            order = shard.files.front().order;
        }
    }
    if (!oldest)
        return -1;
    std::lock_guard lock(oldest->mutex);
    if (oldest->files.empty())
        return -1;
    const int fd = oldest->files.front().fd;
    oldest->files.pop_front();
    keptCount.fetch_sub(1, std::memory_order_relaxed);
    return fd;
}

// The answers of localDiskFolder by device, for one walk: its folders mostly share a few file
// systems, and a device number may stand for another one after the walk (a new mount).
struct DiskKinds {
    std::mutex mutex;
    std::vector<std::pair<dev_t, bool>> local;
};

DiskKinds &diskKinds()
{
    static DiskKinds *kinds = new DiskKinds;
    return *kinds;
}

bool localDiskType(unsigned long Type)
{
    switch (Type) {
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

} // namespace

bool localDiskFolder(int dirFd, dev_t Device)
{
    DiskKinds &kinds = diskKinds();
    {
        std::lock_guard lock(kinds.mutex);
        for (const auto &[dev, local] : kinds.local) {
            if (dev == Device)
                return local;
        }
    }
    struct statfs fs {};
    if (::fstatfs(dirFd, &fs) != 0)
        return false;
    const bool local = localDiskType(static_cast<unsigned long>(fs.f_type));
    std::lock_guard lock(kinds.mutex);
    // A bound on what a walk over many mounts keeps.
    if (kinds.local.size() < 64)
        kinds.local.emplace_back(Device, local);
    return local;
}

bool localDiskFolder(int dirFd)
{
    struct statfs fs {};
    return ::fstatfs(dirFd, &fs) == 0 && localDiskType(static_cast<unsigned long>(fs.f_type));
}

bool keepOpenAhead(const QByteArray &nativePath, int fd, const struct statx &st)
{
    if (capacity() == 0)
        return false;
    if (size_t(keptCount.load(std::memory_order_relaxed)) >= capacity()) {
        const int passedOver = takeOldest();
        if (passedOver >= 0)
            ::close(passedOver);
    }
    KeptShard &shard = shardOf(nativePath);
    std::lock_guard lock(shard.mutex);
    shard.files.push_back(Kept{nativePath, fd, st, keptOrder.fetch_add(1, std::memory_order_relaxed)});
    keptCount.fetch_add(1, std::memory_order_relaxed);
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
        KeptShard &shard = shardOf(nativePath);
        std::lock_guard lock(shard.mutex);
        auto &kept = shard.files;
        const auto it = std::find_if(kept.begin(), kept.end(), [&](const Kept &entry) { return entry.path == nativePath; });
        if (it == kept.end())
            return -1;
        fd = it->fd;
        opened.st = it->st;
        kept.erase(it);
        keptCount.fetch_sub(1, std::memory_order_relaxed);
    }
    // Only O_NONBLOCK of the flags kept can change (F_SETFL leaves the access mode alone).
    if (!nonBlocking)
        (void)::fcntl(fd, F_SETFL, 0);
    opened.fd = fd;
    opened.path = nativePath;
    return fd;
}

const struct statx *openedStatus(int fd, QStringView path)
{
    // The descriptor first: a path is looked at only for the descriptor the thread took last.
    const OpenedStatus &opened = t_opened;
    return fd >= 0 && opened.fd == fd && isEncodedName(opened.path, path) ? &opened.st : nullptr;
}

bool takeOpenedStatus(int fd, QStringView path, struct statx &st)
{
    const struct statx *opened = openedStatus(fd, path);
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
    {
        DiskKinds &kinds = diskKinds();
        std::lock_guard lock(kinds.mutex);
        kinds.local.clear();
    }
    for (KeptShard &shard : keptFiles().shards) {
        std::lock_guard lock(shard.mutex);
        for (const Kept &entry : shard.files)
            ::close(entry.fd);
        keptCount.fetch_sub(int(shard.files.size()), std::memory_order_relaxed);
        shard.files.clear();
    }
}

} // namespace kv
