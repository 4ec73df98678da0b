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

namespace kv {

// Whether the folder open as dirFd is on a local disk file system (ext2/3/4, btrfs, xfs, FAT,
// exFAT, f2fs and the like), where reading ahead never waits on a server: not FUSE, NFS, SMB,
// overlay, tmpfs or anything else.
[[nodiscard]] bool localDiskFolder(int dirFd);

// Keeps fd, open read-only (with O_NOFOLLOW and O_NONBLOCK) on nativePath, for the next open of
// that path, closing the oldest kept one when the list is full; false when none may be kept at
// all (the caller still owns fd).
[[nodiscard]] bool keepOpenAhead(const QByteArray &nativePath, int fd);
// The kept descriptor of nativePath, handed over with O_NONBLOCK set as nonBlocking asks, when
// the path still names the same file (followed when followLinks); -1 otherwise (a kept
// descriptor of another file is closed).
[[nodiscard]] int takeOpenAhead(const QByteArray &nativePath, bool followLinks, bool nonBlocking);
// Closes every kept descriptor: the run is over, and the disk must not stay busy.
void dropOpenAhead();

} // namespace kv
