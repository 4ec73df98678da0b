#pragma once
// A folder replaced by a complete new one, so that its name never leads to a half-made tree.
//
// The new folder is made beside the target under a side name and put in its place only once it
// is complete. Where the file system exchanges two names in one step (renameat2 with
// RENAME_EXCHANGE: ext4, btrfs, xfs, tmpfs, overlayfs) the target names the old or the complete
// new folder at every moment, also when the process is killed. Elsewhere (FUSE, NFS, exFAT) the
// old folder steps aside under a second side name before the new one takes its name: for that
// moment the name is missing, and what a kill left there is completed by the next restore of the
// target or the next start of the mail-profile program, never by throwing away the old folder
// while the new one is not in place.
//
// The target's folder may be shared (a 1777 folder): any user can put something under any name
// beside it. A replacement (TFolderSwap) therefore takes side names of its own, random and made
// exclusively, and records them beside the target (a file ".kvswap-XXXXXXXXXXXXXXXX" of the
// user's, in the target's folder, which the run can write wherever it can make the new folder,
// also without a home) before it makes or moves the folders under them. The completion
// (FinishRecordedSwaps) honours only a record of the user's own whose side folders are side names
// of its own target, in the target's folder, and deletes or renames only a folder under such a
// name that belongs to the user (to root: or to the replaced folder's owner), which no other
// user can make. A record naming anything else changes nothing. The fixed side names of earlier versions (FolderSwapNames) are completed only where
// they hold a folder of the user's own (FinishFolderSwap); anything else under them is left alone
// and reported.
#include "foundation/files/FileIo.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace kv {

// The names of one replacement: Target, the side folder NewDir where the new folder is made,
// and AsideDir where the old one waits during a swap without exchange. Both lie beside Target,
// on its file system.
struct TFolderSwapNames {
    QString Target;
    QString NewDir;
    QString AsideDir;
};
// The fixed side names earlier versions used: ".<name>.kvnew" and ".<name>.kvold".
[[nodiscard]] TFolderSwapNames FolderSwapNames(const QString &Target);

// Whether Path is a folder (not a link to one) that belongs to this process's user: under a
// fixed side name, only such a folder can be one a replacement of this user's left.
[[nodiscard]] bool IsOwnFolder(const QString &Path);

// Puts the complete folder NewDir in the place of Target (see above); a missing Target is simply
// named. OldAt receives where the old folder is now (NewDir after an exchange, AsideDir after a
// swap without one; empty when there was none): the caller removes it. 0, or the code of the
// failure, after which Target is the old folder and NewDir the new one.
[[nodiscard]] int SwapInFolder(const TFolderSwapNames &Names, QString &OldAt, FileIo &io = defaultFileIo());

// What the completion of an interrupted replacement found and did.
enum class TSwapLeftover {
    None,         // no side folder
    NewRemoved,   // NewDir: a new folder never swapped in, or the old one after an exchange
    Finished,     // a swap stopped with Target missing: the complete new folder took its name
    PutBack,      // the same without the new folder: the old one took its name again
    OldRemoved,   // AsideDir beside a Target that the swap had put in place
};

// Completes what a replacement under the fixed side names left beside Target (see
// TSwapLeftover), so that Target is the old or the complete new folder and no side folder of the
// user's is left. A side name held by anything else (a file, a link, another user's folder) is
// left alone and listed in Foreign. 0, or the code of the step that failed (a side folder that
// could not be removed entirely).
[[nodiscard]] int FinishFolderSwap(const TFolderSwapNames &Names, TSwapLeftover &Done, QStringList *Foreign = nullptr,
                                   FileIo &io = defaultFileIo());

// The user's state folder of replacements: $XDG_STATE_HOME/Kelvane/Swaps (~/.local/state when the
// variable is not set). Earlier versions kept their records there (still completed); now it holds
// only notes of where the records beside the targets lie, where the user has a home.
[[nodiscard]] QString FolderSwapStateDir();

// One replacement of Target, under side names of its own (".<name>.kvnew.XXXXXX" and
// ".<name>.kvold.XXXXXX", never a name something else holds) that are recorded beside the
// target (in StateDir when one is given) with the old folder's owner and the folders' identities
// before the folders under them are made or moved. The record is locked while this object lives:
// a completion leaves the replacement of a running process alone. A replacement not ended (End)
// keeps its record, so that a kill or a side folder that could not be removed is completed later.
class TFolderSwap {
public:
    explicit TFolderSwap(QString StateDir = {});
    ~TFolderSwap();
    TFolderSwap(const TFolderSwap &) = delete;
    TFolderSwap &operator=(const TFolderSwap &) = delete;

    // Records the replacement of Target and makes the new folder beside it with Mode (0700 until
    // the caller gives it the permissions of the folder it replaces). 0, or the code of the
    // failure with FailedAt naming the record or the folder that could not be made; nothing of
    // the replacement is left then.
    [[nodiscard]] int Begin(const QString &Target, unsigned Mode, QString &FailedAt);
    [[nodiscard]] const TFolderSwapNames &Names() const { return m_names; }
    // SwapInFolder, the name the old folder steps aside to (where there is no exchange) recorded
    // first with that folder's identity.
    [[nodiscard]] int SwapIn(QString &OldAt, FileIo &io = defaultFileIo());
    // The side folders are gone: the record goes.
    void End();

private:
    [[nodiscard]] bool append(const QByteArray &Lines);
    void writeNote();

    QString m_stateDir;
    QString m_record;
    QString m_note;  // the state folder's note of where the record lies (when there is a home)
    TFolderSwapNames m_names;
    int m_fd = -1;
};

// What the completion of one recorded replacement found and did.
struct TSwapRepair {
    TFolderSwapNames Names;  // as recorded; AsideDir empty when the swap never came that far
    TSwapLeftover Done = TSwapLeftover::None;
    bool Restored = false;   // Target now holds the new folder (else what it held before, if anything)
    int Error = 0;           // the step that failed: what is left and the record stay
    QStringList Foreign;     // side names now held by what the replacement did not make: left alone
};

// Completes the recorded replacements of Target, of a folder inside it or of one holding it
// (every recorded one of StateDir, or those the state folder records or points to, when Target
// is empty) as FinishFolderSwap does: the records beside Target, in its folder and in the folders
// of the folders holding it, and those of the state folder of earlier versions (only those of
// StateDir when it is given). A record whose side folders are no side names of its own target
// is left alone; the folder's identity
// (device, inode) recorded tells whether Target is the new folder. A replacement whose process
// still runs is left to it
// and counted in Busy. The records of completed replacements go.
[[nodiscard]] QList<TSwapRepair> FinishRecordedSwaps(const QString &Target, int &Busy, const QString &StateDir = {},
                                                     FileIo &io = defaultFileIo());

} // namespace kv
