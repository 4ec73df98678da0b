#pragma once
// Network shares as backup destinations and restore sources.
//
// A share is written "//server/share/dir" (or "smb://server/share/dir"). A share that is already
// mounted (cifs/smb3 in the mount table, or a gvfs mount of the user) is used as it is; otherwise
// it is mounted with "gio mount" (platform/ShareMount), the password answered on gio's standard
// input. LocalSharePath gives the local folder that stands for such a path. A local path on a
// network mount (fstab, sshfs, NFS) needs no connection. The unit remembers the one connection
// it made, so that it can be reported and, when it was made with an explicit account, unmounted.
// Results are Windows error codes (0 = success); no routine raises.
#include "platform/WinErrors.h"

#include <QString>

namespace kv {

struct TUserAccount {
    QString Username;
    QString Password;
    static TUserAccount Create(const QString &AUsername, const QString &APassword)
    {
        return TUserAccount{AUsername, APassword};
    }
};

// The server did not answer in time (a mount is tried again).
enum : int { ERROR_NETNAME_DELETED = 64 };

// Makes the share of Path reachable. Returns:
//   0      it is reachable (already mounted, mounted now, or a local path whose drive is there);
//   3      a local path whose drive is not available;
//   53     server or share not found (also with Reconnect: no second try for an unknown server);
//   1326   logon failure without a prompt to ask again (or no DefaultUser to try);
//   1223   Reconnect: the user cancelled the account question;
//   50     nothing can mount a share on this system (gio missing; GetLastShareError says so);
//   5      Reconnect succeeded but the share is not writable (unless NoWriteTest).
// Account.Username empty: the share is mounted as DefaultUser with the stored credentials (no
// password is given; gio fails instead of asking). Otherwise with the account, up to three tries
// while the server does not answer (64), one second apart; the account's user is remembered.
// With Reconnect, failures other than 53 ask the installed prompt for an account until a mount
// succeeds or the user cancels.
[[nodiscard]] int ConnectNetworkShare(const QString &Path, const QString &DefaultUser, const TUserAccount &Account,
                                      bool NoWriteTest, bool Reconnect);
// Mounts the share of a network path with the stored credentials (never asks); for a local path
// true when its drive is available (touching it lets an automounter mount it).
[[nodiscard]] bool ReconnectNetworkDrive(const QString &Path);
// statvfs of Path succeeds.
[[nodiscard]] bool IsDriveAccessible(const QString &Path);
// Creates Dir with its parents when it is missing, creates an empty probe file in it under a
// temporary name (".test.kvtmp-XXXXXX", uniqueTempName) that does not exist yet (O_EXCL: an
// existing file of that name is never touched) and deletes that probe; removes Dir again when this call created it (not the created
// parents). True when the probe could be created.
[[nodiscard]] bool CheckWriteAccess(const QString &Dir);
// The same, with the reason: 0 when the probe could be created, else the Windows code of the
// step that failed (ERROR_WRITE_PROTECT for a read-only file system, ERROR_ACCESS_DENIED,
// ERROR_PATH_NOT_FOUND for an empty Dir or one below a file ...).
[[nodiscard]] int WriteAccessError(const QString &Dir);
// GetDriveKind of Path is not 0, trying ReconnectNetworkDrive once when it is.
[[nodiscard]] bool CheckDriveAvailable(const QString &Path);
// The local folder for Path: for a network path the folder of its mounted share followed by the
// rest of Path (empty when the share is not mounted); any other path as it is.
[[nodiscard]] QString LocalSharePath(const QString &Path);

// The share of the last successful ConnectNetworkShare ("//server/share"), '' when none.
[[nodiscard]] QString GetConnectedShare();
// The user of that connection when it was made with an explicit account.
bool GetConnectedUser(QString &User);
// Remembers an account until DisconnectShare.
void SetNetAccount(const QString &User, const QString &Password);
// The account remembered by SetNetAccount.
[[nodiscard]] TUserAccount GetNetAccount();
// Returns the remembered share and user; when both are set, unmounts that share and returns the
// result (0, or 53), else -1. Shares mounted without an explicit account stay mounted. The
// remembered share, user and account are cleared in every case.
int DisconnectShare(QString &Share, QString &User);
int DisconnectNetworkShare();
// Why the last ConnectNetworkShare failed (gio's message), for the log; '' after a success.
[[nodiscard]] QString GetLastShareError();

} // namespace kv
