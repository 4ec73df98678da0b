#pragma once
// What the file system of a folder keeps of a file besides its data: owner and mode bits, "user."
// extended attributes (the stand-in of alternate data streams) and symbolic links. The answer is
// probed with a hidden scratch file rather than read from the file-system type, as mount options
// (FAT's uid/fmask, a tmpfs or FUSE build without user attributes) decide it as much as the type.
#include <QString>

namespace kv::sys {

struct FolderTraits {
    bool permissions = true; // a chmod is kept as given
    bool streams = true;     // a "user." attribute can be set
    bool links = true;       // a symbolic link can be made
};

// Probes the folder dir, or its nearest existing parent when dir does not exist yet. False when
// nothing could be probed there (no such folder, not writable): traits keeps its defaults then.
[[nodiscard]] bool probeFolderTraits(const QString &dir, FolderTraits &traits);

} // namespace kv::sys
