#include "foundation/files/FileTreeUtils.h"

#include "foundation/files/OpenAhead.h"
#include "foundation/paths/PathUtils.h"
#include "platform/NativeNames.h"
#include "platform/OsInfo.h"
#include "platform/WinErrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <semaphore.h>
#include <set>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kv {

// One open directory search of FindFirst/FindNext.
struct AheadJob;
namespace {
void cancelAhead(AheadJob &Job);
} // namespace

struct DirSearch {
    DIR *dir = nullptr;
    QString folder;
    QString mask;
    qint32 excludeAttr = 0;
    TFindScope scope = TFindScope::All;
    bool reportErrors = false;         // faReportErrors
    std::shared_ptr<AheadJob> ahead;   // a read-ahead search
    int consumed = 0;                  // entries of the read-ahead job taken so far
    ~DirSearch()
    {
        if (ahead)
            cancelAhead(*ahead);
        if (dir)
            ::closedir(dir);
    }
};

namespace {

QByteArray treeNative(const QString &path)
{
    return encodeFileName(path);
}

bool isMissingError(int code)
{
    // Missing, an invalid or too long name, or a link loop: none of these names an entry.
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case 21:                        // ERROR_NOT_READY
    case ERROR_BAD_NETPATH:
    case 67:                        // ERROR_BAD_NET_NAME
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_CANT_RESOLVE_FILENAME:
        return true;
    default:
        return false;
    }
}

bool isMatchAll(const QString &mask)
{
    return mask == QLatin1String("*") || mask == QLatin1String("*.*");
}

// "*" and "*.*" match every name, as on Windows; a mask without "*" or "?" names one entry and
// compares exactly (file names are case-sensitive); other masks are wildcard masks.
bool nameMatches(const QString &mask, const QString &name)
{
    if (isMatchAll(mask))
        return true;
    if (!mask.contains(QLatin1Char('*')) && !mask.contains(QLatin1Char('?')))
        return name == mask;
    try {
        return FileMatchesMask(mask, name);
    } catch (const EFilterError &) {
        return false;
    }
}

bool isDotName(const char *name)
{
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

struct FdGuard {
    int fd = -1;
    FdGuard() = default;
    explicit FdGuard(int f) : fd(f) {}
    FdGuard(const FdGuard &) = delete;
    FdGuard &operator=(const FdGuard &) = delete;
    ~FdGuard()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The names in an open folder except "." and ".."; read whole first, so that deleting while
// walking cannot make readdir skip entries.
int listNames(int dirFd, std::vector<QByteArray> &names)
{
    const int copy = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return lastWinError();
    DIR *d = ::fdopendir(copy);
    if (!d) {
        const int err = lastWinError();
        ::close(copy);
        return err;
    }
    ::rewinddir(d);
    int err = 0;
    for (;;) {
        errno = 0;
        const dirent *e = ::readdir(d);
        if (!e) {
            err = errno ? lastWinError() : 0;
            break;
        }
        if (!isDotName(e->d_name))
            names.emplace_back(e->d_name);
    }
    ::closedir(d);
    return err;
}

struct EntryStat {
    mode_t mode = 0;
    quint64 dev = 0;
    quint64 ino = 0;
    quint64 mountId = 0;
    bool haveMountId = false;
};

// The mount id tells a mount point from a sub-volume on the same file system (btrfs gives
// sub-volumes their own st_dev); kernels before 5.8 do not report it, and st_dev decides.
int statAt(int dirFd, const char *name, int flags, EntryStat &s)
{
    struct statx st {};
    if (::statx(dirFd, name, flags | AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_INO | STATX_MNT_ID, &st) < 0)
        return lastWinError();
    s.mode = st.stx_mode;
    s.dev = (quint64(st.stx_dev_major) << 32) | st.stx_dev_minor;
    s.ino = st.stx_ino;
    s.haveMountId = (st.stx_mask & STATX_MNT_ID) != 0;
    s.mountId = s.haveMountId ? st.stx_mnt_id : 0;
    return 0;
}

bool sameMount(const EntryStat &a, const EntryStat &b)
{
    if (a.haveMountId && b.haveMountId)
        return a.mountId == b.mountId;
    return a.dev == b.dev;
}

// Adds the owner's read, write and search bits to a folder we own, so that its entries can be
// removed (the counterpart of clearing a folder's read-only attribute). Root needs no bits.
bool makeOwnerAccessible(int dirFd)
{
    struct stat st {};
    if (::fstat(dirFd, &st) < 0 || st.st_uid != ::geteuid() || (st.st_mode & S_IRWXU) == S_IRWXU)
        return false;
    return ::fchmod(dirFd, (st.st_mode & 07777) | S_IRWXU) == 0;
}

bool makeEntryAccessible(int dirFd, const char *name)
{
    struct stat st {};
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) < 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()
        || (st.st_mode & S_IRWXU) == S_IRWXU)
        return false;
    return ::fchmodat(dirFd, name, (st.st_mode & 07777) | S_IRWXU, 0) == 0;
}

bool isAccessError(int code)
{
    return code == ERROR_ACCESS_DENIED;
}

// A path for an entry of an open folder: its full path while that fits into PATH_MAX, else the
// folder's descriptor in /proc, so that the removal still goes through the FileIo seam.
QString entryPath(const QByteArray &dirPath, int dirFd, const QByteArray &name)
{
    QByteArray full = dirPath.endsWith('/') ? dirPath + name : dirPath + '/' + name;
    if (full.size() >= PATH_MAX)
        full = "/proc/self/fd/" + QByteArray::number(dirFd) + '/' + name;
    return decodeFileName(full);
}

// Removes a file or link of an open folder.
int removeEntry(FileIo &io, int dirFd, const QByteArray &dirPath, const QByteArray &name)
{
    return io.remove(entryPath(dirPath, dirFd, name));
}

int removeDirEntry(int dirFd, const QByteArray &name)
{
    return ::unlinkat(dirFd, name.constData(), AT_REMOVEDIR) < 0 ? lastWinError() : 0;
}

struct TreeWalk {
    FileIo &io;
    std::set<std::pair<quint64, quint64>> visited;
    EntryStat root;
    int filesDeleted = 0;
    int dirsRemoved = 0;
    int failures = 0;
};

// Deletes the contents of the open folder dirFd. True when it is empty afterwards.
bool deleteContents(TreeWalk &w, int dirFd, const QByteArray &dirPath)
{
    std::vector<QByteArray> names;
    if (listNames(dirFd, names) != 0) {
        ++w.failures;
        return false;
    }
    bool allGone = true;
    bool madeAccessible = false;
    // One retry after giving the owner write access to the folder.
    auto retry = [&](int code) {
        if (!isAccessError(code) || madeAccessible)
            return false;
        madeAccessible = true;
        return makeOwnerAccessible(dirFd);
    };
    for (const QByteArray &name : names) {
        EntryStat s;
        if (statAt(dirFd, name.constData(), AT_SYMLINK_NOFOLLOW, s) != 0) {
            ++w.failures;
            allGone = false;
            continue;
        }
        if (!S_ISDIR(s.mode)) {
            // Files and links (whatever they point to) are removed as they are.
            int code = removeEntry(w.io, dirFd, dirPath, name);
            if (code && retry(code))
                code = removeEntry(w.io, dirFd, dirPath, name);
            if (code) {
                ++w.failures;
                allGone = false;
            } else {
                ++w.filesDeleted;
            }
            continue;
        }
        // Another mounted file system is not part of this tree; a folder seen before (a bind
        // mount of a parent) is not entered again.
        if (!sameMount(s, w.root) || !w.visited.insert({s.dev, s.ino}).second) {
            ++w.failures;
            allGone = false;
            continue;
        }
        const int openFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        FdGuard sub(::openat(dirFd, name.constData(), openFlags));
        if (sub.fd < 0 && errno == EACCES && makeEntryAccessible(dirFd, name.constData()))
            sub.fd = ::openat(dirFd, name.constData(), openFlags);
        if (sub.fd < 0) {
            ++w.failures;
            allGone = false;
            continue;
        }
        const QByteArray subPath = dirPath.endsWith('/') ? dirPath + name : dirPath + '/' + name;
        const bool empty = deleteContents(w, sub.fd, subPath);
        ::close(sub.fd);
        sub.fd = -1;
        if (!empty) {
            allGone = false;
            continue;
        }
        int code = removeDirEntry(dirFd, name);
        if (code && retry(code))
            code = removeDirEntry(dirFd, name);
        if (code) {
            ++w.failures;
            allGone = false;
        } else {
            ++w.dirsRemoved;
        }
    }
    return allGone;
}

struct CountWalk {
    std::set<std::pair<quint64, quint64>> visited;
    EntryStat root;
    QString mask;
    bool subDirs = false;
    int count = 0;
};

void countContents(CountWalk &w, int dirFd)
{
    std::vector<QByteArray> names;
    if (listNames(dirFd, names) != 0)
        return;
    for (const QByteArray &name : names) {
        EntryStat s;
        if (statAt(dirFd, name.constData(), AT_SYMLINK_NOFOLLOW, s) != 0)
            continue;
        if (S_ISDIR(s.mode)) {
            if (!w.subDirs || !sameMount(s, w.root) || !w.visited.insert({s.dev, s.ino}).second)
                continue;
            FdGuard sub(::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.fd >= 0)
                countContents(w, sub.fd);
            continue;
        }
        if (S_ISLNK(s.mode)) {
            // A link to a folder is a folder entry (never entered); any other link is a file.
            EntryStat target;
            if (statAt(dirFd, name.constData(), 0, target) == 0 && S_ISDIR(target.mode))
                continue;
        }
        if (nameMatches(w.mask, decodeFileName(name)))
            ++w.count;
    }
}

// Opens Dir (links followed) as a folder for listing.
int openDir(const QString &dir, int &fd)
{
    fd = -1;
    if (dir.isEmpty())
        return ERROR_PATH_NOT_FOUND;
    fd = ::open(treeNative(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
        return 0;
    const int err = errno;
    return err == ENOENT ? ERROR_PATH_NOT_FOUND : winErrorFromErrno(err);
}

// Whether Dir holds an entry; onlyDirs counts only folders and links to folders.
bool hasEntries(const QString &dir, bool onlyDirs)
{
    int fd = -1;
    if (openDir(dir, fd) != 0)
        return false;
    FdGuard guard(fd);
    std::vector<QByteArray> names;
    if (listNames(fd, names) != 0)
        return false;
    if (!onlyDirs)
        return !names.empty();
    for (const QByteArray &name : names) {
        struct stat st {};
        if (::fstatat(fd, name.constData(), &st, 0) == 0 && S_ISDIR(st.st_mode))
            return true;
    }
    return false;
}

// True when the search leaves the entry out whatever it holds: by its name ("." and ".." are
// folders) or by its directory-entry type, so that it need not be examined.
bool passedOver(const DirSearch &s, const char *Name, unsigned char Type)
{
    const bool folders = s.scope == TFindScope::Folders;
    if (isDotName(Name))
        return folders || (s.excludeAttr & faDirectory);
    if (Type == DT_UNKNOWN)
        return false;
    if (folders)
        return Type != DT_DIR && Type != DT_LNK;
    return Type == DT_DIR && (s.excludeAttr & faDirectory);
}

// Whether an entry of the directory-entry type Type that cannot be examined belongs to the
// search: a folder walk (TFindScope::Folders) takes only what is listed as a folder, so that a
// walk over the folders and then the files of a folder reports each such entry once.
bool reportsUnexamined(const DirSearch &s, unsigned char type, const char *nativeName)
{
    if (!s.reportErrors || ((s.excludeAttr & faHidden) && nativeName[0] == '.'))
        return false;
    return s.scope == TFindScope::Folders ? type == DT_DIR : true;
}

// A plain file a read-ahead helper opened, with the look at its descriptor; closed unless handed
// on (fd -1).
struct HeldEntry {
    int fd = -1;
    struct statx st {};

    HeldEntry() = default;
    HeldEntry(const HeldEntry &) = delete;
    HeldEntry &operator=(const HeldEntry &) = delete;
    ~HeldEntry() { close(); }

    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

// Fills F from the entry Name (of the directory-entry type Type) of the search's folder (open
// as DirFd); false when it vanished or is excluded. An entry that cannot be examined for another
// reason (a folder that can be read but not searched, an I/O error) is passed over too, unless
// the search reports such entries: then F holds its name, path and the code in Error. Looked: the
// entry's status when it was already taken (of the entry opened), instead of a look at the name.
bool fillSearchRecAt(int dirFd, const DirSearch &s, const char *nativeName, unsigned char type, const QString &name,
                     TSearchRec &F, const struct statx *Looked = nullptr)
{
    TFileInfo info;
    F.Companion = TCompanionInfo{};
    F.Error = 0;
    QString path = JoinPath(s.folder, name);
    if (!GetFileInfoAt(dirFd, nativeName, name, path, info, true, Looked)) {
        // Only an entry deleted since the listing is gone for good; ask again for the reason.
        struct stat st {};
        const int err = ::fstatat(dirFd, nativeName, &st, AT_SYMLINK_NOFOLLOW) < 0 ? errno : EIO;
        if (err == ENOENT || !reportsUnexamined(s, type, nativeName))
            return false;
        auto handle = std::move(F.FindHandle);
        F = TSearchRec{};
        F.FindHandle = std::move(handle);
        F.ExcludeAttr = s.excludeAttr;
        F.Name = name;
        F.Path = std::move(path);
        F.Error = winErrorFromErrno(err);
        return true;
    }
    if (info.Attr.Has(FILE_ATTRIBUTE_REPARSE_POINT)) {
        struct stat st {};
        if (::fstatat(dirFd, nativeName, &st, 0) == 0 && S_ISDIR(st.st_mode))
            info.Attr.Add(FILE_ATTRIBUTE_DIRECTORY);
    }
    if (s.scope == TFindScope::Folders && !info.Attr.Has(FILE_ATTRIBUTE_DIRECTORY))
        return false;
    if (info.Attr.Bits(quint32(s.excludeAttr)))
        return false;
    F.Name = name;
    F.Path = std::move(path);
    F.Attr = info.Attr;
    F.Size = info.Size;
    F.Time = FileTimeToLocalDosDateTime(info.FileTime);
    F.FindData = std::move(info);
    return true;
}

bool fillSearchRec(const DirSearch &s, const dirent &e, const QString &name, TSearchRec &F)
{
    return fillSearchRecAt(::dirfd(s.dir), s, e.d_name, e.d_type, name, F);
}

// ---- Read-ahead ------------------------------------------------------------------------------

} // namespace

// Outside the anonymous namespace: a read-ahead search holds it.
// A folder's identity and change time, taken when a prepared search lists it.
struct TFolderStamp {
    bool valid = false;
    quint64 dev = 0;
    quint64 ino = 0;
    qint64 changedNs = 0;       // status change: every entry added, removed or renamed moves it
    qint64 modifiedNs = 0;
    qint64 takenNs = 0;         // when the stamp was taken
    friend bool operator==(const TFolderStamp &a, const TFolderStamp &b)
    {
        return a.valid && b.valid && a.dev == b.dev && a.ino == b.ino && a.changedNs == b.changedNs
               && a.modifiedNs == b.modifiedNs;
    }
};

namespace {

// The stamp of the folder Path names relative to Dir (AT_FDCWD, or an open folder with an empty
// Path); X receives the folder's status.
TFolderStamp folderStampAt(int Dir, const char *Path, struct statx &x)
{
    TFolderStamp st;
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    st.takenNs = qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    const int flags = AT_STATX_SYNC_AS_STAT | (*Path ? 0 : AT_EMPTY_PATH);
    if (::statx(Dir, Path, flags, STATX_INO | STATX_MTIME | STATX_CTIME, &x) != 0)
        return st;
    st.valid = true;
    st.dev = (quint64(x.stx_dev_major) << 32) | x.stx_dev_minor;
    st.ino = x.stx_ino;
    st.changedNs = qint64(x.stx_ctime.tv_sec) * 1000000000 + x.stx_ctime.tv_nsec;
    st.modifiedNs = qint64(x.stx_mtime.tv_sec) * 1000000000 + x.stx_mtime.tv_nsec;
    return st;
}

TFolderStamp folderStamp(const QByteArray &folder)
{
    struct statx x {};
    return folderStampAt(AT_FDCWD, folder.constData(), x);
}

// Whether a listing of a folder taken with the stamp Listed still holds: the folder has the
// same identity and change time, and it had last changed well before the listing, so that a
// change after it cannot carry the same time (file-system clocks tick coarsely).
bool listingHolds(const TFolderStamp &Listed, const QByteArray &folder)
{
    constexpr qint64 ClockTickNs = 50 * 1000000;
    if (!Listed.valid || Listed.changedNs > Listed.takenNs - ClockTickNs || Listed.modifiedNs > Listed.takenNs - ClockTickNs)
        return false;
    return folderStamp(folder) == Listed;
}

} // namespace

// Outside the anonymous namespace: the search handle's types hold it.
// One read-ahead search: the names, and a window of entries that helpers fill in listing order.
struct AheadJob {
    // The entries filled ahead of the owner. Their files stay open for their copies, which run
    // a few dozen entries behind the walk: the window, those behind it and the files a prepared
    // search opens ahead (PreparedOpenAhead) stay within what the kept list holds (OpenAhead), so
    // that none is pushed out before its copy takes it.
    static constexpr int MaxWindow = 128;
    struct Slot {
        std::atomic<int> filled{0};   // index + 1 of the entry the slot holds
        bool ok = false;
        TSearchRec rec;
    };

    int dirFd = -1;                   // owned duplicate: helpers may outlive the search
    // The folder of the companions, open once for the search: a look relative to it walks one
    // path component instead of every one of the full path. -1: each companion by its path.
    int companionDirFd = -1;
    QString companionDir;
    // The companions' folder is not there, or it is empty (a first backup into it, or a folder
    // the walk has just made): neither are they.
    bool companionDirMissing = false;
    // The walk made the companions' folder: it was empty then, as a look before would find it.
    std::atomic<bool> companionDirNew{false};
    DirSearch search;                 // folder, scope and exclusions (no handle of its own)
    TCompanionPath companion;
    // The names as listed, one after another with their terminating zeros: one allocation for
    // the folder instead of one per name. The helpers decode them.
    std::vector<char> nameBytes;
    std::vector<int> nameStarts;
    std::vector<unsigned char> nameTypes;   // their directory-entry types
    // A prepared search of every name also keeps, in listing order, the entries a walk over the
    // folder's subfolders looks at (folders, links, entries of no known type), so that walk
    // needs no listing of its own (FindFoldersPrepared).
    bool keepFolders = false;
    std::vector<char> folderBytes;
    std::vector<int> folderStarts;
    std::vector<unsigned char> folderTypes;
    int endError = ERROR_NO_MORE_FILES;
    int window = 0;                   // slots: MaxWindow, or fewer for a smaller folder
    std::unique_ptr<Slot[]> entries;
    std::atomic<int> next{0};         // the next entry a helper takes
    std::atomic<int> consumed{0};     // entries the owner has taken; helpers stay within window
    std::atomic<bool> cancelled{false};
    // The entry whose filling wakes a sleeping owner.
    std::atomic<int> wakeAt{-1};
    static constexpr int Batch = 32;
    // Of a search prepared ahead, only the first entries' files are opened ahead until the owner
    // adopts it: the current folder's copies need the kept list's room.
    static constexpr int PreparedOpenAhead = 2 * Batch;

    // A search prepared before the walk gets to its folder: a helper lists it (list), and until
    // the owner adopts it the helpers fill no more than its window.
    std::atomic<bool> listed{true};
    std::atomic<bool> adopted{true};
    std::mutex listMutex;             // held by the one thread that lists; a second waits for it
    std::atomic<bool> listing{false}; // a thread holds listMutex to list the folder
    int openError = 0;
    TFolderStamp stamp;
    // The listing was found to hold, or was taken, by the owner, which has walked nothing of the
    // folder since: the files' walk need not look again.
    bool ownerChecked = false;
    bool localDisk = false;           // the folder is on a local disk file system (prefetch)
    dev_t folderDevice = 0;

    ~AheadJob()
    {
        if (dirFd >= 0)
            ::close(dirFd);
        if (companionDirFd >= 0)
            ::close(companionDirFd);
    }

    // Opens the folder that holds Path (a companion's path) for the looks at the companions.
    void openCompanionDir(const QString &Path)
    {
        const int slash = int(Path.lastIndexOf(QLatin1Char('/')));
        if (slash <= 0)
            return;
        companionDir = Path.left(slash);
        if (companionDirNew.load(std::memory_order_acquire)) {
            companionDirMissing = true;
            return;
        }
        const QByteArray native = treeNative(companionDir);
        // Opened for reading when it may be: one read of its entries tells an empty folder.
        companionDirFd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (companionDirFd >= 0) {
            companionDirMissing = !hasEntries(companionDirFd);
            return;
        }
        companionDirMissing = errno == ENOENT;
        if (!companionDirMissing)
            companionDirFd = ::open(native.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }

    // Whether the folder open as Fd holds an entry besides "." and ".."; true when its entries
    // cannot be read.
    static bool hasEntries(int Fd)
    {
        alignas(dirent64) char buffer[1024];
        const long n = ::syscall(SYS_getdents64, Fd, buffer, sizeof buffer);
        if (n <= 0)
            return n != 0;
        for (long at = 0; at < n;) {
            const auto *e = reinterpret_cast<const dirent64 *>(buffer + at);
            if (!isDotName(e->d_name))
                return true;
            at += e->d_reclen;
        }
        return false;
    }

    // Whether Path names an entry of the companion folder itself.
    [[nodiscard]] bool inCompanionFolder(const QString &Path) const
    {
        const qsizetype n = companionDir.size();
        return n > 0 && Path.size() > n + 1 && Path.at(n) == QLatin1Char('/') && Path.startsWith(companionDir)
               && Path.indexOf(QLatin1Char('/'), n + 1) < 0;
    }

    // Whether Path names an entry of the open companion folder itself.
    [[nodiscard]] bool inCompanionDir(const QString &Path) const { return companionDirFd >= 0 && inCompanionFolder(Path); }

    [[nodiscard]] int count() const { return int(nameStarts.size()); }

    // Whether a helper has entries to take: the listing, or an entry that is not taken yet
    // (of a prepared search, only within its window).
    [[nodiscard]] bool hasWork() const
    {
        if (cancelled.load(std::memory_order_acquire))
            return false;
        // A listing in progress is no work: the thread listing it goes on to its entries.
        if (!listed.load(std::memory_order_acquire))
            return !listing.load(std::memory_order_acquire);
        const int taken = next.load(std::memory_order_relaxed);
        return taken < fillLimit();
    }

    // The entries helpers may fill: all, once the owner adopted the search; of a prepared search
    // its window.
    [[nodiscard]] int fillLimit() const
    {
        return adopted.load(std::memory_order_acquire) ? count() : std::min(count(), window);
    }

    // Whether the file of the entry Index may be opened ahead now (PreparedOpenAhead).
    [[nodiscard]] bool opensAhead(int Index) const
    {
        return Index < PreparedOpenAhead || adopted.load(std::memory_order_acquire);
    }

    // Takes the rest of the listing D: the names the search wants, in listing order.
    void readNames(DIR *d)
    {
        const bool matchAll = isMatchAll(search.mask);
        for (;;) {
            errno = 0;
            const dirent *e = ::readdir(d);
            if (!e) {
                if (errno)
                    endError = lastWinError();
                break;
            }
            takeName(e->d_name, e->d_type, matchAll);
        }
    }

    // Takes the listing of the folder open as Fd, read straight from the file system: a
    // directory stream would cost a second descriptor, two looks and a buffer for every folder.
    void readNamesAt(int Fd)
    {
        const bool matchAll = isMatchAll(search.mask);
        alignas(dirent64) char buffer[16384];
        for (;;) {
            const long n = ::syscall(SYS_getdents64, Fd, buffer, sizeof buffer);
            if (n <= 0) {
                if (n < 0)
                    endError = lastWinError();
                return;
            }
            for (long at = 0; at < n;) {
                const auto *e = reinterpret_cast<const dirent64 *>(buffer + at);
                takeName(e->d_name, e->d_type, matchAll);
                at += e->d_reclen;
            }
        }
    }

    // Keeps the entry Name of type Type: a subfolder for the walk, a name the search wants.
    void takeName(const char *Name, unsigned char Type, bool MatchAll)
    {
        if (keepFolders && MatchAll && !isDotName(Name) && (Type == DT_DIR || Type == DT_LNK || Type == DT_UNKNOWN)) {
            folderStarts.push_back(int(folderBytes.size()));
            folderTypes.push_back(Type);
            folderBytes.insert(folderBytes.end(), Name, Name + std::strlen(Name) + 1);
        }
        if (passedOver(search, Name, Type) || (!MatchAll && !nameMatches(search.mask, decodeFileName(Name))))
            return;
        nameStarts.push_back(int(nameBytes.size()));
        nameTypes.push_back(Type);
        nameBytes.insert(nameBytes.end(), Name, Name + std::strlen(Name) + 1);
    }

    // Lists the folder, unless a thread already did (or is doing so: then it waits for that
    // listing). True when this call listed it. A mutex rather than std::call_once: an
    // uncontended one costs no system call, where each call_once ends in a futex wake.
    bool listOnce()
    {
        if (listed.load(std::memory_order_acquire))
            return false;
        // A helper listing the folder now is done within microseconds: waiting for it without
        // sleeping costs less than being put to sleep and woken, which the walk would pay for
        // most folders.
        std::unique_lock lock(listMutex, std::try_to_lock);
        if (!lock.owns_lock()) {
            const auto until = std::chrono::steady_clock::now() + ListSpin;
            for (int n = 1; !lock.try_lock(); ++n) {
                if (listed.load(std::memory_order_acquire))
                    return false;
                if (n % 64 == 0 && std::chrono::steady_clock::now() >= until) {
                    lock.lock();
                    break;
                }
                relax();
            }
        }
        if (listed.load(std::memory_order_acquire))
            return false;
        list();
        return true;
    }
    static constexpr auto ListSpin = std::chrono::microseconds(100);

    enum class ListTry { Listed, WasListed, Busy };

    // A helper lists the folder unless a thread already did or is doing so: it never waits for
    // another's listing (spinning there took a twentieth of the run's processor time), it
    // takes other work meanwhile.
    ListTry tryListOnce()
    {
        if (listed.load(std::memory_order_acquire))
            return ListTry::WasListed;
        std::unique_lock lock(listMutex, std::try_to_lock);
        if (!lock.owns_lock())
            return ListTry::Busy;
        if (listed.load(std::memory_order_acquire))
            return ListTry::WasListed;
        list();
        return ListTry::Listed;
    }

    static void relax()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#else
        std::this_thread::yield();
#endif
    }

    // Lists the folder of a prepared search (search.folder), as FindFirstAhead lists its own.
    void list()
    {
        listing.store(true, std::memory_order_release);
        const QByteArray folder = treeNative(search.folder);
        dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct statx x {};
        if (dirFd < 0) {
            openError = errno == ENOENT ? ERROR_PATH_NOT_FOUND : lastWinError();
        } else {
            // Stamped before its entries are read, as the folder the descriptor holds.
            stamp = folderStampAt(dirFd, "", x);
            readNamesAt(dirFd);
        }
        window = std::min(count(), int(MaxWindow));
        if (window > 0)
            entries.reset(new Slot[size_t(window)]);
        if (companion) {
            folderDevice = makedev(x.stx_dev_major, x.stx_dev_minor);
            localDisk = stamp.valid && localDiskFolder(dirFd, folderDevice);
        }
        if (companion && count() > 0)
            openCompanionDir(companion(decodeFileName(nameBytes.data())));
        listed.store(true, std::memory_order_release);
    }

    // Starts reading the beginning of a plain file into the page cache without waiting for it,
    // on a local disk only: on FUSE or a share the read-ahead holds the file's pages until the
    // server answers, and a stalled server would make the copy's open wait where no signal
    // reaches it. The file stays open for its copy, which takes it instead of a second open.
    // Held: the entry already opened for its look (openForLook), handed over or closed here.
    void prefetch(const char *EntryName, const TSearchRec &Rec, HeldEntry &Held) const
    {
        constexpr qint64 PrefetchBytes = 1 << 20;
        // The walk's look at the entry tells a plain file (only those have a size) of the
        // folder's own file system: another one mounted on the entry is not read ahead.
        const std::optional<TFileAttr::TStamp> looked = Rec.Attr.ListedStamp();
        if (!localDisk || (Rec.Size <= 0 && Held.fd < 0) || !looked || dev_t(Rec.FindData.Device) != folderDevice
            || Rec.Attr.Has(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
            return;
        if (Held.fd < 0 && !openForLook(EntryName, Held))
            return;
        // A file that was replaced between the walk's look and the open is copied as the new
        // one it is: the status kept is the descriptor's, so its bytes, size and times agree.
        if (Held.st.stx_size > 0)
            (void)::readahead(Held.fd, 0, size_t(std::min(qint64(Held.st.stx_size), PrefetchBytes)));
        if (keepOpenAhead(treeNative(Rec.Path), Held.fd, Held.st))
            Held.fd = -1;
    }

    // Opens the plain file EntryName for reading and looks at the descriptor: its status is the
    // opened file's own, whatever the name holds by then. False (nothing held) when it cannot be
    // opened or is no plain file.
    bool openForLook(const char *EntryName, HeldEntry &Held) const
    {
        Held.fd = ::openat(dirFd, EntryName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (Held.fd < 0)
            return false;
        if (::statx(Held.fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &Held.st) == 0
            && S_ISREG(Held.st.stx_mode))
            return true;
        Held.close();
        return false;
    }

    // Whether the files of the open folder may be read ahead (prefetch).
    void lookAtFolder()
    {
        struct stat st {};
        localDisk = dirFd >= 0 && ::fstat(dirFd, &st) == 0 && localDiskFolder(dirFd);
        folderDevice = st.st_dev;
    }

    // The companion of the entry Rec (named EntryName, Name); a file about to be copied (its
    // copy is missing or differs) is prefetched.
    void lookAtCompanion(const char *EntryName, const QString &Name, TSearchRec &Rec) const
    {
        HeldEntry held;
        lookAtCompanion(EntryName, Name, Rec, held, true);
    }

    void lookAtCompanion(const char *EntryName, const QString &Name, TSearchRec &Rec, HeldEntry &Held, bool Ahead) const
    {
        if (!companion)
            return;
        TCompanionInfo &c = Rec.Companion;
        c.Path = companion(Name);
        if (c.Path.isEmpty())
            return;
        // The copy's name is mostly the entry's own: share it.
        const QStringView copyName = LastNameView(c.Path);
        const QString &shownName = copyName == Name ? Name : copyName.toString();
        if (companionDirMissing && inCompanionFolder(c.Path))
            c.Exists = false;
        else if (inCompanionDir(c.Path))
            c.Exists = GetFileInfoAt(companionDirFd, shownName == Name ? EntryName : treeNative(shownName).constData(),
                                     shownName, c.Path, c.Info, false);
        else
            c.Exists = GetFileInfoAt(AT_FDCWD, treeNative(c.Path).constData(), shownName, c.Path, c.Info, false);
        if (Ahead && (!c.Exists || c.Info.Size != Rec.Size || c.Info.FileTime != Rec.FindData.FileTime))
            prefetch(EntryName, Rec, Held);
    }

    // Whether the entry of the directory-entry type Type is opened before it is looked at: a
    // plain file whose copy's folder is missing or empty is copied whatever it holds, and the
    // look at its descriptor serves both the walk and the copy (one look instead of two).
    [[nodiscard]] bool opensFirst(unsigned char Type) const
    {
        return Type == DT_REG && localDisk && companion && companionDirMissing;
    }

    void fill(int Index)
    {
        Slot &slot = entries[size_t(Index % window)];
        const char *entryName = nameBytes.data() + nameStarts[size_t(Index)];
        const QString name = decodeFileName(entryName);
        const unsigned char type = nameTypes[size_t(Index)];
        HeldEntry held;
        const bool ahead = opensAhead(Index);
        slot.rec = TSearchRec{};
        if (ahead && opensFirst(type) && openForLook(entryName, held))
            slot.ok = fillSearchRecAt(dirFd, search, entryName, type, name, slot.rec, &held.st);
        else
            slot.ok = fillSearchRecAt(dirFd, search, entryName, type, name, slot.rec);
        if (slot.ok && slot.rec.Error == 0)
            lookAtCompanion(entryName, name, slot.rec, held, ahead);
        // Sequentially consistent with the owner's wakeAt store and check: one of the two sees
        // the other, so a waiting owner is never missed.
        slot.filled.store(Index + 1);
        if (wakeAt.load() == Index)
            slot.filled.notify_all();
    }
};

namespace {

// Helper threads shared by all read-ahead searches of the process; they take the entries of the
// oldest search first. They start with the first search and end after a second without one;
// they are never joined (one may be stuck in a call on a dead network file system).
class AheadPool
{
public:
    static AheadPool &instance()
    {
        static AheadPool *pool = new AheadPool;
        return *pool;
    }

    void post(std::shared_ptr<AheadJob> Job)
    {
        // A helper for every batch of entries: a small folder does not pay for threads it cannot
        // keep busy. A prepared search is listed by one helper, which wakes more for a large one.
        const bool listed = Job->listed.load(std::memory_order_acquire);
        const int wanted = listed ? helpersFor(*Job) : m_wanted;
        int sleepers;
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(Job));
            m_lastPost = std::chrono::steady_clock::now();
            startThreads(wanted);
            sleepers = m_sleepers;
        }
        wake(listed ? wanted : 1, sleepers);
    }

    // A prepared search was adopted, or has just been listed: its entries beyond the window, or
    // beyond the first batch, may be taken now.
    void resume(const AheadJob &Job)
    {
        if (!Job.hasWork())
            return;
        const int wanted = helpersFor(Job);
        int sleepers;
        {
            std::lock_guard lock(m_mutex);
            startThreads(wanted);
            sleepers = m_sleepers;
        }
        wake(wanted, sleepers);
    }

private:
    AheadPool()
        : m_wanted(std::clamp(sys::usableProcessors() - 1, 1, 3))
    {
        ::sem_init(&m_wakeups, 0, 0);
    }

    // A run's walk posts a search per folder with the folder's copies between them: helpers
    // that left after a few milliseconds were started again for nearly every folder.
    static constexpr auto IdleEnd = std::chrono::milliseconds(1000);

    int helpersFor(const AheadJob &Job) const { return std::min(m_wanted, 1 + Job.count() / AheadJob::Batch); }

    // Wakes the helpers a search wants, not every one: each that wakes without work costs two
    // system calls and the processor the walk needs. A semaphore, not a condition variable:
    // glibc's signal may sleep until earlier waiters have left, and the walk signals for nearly
    // every folder.
    void wake(int Helpers, int Sleepers)
    {
        for (int n = std::min(Helpers, Sleepers); n > 0; --n)
            ::sem_post(&m_wakeups);
    }

    // Waits until a search is posted, at most IdleEnd; false when the time ran out. POSIX
    // rather than std::counting_semaphore, whose timed wait here polls with sleeps.
    bool awaitWakeup()
    {
        timespec until {};
        ::clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_sec += std::chrono::duration_cast<std::chrono::seconds>(IdleEnd).count();
        until.tv_nsec += long(std::chrono::duration_cast<std::chrono::nanoseconds>(IdleEnd % std::chrono::seconds(1)).count());
        if (until.tv_nsec >= 1000000000L) {
            ++until.tv_sec;
            until.tv_nsec -= 1000000000L;
        }
        while (::sem_clockwait(&m_wakeups, CLOCK_MONOTONIC, &until) != 0) {
            if (errno != EINTR)
                return false;
        }
        return true;
    }

    void startThreads(int Wanted)
    {
        for (; m_threads < Wanted; ++m_threads)
            std::thread([this] { loop(); }).detach();
    }

    // The oldest search with work for a helper; searches without any left are dropped (a prepared
    // search with a full window stays until it is adopted or closed). Under m_mutex.
    std::shared_ptr<AheadJob> nextJob()
    {
        for (auto it = m_jobs.begin(); it != m_jobs.end();) {
            AheadJob &job = **it;
            if (job.hasWork())
                return *it;
            // A search being listed stays; its entries are counted only once it is listed.
            const bool waiting = !job.cancelled.load(std::memory_order_acquire)
                                 && !job.adopted.load(std::memory_order_acquire)
                                 && (!job.listed.load(std::memory_order_acquire)
                                     || job.next.load(std::memory_order_relaxed) < job.count());
            it = waiting ? it + 1 : m_jobs.erase(it);
        }
        return {};
    }

    void loop()
    {
        for (;;) {
            std::shared_ptr<AheadJob> job;
            {
                std::lock_guard lock(m_mutex);
                job = nextJob();
                // Counted before it sleeps: a search posted from now on wakes it.
                if (!job)
                    ++m_sleepers;
            }
            if (job) {
                work(*job);
                continue;
            }
            const bool woken = awaitWakeup();
            std::lock_guard lock(m_mutex);
            --m_sleepers;
            // A helper that found nothing in a search the others read stays as long as searches
            // keep coming.
            if (!woken && std::chrono::steady_clock::now() - m_lastPost >= IdleEnd && !nextJob()) {
                --m_threads;
                return;
            }
        }
    }

    // Claims the next entry of Job; -1 when there is none for a helper.
    static int claim(AheadJob &Job)
    {
        int index = Job.next.load(std::memory_order_relaxed);
        for (;;) {
            if (index >= Job.fillLimit())
                return -1;
            if (Job.next.compare_exchange_weak(index, index + 1, std::memory_order_relaxed))
                return index;
        }
    }

    void work(AheadJob &Job)
    {
        const AheadJob::ListTry tried = Job.tryListOnce();
        if (tried == AheadJob::ListTry::Busy)
            return;
        if (tried == AheadJob::ListTry::Listed && Job.count() > AheadJob::Batch)
            resume(Job);
        for (;;) {
            if (Job.cancelled.load(std::memory_order_acquire))
                return;
            const int index = claim(Job);
            if (index < 0)
                return;
            for (int taken = Job.consumed.load(std::memory_order_acquire); index >= taken + Job.window;
                 taken = Job.consumed.load(std::memory_order_acquire)) {
                if (Job.cancelled.load(std::memory_order_acquire))
                    return;
                Job.consumed.wait(taken, std::memory_order_acquire);
            }
            // A closed search wakes its helpers by widening the window: they must not fill a slot
            // that another helper is still filling.
            if (Job.cancelled.load(std::memory_order_acquire))
                return;
            Job.fill(index);
        }
    }

    const int m_wanted;
    std::mutex m_mutex;
    sem_t m_wakeups;
    std::deque<std::shared_ptr<AheadJob>> m_jobs;
    int m_threads = 0;
    int m_sleepers = 0;
    std::chrono::steady_clock::time_point m_lastPost;
};

void cancelAhead(AheadJob &Job)
{
    Job.cancelled.store(true, std::memory_order_release);
    // Wakes helpers waiting for room in the window.
    Job.consumed.fetch_add(AheadJob::MaxWindow, std::memory_order_release);
    Job.consumed.notify_all();
}

// Waits until a helper filled the entry Index, which it is reading now. No look without sleeping
// first: on a busy machine it would take the processor from the helper it waits for.
void awaitEntry(AheadJob &Job, int Index)
{
    std::atomic<int> &filled = Job.entries[size_t(Index % Job.window)].filled;
    while (filled.load() != Index + 1) {
        Job.wakeAt.store(Index);
        const int seen = filled.load();
        if (seen == Index + 1)
            break;
        filled.wait(seen);
    }
}

// The owner reads the next unclaimed entry itself (within the window from Index); false when
// there is none.
bool fillOne(AheadJob &Job, int Index)
{
    int next = Job.next.load(std::memory_order_relaxed);
    while (next < Job.count() && next < Index + Job.window) {
        if (Job.next.compare_exchange_weak(next, next + 1, std::memory_order_relaxed)) {
            Job.fill(next);
            return true;
        }
    }
    return false;
}

// The next entry of a read-ahead search, as searchNext gives it.
int aheadNext(DirSearch &s, TSearchRec &F)
{
    AheadJob &job = *s.ahead;
    while (s.consumed < job.count()) {
        const int index = s.consumed;
        AheadJob::Slot &slot = job.entries[size_t(index % job.window)];
        // Rather than sleep until the helpers get going (at the start of every folder), the
        // owner reads entries too; it waits only for an entry a helper is reading.
        while (slot.filled.load(std::memory_order_acquire) != index + 1 && fillOne(job, index)) {
        }
        if (slot.filled.load(std::memory_order_acquire) != index + 1)
            awaitEntry(job, index);
        const bool ok = slot.ok;
        if (ok) {
            auto handle = std::move(F.FindHandle);
            F = std::move(slot.rec);
            F.FindHandle = std::move(handle);
        }
        ++s.consumed;
        job.consumed.store(s.consumed, std::memory_order_release);
        // Helpers that wait for room in the window get it a few batches at a time.
        if (s.consumed % (2 * AheadJob::Batch) == 0)
            job.consumed.notify_all();
        if (ok)
            return 0;
    }
    return job.endError;
}

int searchNext(TSearchRec &F)
{
    DirSearch *s = F.FindHandle.get();
    if (s && s->ahead)
        return aheadNext(*s, F);
    if (!s || !s->dir)
        return ERROR_NO_MORE_FILES;
    for (;;) {
        errno = 0;
        const dirent *e = ::readdir(s->dir);
        if (!e)
            return errno ? lastWinError() : ERROR_NO_MORE_FILES;
        if (passedOver(*s, e->d_name, e->d_type))
            continue;
        const QString name = decodeFileName(e->d_name);
        if (nameMatches(s->mask, name) && fillSearchRec(*s, *e, name, F))
            return 0;
    }
}

} // namespace

// ---- Reparse points -------------------------------------------------------------------------

TReparseType GetReparseType(const QString &Name)
{
    return IsReparsePoint(withoutTrailingDelimiters(Name)) ? rtSymbolic : rtNone;
}

bool GetReparseLinkKind(const QString &Path, qint32 Attr, QString &Target, TReparseType &Kind)
{
    Target.clear();
    Kind = rtNone;
    if (Attr == -1 || !(quint32(Attr) & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    const QString path = withoutTrailingDelimiters(Path);
    Kind = GetReparseType(path);
    if (Kind != rtJunction && Kind != rtSymbolic)
        return false;
    Target = GetLinkTarget(path);
    return !Target.isEmpty();
}

bool GetReparseLink(const QString &Path, qint32 Attr, QString &Target)
{
    TReparseType kind = rtNone;
    return GetReparseLinkKind(Path, Attr, Target, kind);
}

int CreateJunction(const QString &JunctionDir, const QString &Target)
{
    const QString junction = withoutTrailingDelimiters(JunctionDir);
    if (junction.isEmpty())
        return ERROR_PATH_NOT_FOUND;
    // The target is checked first: a missing target is an error, and nothing is changed.
    if (Target.isEmpty())
        return ERROR_PATH_NOT_FOUND;
    const QString target = withoutTrailingDelimiters(QDir::cleanPath(
        IsAbsolutePath(Target) ? Target : MakeAbsolutePath(QDir::currentPath(), Target)));
    struct stat st {};
    if (::stat(treeNative(target).constData(), &st) < 0 || !S_ISDIR(st.st_mode))
        return ERROR_PATH_NOT_FOUND;
    const QByteArray nativeTarget = treeNative(target);
    if (nativeTarget.size() >= PATH_MAX)
        return ERROR_FILENAME_EXCED_RANGE;

    const QByteArray nativeJunction = treeNative(junction);
    struct stat own {};
    bool wasDir = false;
    if (::lstat(nativeJunction.constData(), &own) == 0) {
        if (S_ISLNK(own.st_mode)) {
            if (DirectoryExists(junction, true) && !IsDirEmpty(junction))
                return ERROR_DIR_NOT_EMPTY;
            if (::unlink(nativeJunction.constData()) < 0)
                return lastWinError();
        } else if (S_ISDIR(own.st_mode)) {
            if (!IsDirEmpty(junction))
                return ERROR_DIR_NOT_EMPTY;
            if (::rmdir(nativeJunction.constData()) < 0)
                return lastWinError();
            wasDir = true;
        } else {
            return ERROR_ALREADY_EXISTS;
        }
    } else if (const int err = ForceDirectoriesCode(GetParentDir(junction))) {
        return err;
    }
    if (::symlink(nativeTarget.constData(), nativeJunction.constData()) < 0) {
        const int err = lastWinError();
        if (wasDir)
            ::mkdir(nativeJunction.constData(), own.st_mode & 07777);
        return err;
    }
    return 0;
}

// ---- Existence, creation, plain deletion ----------------------------------------------------

bool FileExists(const QString &Name, bool FollowLink)
{
    struct stat st {};
    const QByteArray path = treeNative(Name);
    if (Name.isEmpty() || ::lstat(path.constData(), &st) < 0)
        return false;
    if (!S_ISLNK(st.st_mode))
        return !S_ISDIR(st.st_mode);
    if (!FollowLink)
        return true;
    if (::stat(path.constData(), &st) < 0 || S_ISDIR(st.st_mode))
        return false;
    FdGuard fd(::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    return fd.fd >= 0;
}

bool DirectoryExists(const QString &Name, bool FollowLink)
{
    if (Name.isEmpty())
        return false;
    struct stat st {};
    const QByteArray path = treeNative(Name);
    if (::lstat(path.constData(), &st) < 0)
        return !isMissingError(lastWinError());
    if (!S_ISLNK(st.st_mode))
        return S_ISDIR(st.st_mode);
    if (::stat(path.constData(), &st) < 0 || !S_ISDIR(st.st_mode))
        return false;
    if (!FollowLink)
        return true;
    FdGuard fd(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.fd >= 0;
}

int ForceDirectoriesCode(const QString &Dir)
{
    const QString dir = withoutTrailingDelimiters(Dir);
    if (dir.isEmpty())
        return ERROR_PATH_NOT_FOUND;
    struct stat st {};
    const QByteArray path = treeNative(dir);
    if (::stat(path.constData(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : ERROR_ALREADY_EXISTS;
    const QString parent = GetParentDir(dir);
    if (parent != dir && !IsRootDir(parent)) {
        if (const int err = ForceDirectoriesCode(parent))
            return err;
    }
    if (::mkdir(path.constData(), 0777) == 0)
        return 0;
    const int err = errno;
    if (err == EEXIST)
        return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : ERROR_ALREADY_EXISTS;
    return winErrorFromErrno(err);
}

bool ForceDirectories(const QString &Dir)
{
    return ForceDirectoriesCode(Dir) == 0;
}

int MakeDirectoryCode(const QString &Dir)
{
    const QString dir = withoutTrailingDelimiters(Dir);
    if (dir.isEmpty())
        return ERROR_PATH_NOT_FOUND;
    if (::mkdir(treeNative(dir).constData(), 0777) == 0)
        return 0;
    const int err = errno;
    return err == EEXIST ? int(ERROR_ALREADY_EXISTS) : winErrorFromErrno(err);
}

int DeleteFile(const QString &Name, FileIo &io)
{
    struct stat st {};
    if (Name.isEmpty())
        return ERROR_FILE_NOT_FOUND;
    if (::lstat(treeNative(Name).constData(), &st) < 0)
        return lastWinError();
    if (S_ISDIR(st.st_mode))
        return ERROR_ACCESS_DENIED;
    // A read-only file (no owner write bit) is protected as on Windows.
    if (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR))
        return ERROR_ACCESS_DENIED;
    return io.remove(Name);
}

int RemoveDir(const QString &Dir)
{
    const QString dir = withoutTrailingDelimiters(Dir);
    if (dir.isEmpty())
        return ERROR_PATH_NOT_FOUND;
    const QByteArray path = treeNative(dir);
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // A link to a folder is removed as a link; any other link is no folder.
        if (::stat(path.constData(), &st) < 0 || !S_ISDIR(st.st_mode))
            return ERROR_DIRECTORY;
        return ::unlink(path.constData()) < 0 ? lastWinError() : 0;
    }
    return ::rmdir(path.constData()) < 0 ? lastWinError() : 0;
}

// ---- Deletion and directory scans -----------------------------------------------------------

bool ForceDeleteFile(const QString &Name, FileIo &io)
{
    struct stat st {};
    if (Name.isEmpty() || ::lstat(treeNative(Name).constData(), &st) < 0 || S_ISDIR(st.st_mode))
        return true;
    return io.remove(Name) == 0;
}

bool DeleteFileIfExists(const QString &Name, FileIo &io)
{
    struct stat st {};
    if (Name.isEmpty() || ::lstat(treeNative(Name).constData(), &st) < 0)
        return true;
    return DeleteFile(Name, io) == 0;
}

namespace {

// ForceDeleteFile for the matching files of Dir (olderThan: only those whose local last-write
// time is earlier).
int deleteFiles(const QString &Dir, const QString &Mask, const TDateTime *olderThan, FileIo &io,
                const TNameMask *around = nullptr)
{
    TSearchRec F;
    int deleted = 0;
    std::vector<QString> victims;
    if (FindFirst(JoinPath(Dir, Mask), faReadOnly | faHidden | faSysFile | faArchive | faNormal, F) == 0) {
        do {
            if (olderThan && !(F.FindData.DateTime < *olderThan))
                continue;
            if (around && !around->Matches(F.Name))
                continue;
            victims.push_back(JoinPath(Dir, F.Name));
        } while (FindNext(F) == 0);
    }
    FindClose(F);
    for (const QString &name : victims) {
        if (ForceDeleteFile(name, io))
            ++deleted;
    }
    return deleted;
}

} // namespace

int DeleteMatchingFiles(const QString &Dir, const QString &Mask, FileIo &io)
{
    return deleteFiles(Dir, Mask, nullptr, io);
}

int DeleteMatchingFiles(const QString &Dir, const TNameMask &Mask, FileIo &io)
{
    return deleteFiles(Dir, Mask.Wildcard(), nullptr, io, &Mask);
}

TFolderId FolderIdentity(const QString &Dir)
{
    struct stat st {};
    if (Dir.isEmpty() || ::stat(treeNative(Dir).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return {};
    return {quint64(st.st_dev), quint64(st.st_ino), true};
}

QStringList FoldersMatching(const QString &Dir, const QStringList &Masks)
{
    QStringList names;
    for (const QString &name : QDir(Dir).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
        if (std::any_of(Masks.cbegin(), Masks.cend(), [&name](const QString &mask) { return FileMatchesMask(mask, name); }))
            names.append(name);
    }
    return names;
}

bool LiesInDir(const QString &Outer, const QString &Inner)
{
    const TFolderId outer = FolderIdentity(Outer);
    if (!outer.Valid || Inner.isEmpty())
        return false;
    // The nearest existing folder of Inner, with its links resolved: every parent of a canonical
    // path is canonical, so walking up by name passes each folder above it once.
    QString inner = QDir::cleanPath(QDir().absoluteFilePath(Inner));
    QString canonical;
    while (true) {
        canonical = QFileInfo(inner).canonicalFilePath();
        if (!canonical.isEmpty() || inner == QLatin1String("/"))
            break;
        inner = QFileInfo(inner).path();
    }
    if (canonical.isEmpty())
        return false;
    while (true) {
        if (FolderIdentity(canonical) == outer)
            return true;
        if (canonical == QLatin1String("/"))
            return false;
        canonical = QFileInfo(canonical).path();
    }
}

QStringList RemoveStaleTempFiles(const QString &Dir, const QDateTime &Before)
{
    QStringList removed;
    const QByteArray path = treeNative(withoutTrailingDelimiters(Dir));
    // Listed without touching its access time where we may (its owner): the folder is the copy
    // of a source folder whose times are set after the walk, and a changed access time would
    // make every unchanged run set them again.
    const char *name = path.isEmpty() ? "/" : path.constData();
    int fd = ::open(name, O_RDONLY | O_DIRECTORY | O_NOATIME | O_CLOEXEC);
    if (fd < 0 && errno == EPERM)
        fd = ::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        return removed;
    }
    const qint64 before = Before.toMSecsSinceEpoch();
    // Names only; only a name of the pattern is looked at, so a folder costs one listing.
    while (const dirent *entry = ::readdir(dir)) {
        const QString name = QString::fromUtf8(entry->d_name);
        if (!IsTempName(name))
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        const qint64 changed = qint64(st.st_ctim.tv_sec) * 1000 + st.st_ctim.tv_nsec / 1000000;
        if (changed >= before)
            continue;
        if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0)
            removed << QString::fromUtf8(path) + QLatin1Char('/') + name;
    }
    ::closedir(dir);
    return removed;
}

int DeleteOlderFiles(const QString &Dir, const QString &Mask, TDateTime Before, FileIo &io)
{
    return deleteFiles(Dir, Mask, &Before, io);
}

bool DeleteDirTree(const QString &Dir, bool DeleteBase, FileIo &io)
{
    const QString dir = withoutTrailingDelimiters(Dir);
    if (dir.isEmpty())
        return true;
    const QByteArray path = treeNative(dir);
    struct stat own {};
    if (::lstat(path.constData(), &own) < 0)
        return errno == ENOENT || errno == ENOTDIR;  // only what is not there is not left
    // A link is never entered, also when it is Dir itself: what it points to lies outside the
    // tree. It is removed as a link with DeleteBase.
    if (S_ISLNK(own.st_mode))
        return !DeleteBase || io.remove(dir) == 0;
    FdGuard fd(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // A file (or a folder that cannot be opened) was not deleted: never reported as gone.
    if (fd.fd < 0)
        return false;

    TreeWalk w{io, {}, {}};
    if (statAt(fd.fd, "", AT_EMPTY_PATH, w.root) != 0)
        return false;
    w.visited.insert({w.root.dev, w.root.ino});
    const bool empty = deleteContents(w, fd.fd, path);
    ::close(fd.fd);
    fd.fd = -1;
    if (empty && DeleteBase) {
        if (::rmdir(path.constData()) < 0)
            ++w.failures;
    }
    return w.failures == 0;
}

bool IsDirEmpty(const QString &Dir)
{
    return !hasEntries(Dir, false);
}

bool HasNoSubDirs(const QString &Dir)
{
    return !hasEntries(Dir, true);
}

int CountFiles(const QString &Dir, bool SubDirs, const QString &Ext)
{
    int fd = -1;
    if (openDir(withoutTrailingDelimiters(Dir), fd) != 0)
        return 0;
    FdGuard guard(fd);
    CountWalk w;
    w.mask = Ext.isEmpty() ? QStringLiteral("*.*") : QStringLiteral("*.") + Ext;
    w.subDirs = SubDirs;
    if (statAt(fd, "", AT_EMPTY_PATH, w.root) != 0)
        return 0;
    w.visited.insert({w.root.dev, w.root.ino});
    countContents(w, fd);
    return w.count;
}

namespace {

// Lists the folder open as fd, which it takes over and closes.
int listOpenDir(int fd, TDirEntries &Entries)
{
    DIR *d = ::fdopendir(fd);
    if (!d) {
        const int err = lastWinError();
        ::close(fd);
        return err;
    }
    int err = 0;
    for (;;) {
        errno = 0;
        const dirent *e = ::readdir(d);
        if (!e) {
            err = errno ? lastWinError() : 0;
            break;
        }
        if (isDotName(e->d_name))
            continue;
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue; // deleted since the listing
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
        }
        const QString name = decodeFileName(e->d_name);
        switch (type) {
        case DT_REG: Entries.Files << name; break;
        case DT_DIR: Entries.Folders << name; break;
        case DT_LNK: Entries.Links << name; break;
        default: Entries.Others << name; break;
        }
    }
    ::closedir(d);
    if (err != 0)
        Entries = TDirEntries();
    return err;
}

} // namespace

int ListDirEntries(const QString &Dir, TDirEntries &Entries)
{
    Entries = TDirEntries();
    const int fd = ::open(treeNative(Dir).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int err = lastWinError();
        return err == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : err;
    }
    return listOpenDir(fd, Entries);
}

int ListDirEntriesAt(int DirFd, TDirEntries &Entries)
{
    Entries = TDirEntries();
    // The listing reads through a descriptor of its own, so the caller's stays usable.
    const int fd = ::openat(DirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return lastWinError();
    return listOpenDir(fd, Entries);
}

bool CheckDirAccess(const QString &Dir, int &Err)
{
    if (!DirectoryExists(Dir, true)) {
        Err = ERROR_PATH_NOT_FOUND;
        return false;
    }
    int fd = -1;
    Err = openDir(Dir, fd);
    if (fd >= 0)
        ::close(fd);
    return Err == 0;
}

bool IsDirAccessible(const QString &Dir)
{
    int err = 0;
    return CheckDirAccess(Dir, err);
}

// ---- Directory search -----------------------------------------------------------------------

namespace {

// The folder, mask and request of a search of Path.
void describeSearch(DirSearch &s, const QString &Path, qint32 Attr, TFindScope Scope)
{
    const int slash = Path.lastIndexOf(QLatin1Char('/'));
    s.folder = slash < 0 ? QStringLiteral(".") : (slash == 0 ? QStringLiteral("/") : Path.left(slash));
    s.mask = Path.mid(slash + 1);
    s.excludeAttr = ~Attr & (faHidden | faSysFile | faDirectory);
    s.scope = Scope;
    s.reportErrors = (Attr & faReportErrors) != 0;
}

} // namespace

// A search prepared ahead of the walk, until FindFirstAhead adopts it or its handle ends.
struct PreparedAhead {
    QString path;
    qint32 attr = 0;
    std::shared_ptr<AheadJob> job;
};

namespace {

std::mutex g_preparedMutex;
std::vector<PreparedAhead *> g_prepared;

// The prepared search of Path and Attr, taken out of the list; null when there is none.
std::shared_ptr<AheadJob> takePrepared(const QString &Path, qint32 Attr)
{
    std::lock_guard lock(g_preparedMutex);
    for (PreparedAhead *p : g_prepared) {
        if (p->job && p->attr == Attr && p->path == Path)
            return std::move(p->job);
    }
    return {};
}

// The first entry of the adopted search Job of Path, as FindFirst gives it; -1 when the listing
// no longer holds (the folder changed since) and the folder is to be listed afresh.
int adoptPrepared(const std::shared_ptr<AheadJob> &Job, const QString &Path, qint32 Attr, TSearchRec &F)
{
    // The owner lists the folder itself when no helper got to it: that listing is as of now.
    const bool fresh = Job->listOnce() || Job->ownerChecked;
    if (Job->openError != 0 || (!fresh && !listingHolds(Job->stamp, treeNative(Job->search.folder)))) {
        cancelAhead(*Job);
        return -1;
    }
    auto s = std::make_shared<DirSearch>();
    describeSearch(*s, Path, Attr, TFindScope::All);
    s->ahead = Job;
    F.FindHandle = s;
    Job->adopted.store(true, std::memory_order_release);
    AheadPool::instance().resume(*Job);
    const int err = aheadNext(*s, F);
    F.ExcludeAttr = s->excludeAttr;
    if (err == ERROR_NO_MORE_FILES) {
        FindClose(F);
        return ERROR_FILE_NOT_FOUND;
    }
    return err;
}

} // namespace

TPreparedSearch::TPreparedSearch() = default;

TPreparedSearch::TPreparedSearch(TPreparedSearch &&Other) noexcept = default;

TPreparedSearch::~TPreparedSearch()
{
    reset();
}

TPreparedSearch &TPreparedSearch::operator=(TPreparedSearch &&Other) noexcept
{
    if (this != &Other) {
        reset();
        m_prepared = std::move(Other.m_prepared);
    }
    return *this;
}

void TPreparedSearch::reset() noexcept
{
    if (!m_prepared)
        return;
    std::shared_ptr<AheadJob> job;
    {
        std::lock_guard lock(g_preparedMutex);
        std::erase(g_prepared, m_prepared.get());
        job = std::move(m_prepared->job);
    }
    if (job)
        cancelAhead(*job);
    m_prepared.reset();
}

TPreparedSearch PrepareSearchAhead(const QString &Path, qint32 Attr, TCompanionPath Companion)
{
    TPreparedSearch handle;
    auto job = std::make_shared<AheadJob>();
    describeSearch(job->search, Path, Attr, TFindScope::All);
    if (job->search.mask.isEmpty())
        return handle;
    job->companion = std::move(Companion);
    job->keepFolders = true;
    job->listed.store(false, std::memory_order_relaxed);
    job->adopted.store(false, std::memory_order_relaxed);
    handle.m_prepared = std::make_unique<PreparedAhead>(PreparedAhead{Path, Attr, job});
    {
        std::lock_guard lock(g_preparedMutex);
        g_prepared.push_back(handle.m_prepared.get());
    }
    AheadPool::instance().post(std::move(job));
    return handle;
}

void NotePreparedCompanionsNew(const QString &Path, qint32 Attr)
{
    std::lock_guard lock(g_preparedMutex);
    for (PreparedAhead *p : g_prepared) {
        if (p->job && p->attr == Attr && p->path == Path)
            p->job->companionDirNew.store(true, std::memory_order_release);
    }
}

bool FindFoldersPrepared(const QString &Path, qint32 FilesAttr, qint32 Attr, std::vector<TSearchRec> &Folders,
                         int &EndError)
{
    std::shared_ptr<AheadJob> job;
    {
        std::lock_guard lock(g_preparedMutex);
        for (PreparedAhead *p : g_prepared) {
            if (p->job && p->attr == FilesAttr && p->path == Path) {
                job = p->job;
                break;
            }
        }
    }
    if (!job)
        return false;
    // The owner lists the folder itself when no helper got to it.
    const bool fresh = job->listOnce();
    if (job->openError != 0 || !job->keepFolders || job->dirFd < 0
        || (!fresh && !listingHolds(job->stamp, treeNative(job->search.folder))))
        return false;
    // Without subfolders the walk goes on to the files at once: the listing is as checked now.
    job->ownerChecked = job->folderStarts.empty();
    // Helpers leave a folder another thread lists: the files of one the walk listed itself are
    // theirs to read while the walk is in its subfolders.
    if (fresh && !job->ownerChecked)
        AheadPool::instance().resume(*job);
    DirSearch s;
    describeSearch(s, Path, Attr, TFindScope::Folders);
    Folders.clear();
    for (size_t i = 0; i < job->folderStarts.size(); ++i) {
        const char *native = job->folderBytes.data() + job->folderStarts[i];
        const QString name = decodeFileName(native);
        TSearchRec rec;
        if (nameMatches(s.mask, name) && fillSearchRecAt(job->dirFd, s, native, job->folderTypes[i], name, rec)) {
            rec.ExcludeAttr = s.excludeAttr;
            Folders.push_back(std::move(rec));
        }
    }
    EndError = job->endError;
    return true;
}

int FindFirst(const QString &Path, qint32 Attr, TSearchRec &F, TFindScope Scope)
{
    FindClose(F);
    auto s = std::make_shared<DirSearch>();
    describeSearch(*s, Path, Attr, Scope);
    F.ExcludeAttr = s->excludeAttr;
    if (s->mask.isEmpty())
        return ERROR_FILE_NOT_FOUND;
    s->dir = ::opendir(treeNative(s->folder).constData());
    if (!s->dir) {
        const int err = errno;
        return err == ENOENT ? ERROR_PATH_NOT_FOUND : winErrorFromErrno(err);
    }
    F.FindHandle = s;
    const int err = searchNext(F);
    if (err == ERROR_NO_MORE_FILES) {
        FindClose(F);
        return ERROR_FILE_NOT_FOUND;
    }
    return err;
}

int FindFirstAhead(const QString &Path, qint32 Attr, TSearchRec &F, TCompanionPath Companion)
{
    if (std::shared_ptr<AheadJob> prepared = takePrepared(Path, Attr)) {
        FindClose(F);
        const int err = adoptPrepared(prepared, Path, Attr, F);
        if (err >= 0)
            return err;
    }
    const int first = FindFirst(Path, Attr, F);
    if (first != 0)
        return first;
    DirSearch &s = *F.FindHandle;
    // The first entry was read the plain way; the rest are listed now and read ahead.
    auto job = std::make_shared<AheadJob>();
    job->dirFd = ::fcntl(::dirfd(s.dir), F_DUPFD_CLOEXEC, 0);
    if (job->dirFd < 0)
        return 0;
    job->search.folder = s.folder;
    job->search.mask = s.mask;
    job->search.excludeAttr = s.excludeAttr;
    job->search.scope = s.scope;
    job->search.reportErrors = s.reportErrors;
    job->companion = std::move(Companion);
    job->readNames(s.dir);
    if (job->companion)
        job->lookAtFolder();
    if (job->companion && !F.Name.isEmpty())
        job->openCompanionDir(job->companion(F.Name));
    job->window = std::min(job->count(), int(AheadJob::MaxWindow));
    if (job->window > 0)
        job->entries.reset(new AheadJob::Slot[size_t(job->window)]);
    s.ahead = job;
    // A few entries are read sooner than a helper wakes up. The helpers start before the first
    // entry's companion is looked at: their waking up takes longer.
    if (job->count() >= AheadJob::Batch / 2)
        AheadPool::instance().post(job);
    // The first entry's companion, as the helpers look at the others'.
    if (!F.Name.isEmpty() && F.Error == 0)
        job->lookAtCompanion(treeNative(F.Name).constData(), F.Name, F);
    return 0;
}

int FindNext(TSearchRec &F)
{
    return searchNext(F);
}

void FindClose(TSearchRec &F)
{
    F.FindHandle.reset();
}

} // namespace kv
