/*
 * Turns a network path into a local folder and keeps track of the one share connection behind it.
 * ConnectNetworkShare looks for an existing mount first, then tries the given account or the
 * default user, and last asks for credentials. LocalSharePath maps a path into the mounted folder
 * but mounts nothing itself, so connecting comes first. Share, user, account and last error live
 * in one static record that the getters read; DisconnectShare clears the first three.
 */
#include "foundation/volumes/WinNet.h"

#include "foundation/files/FileIo.h"
#include "foundation/files/FileTreeUtils.h"
#include "foundation/files/FileUtils.h"
#include "foundation/paths/NetworkPath.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/run/DrivePrompt.h"
#include "foundation/volumes/WinDevUtils.h"
#include "platform/MountTable.h"
#include "platform/ShareMount.h"
#include "platform/WinErrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <fcntl.h>

namespace kv {

namespace {

// One record serves the whole process. Connecting resets share, user and lastError but leaves
// account alone; that one goes with DisconnectShare.
struct Connection {
    QString share;
    QString user;
    TUserAccount account;
    QString lastError;
};

Connection &connectionState()
{
    static Connection c;
    return c;
}

// A folder that is reported for the share but is not there as a directory counts as not mounted,
// so callers go on to mount the share.
QString netShareFolder(const NetworkPath &net)
{
    const QString folder = sys::mountProvider().localPathOfShare(net.server, net.share);
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

// Up to three tries while the server does not answer, one second apart.
int mountWithRetries(const NetworkPath &net, const QString &user, const QString *password)
{
    sys::ShareMountResult r;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0)
            QThread::msleep(1000);
        r = sys::mountShare(net.server, net.share, user, password);
        // Only an unanswered try is repeated. Success and every other code leave at once, so a
        // refused logon costs one call and a silent server three calls with two pauses.
        if (r.code != ERROR_NETNAME_DELETED)
            break;
    }
    connectionState().lastError = r.message;
    // gio may report success before the gvfs folder appears, or gvfs may have no fuse folder.
    if (r.code == 0 && netShareFolder(net).isEmpty()) {
        connectionState().lastError = QStringLiteral("The share %1 was mounted, but has no local folder (is gvfs-fuse running?)")
                                .arg(net.root());
        return ERROR_BAD_NETPATH;
    }
    return r.code;
}

} // namespace

int ConnectNetworkShare(const QString &Path, const QString &DefaultUser, const TUserAccount &Account,
                        bool NoWriteTest, bool Reconnect)
{
    Connection &c = connectionState();
    c.share.clear();
    c.user.clear();
    c.lastError.clear();

    const NetworkPath net = NetworkPath::parse(Path);
    if (!net.isValid()) {
        // A local path: a network file system there is mounted by the system, not by us.
        if (GetDriveKind(Path) == dkNotAvailable && !ReconnectNetworkDrive(Path))
            return ERROR_PATH_NOT_FOUND;
        c.share = withoutTrailingDelimiters(GetDriveRoot(Path));
        return ERROR_SUCCESS;
    }

    int r = ERROR_SUCCESS;
    // An existing mount is used whatever account was passed. c.user then stays empty, which keeps
    // DisconnectShare from unmounting a share that was not mounted here.
    if (netShareFolder(net).isEmpty()) {
        if (Account.Username.isEmpty()) {
            // With neither an account nor a default user nothing is tried; this code stands, so
            // that Reconnect goes on to the question below.
            r = ERROR_LOGON_FAILURE;
            if (!DefaultUser.isEmpty())
                r = mountWithRetries(net, DefaultUser, nullptr);
        } else {
            r = mountWithRetries(net, Account.Username, &Account.Password);
            if (r == ERROR_SUCCESS)
                c.user = Account.Username;
        }
    }
    if (r == ERROR_SUCCESS) {
        c.share = net.root();
        return ERROR_SUCCESS;
    }
    // A new password cannot help when the share is not found or nothing can mount it, so these
    // codes skip the question.
    if (r == ERROR_BAD_NETPATH || r == ERROR_NOT_SUPPORTED || !Reconnect)
        return r;

    // Kept outside the loop, so a name changed by the prompt is the one tried and offered again
    // after a failure; the password starts empty each round.
    QString user = Account.Username.isEmpty() ? DefaultUser : Account.Username;
    while (r != ERROR_SUCCESS && r != ERROR_CANCELLED) {
        QString password;
        if (!askCredentials(net.root(), user, password)) {
            r = ERROR_CANCELLED;
            break;
        }
        r = mountWithRetries(net, user, &password);
        if (r == ERROR_BAD_NETPATH || r == ERROR_NOT_SUPPORTED)
            return r;
    }
    if (r != ERROR_SUCCESS)
        return r;
    c.share = net.root();
    if (!NoWriteTest && !CheckWriteAccess(netShareFolder(net)))
        return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

bool ReconnectNetworkDrive(const QString &Path)
{
    const NetworkPath net = NetworkPath::parse(Path);
    if (!net.isValid()) {
        // An automounter mounts the file system when the path is touched.
        (void)QFileInfo::exists(Path);
        // DRIVE_UNKNOWN is 0 and DRIVE_NO_ROOT_DIR is 1, so true starts at DRIVE_REMOVABLE, which
        // is 2.
        return GetDriveTypeEx(Path) > DRIVE_NO_ROOT_DIR;
    }
    if (!netShareFolder(net).isEmpty())
        return true;
    // Mounting here leaves the remembered share and user untouched; only the last error changes.
    return mountWithRetries(net, QString(), nullptr) == ERROR_SUCCESS;
}

bool IsDriveAccessible(const QString &Path)
{
    sys::DiskSpace space;
    return sys::mountProvider().diskSpace(AddPathDelimiter(LocalSharePath(Path)), space);
}

bool CheckWriteAccess(const QString &Dir)
{
    return WriteAccessError(Dir) == 0;
}

int WriteAccessError(const QString &Dir)
{
    if (Dir.isEmpty())
        return ERROR_PATH_NOT_FOUND;
    const QString dir = withoutTrailingDelimiters(Dir);
    bool created = false;
    if (!DirectoryExists(dir, true)) {
        if (const int err = ForceDirectoriesCode(dir))
            return err;
        created = true;
    }
    // The probe has the temporary-name pattern, so a run killed before it removed the probe leaves
    // a file the next run recognises; O_EXCL never opens a file of the user's. The file layer keeps
    // the system's reason of a failure (QFile would lose it).
    FileIo &io = defaultFileIo();
    // Starts as a name collision so that the loop runs at all. Only another collision draws a new
    // name, 100 at most; success or a different failure ends it.
    int result = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 100 && result == ERROR_FILE_EXISTS; ++attempt) {
        const QString name = uniqueTempName(dir + QStringLiteral("/test"));
        int fd = -1;
        result = io.open(name, O_WRONLY | O_CREAT | O_EXCL, 0600, fd);
        if (result == 0) {
            (void)io.close(fd);
            (void)io.remove(name);
        }
    }
    if (created)
        (void)RemoveDir(dir);
    return result;
}

bool CheckDriveAvailable(const QString &Path)
{
    if (GetDriveKind(Path) != dkNotAvailable)
        return true;
    return ReconnectNetworkDrive(Path) && GetDriveKind(Path) != dkNotAvailable;
}

QString LocalSharePath(const QString &Path)
{
    const NetworkPath net = NetworkPath::parse(Path);
    if (!net.isValid())
        return Path;
    const QString folder = netShareFolder(net);
    if (folder.isEmpty())
        return {};
    return net.rest.isEmpty() ? folder : JoinPath(folder, net.rest);
}

QString GetConnectedShare()
{
    return connectionState().share;
}

bool GetConnectedUser(QString &User)
{
    User = connectionState().user;
    return !User.isEmpty();
}

void SetNetAccount(const QString &User, const QString &Password)
{
    connectionState().account = TUserAccount::Create(User, Password);
}

TUserAccount GetNetAccount()
{
    return connectionState().account;
}

int DisconnectShare(QString &Share, QString &User)
{
    Connection &c = connectionState();
    // Copied out first, since the record is cleared below even when the unmount fails.
    Share = c.share;
    User = c.user;
    // Stays -1 when no unmount was tried, which keeps that case apart from 0 and the error codes.
    int r = -1;
    if (!Share.isEmpty() && !User.isEmpty()) {
        const NetworkPath net = NetworkPath::parse(Share);
        const sys::ShareMountResult u = sys::unmountShare(net.server, net.share);
        r = u.code;
        c.lastError = u.message;
    }
    c.share.clear();
    c.user.clear();
    c.account = {};
    return r;
}

int DisconnectNetworkShare()
{
    QString share, user;
    return DisconnectShare(share, user);
}

QString GetLastShareError()
{
    return connectionState().lastError;
}

} // namespace kv
