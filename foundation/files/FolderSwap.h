#pragma once
// A folder replaced by a complete new one, so that its name never leads to a half-made tree.
//
// The new folder is made beside the target under a side name and put in its place only once it
// is complete. Where the file system exchanges two names in one step (renameat2 with
// RENAME_EXCHANGE: ext4, btrfs, xfs, tmpfs, overlayfs) the target names the old or the complete
// new folder at every moment, also when the process is killed. Elsewhere (FUSE, NFS, exFAT) the
// old folder steps aside under a second side name before the new one takes its name: for that
// moment the name is missing, and what a kill left there is completed by the next replacement
// (FinishFolderSwap), never by throwing away the old folder while the new one is not in place.
#include "foundation/files/FileIo.h"

#include <QString>

namespace kv {

// The names of one replacement: Target, the side folder NewDir where the new folder is made
// (".<name>.kvnew"), and AsideDir (".<name>.kvold") where the old one waits during a swap
// without exchange. Both lie beside Target, on its file system.
struct TFolderSwapNames {
    QString Target;
    QString NewDir;
    QString AsideDir;
};
[[nodiscard]] TFolderSwapNames FolderSwapNames(const QString &Target);

// Puts the complete folder NewDir in the place of Target (see above); a missing Target is simply
// named. OldAt receives where the old folder is now (NewDir after an exchange, AsideDir after a
// swap without one; empty when there was none): the caller removes it. 0, or the code of the
// failure, after which Target is the old folder and NewDir the new one.
[[nodiscard]] int SwapInFolder(const TFolderSwapNames &Names, QString &OldAt, FileIo &io = defaultFileIo());

// What FinishFolderSwap found and did.
enum class TSwapLeftover {
    None,         // no side folder
    NewRemoved,   // NewDir: a new folder never swapped in, or the old one after an exchange
    Finished,     // a swap stopped with Target missing: the complete new folder took its name
    PutBack,      // the same without the new folder: the old one took its name again
    OldRemoved,   // AsideDir beside a Target that the swap had put in place
};

// Completes what a replacement killed on its way left beside Target (see TSwapLeftover), so
// that Target is the old or the complete new folder and no side folder is left. 0, or the code
// of the step that failed (a side folder that could not be removed entirely).
[[nodiscard]] int FinishFolderSwap(const TFolderSwapNames &Names, TSwapLeftover &Done, FileIo &io = defaultFileIo());

} // namespace kv
