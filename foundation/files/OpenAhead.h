#pragma once
// Files a walk opened ahead of their copy to read their first bytes into the page cache
// (FindFirstAhead), kept open for the copy. The copy's read-only open (FileIo::open) takes the
// descriptor instead of opening the file a second time: on FUSE a second open drops the file's
// cached pages and waits, in a state no signal ends, for pages that a read-ahead still holds.
// The walk reads ahead on local disk file systems only (localDiskFolder).
//
// Thread-safe. Descriptors no copy takes (a file the run then left alone) are closed, oldest
// first, when the list is full, and all at once by dropOpenAhead.
#include <QByteArray>
#include <QStringView>

#include <sys/stat.h>

namespace kv {

// Whether the folder open as dirFd is on a local disk file system (ext2/3/4, btrfs, xfs, FAT,
// exFAT, f2fs and the like), where reading ahead never waits on a server: not FUSE, NFS, SMB,
// overlay, tmpfs or anything else.
[[nodiscard]] bool localDiskFolder(int dirFd);
// The same for a folder of the device Device, answered once per device until dropOpenAhead.
[[nodiscard]] bool localDiskFolder(int dirFd, dev_t Device);

// Keeps fd, open read-only (with O_NOFOLLOW and O_NONBLOCK) on nativePath, for the next open of
// that path, closing the oldest kept one when the list is full; false when none may be kept at
// all (the caller still owns fd). st is the look at the descriptor itself (not at the name), so
// the open that takes it needs no look of its own: a file replaced after this open is copied as
// the file that was opened, its bytes and status agreeing.
[[nodiscard]] bool keepOpenAhead(const QByteArray &nativePath, int fd, const struct statx &st);
// The kept descriptor of nativePath, handed over with O_NONBLOCK set as nonBlocking asks; -1
// when none is kept. Its status, taken when it was kept, goes to the open's caller through
// takeOpenedStatus instead of a second look.
[[nodiscard]] int takeOpenAhead(const QByteArray &nativePath, bool nonBlocking);
// The status of the file that the last open of this thread took as fd from the kept ones (by
// path, a name as NativeNames decodes it); false when the thread's last open was another (each
// status is handed out once).
[[nodiscard]] bool takeOpenedStatus(int fd, QStringView path, struct statx &st);
// That status without handing it out: for the opener's own look at what it opened.
[[nodiscard]] const struct statx *openedStatus(int fd, QStringView path);
// Forgets the status of the thread's last taken descriptor: an open that takes none.
void forgetOpenedStatus();
// Closes every kept descriptor: the run is over, and the disk must not stay busy.
void dropOpenAhead();

} // namespace kv
