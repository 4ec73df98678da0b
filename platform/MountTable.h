#pragma once
// Drives become mount points. Everything the drive and share routines need to know about mounted
// file systems comes through one MountProvider: the mount table (/proc/self/mountinfo), the
// volume labels and UUIDs that udev publishes as links in /dev/disk/by-label and
// /dev/disk/by-uuid, the removable flag and bus of the block device in sysfs, the gvfs folder in
// which user-mounted network shares appear, and free and total bytes (statvfs). Tests install a
// provider that reads fixture files in place of the system ones, so a removable stick, a cifs
// share or an NFS mount can be played without a device.
//
// Where udev's links are missing (containers, minimal systems) volumes simply have no label and
// no UUID; nothing is probed on the devices themselves.
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace kv::sys {

// One line of the mount table.
struct MountEntry {
    QString mountPoint;  // "/media/u/BACKUP" (escapes decoded)
    QString root;        // folder of the file system mounted there: "/" unless a bind mount
    QString fsType;      // "vfat", "nfs4", "fuse.sshfs"
    QString source;      // "/dev/sdb1", "//server/share", "server:/export"
};

// How the kind of a file system type counts for the drive routines.
enum class FsClass {
    Local,     // disks and local pseudo file systems
    Remote,    // nfs, cifs, smb3, sshfs and other network file systems
    Optical,   // iso9660, udf
    Memory,    // tmpfs, ramfs
};
[[nodiscard]] FsClass fsClassOf(const QString &fsType);

struct DiskSpace {
    qint64 freeBytes = 0;   // available to the caller (not to root)
    qint64 totalBytes = 0;
    int nameMax = 0;        // longest file name component
};

class MountProvider
{
public:
    // The files and folders read; the defaults are the live system's.
    struct Sources {
        QString mountInfo = QStringLiteral("/proc/self/mountinfo");
        QString byLabel = QStringLiteral("/dev/disk/by-label");
        QString byUuid = QStringLiteral("/dev/disk/by-uuid");
        QString sysClassBlock = QStringLiteral("/sys/class/block");
        QString gvfs;  // empty: $XDG_RUNTIME_DIR/gvfs, else /run/user/<uid>/gvfs
    };

    MountProvider();
    explicit MountProvider(Sources sources);
    virtual ~MountProvider();
    MountProvider(const MountProvider &) = delete;
    MountProvider &operator=(const MountProvider &) = delete;

    [[nodiscard]] const Sources &sources() const { return m_sources; }

    // The mount table in its order; ok is false when it cannot be read.
    [[nodiscard]] QList<MountEntry> mounts(bool *ok = nullptr) const;
    // The mount that holds an absolute path: the longest mount point above the path (symbolic
    // links of the existing part resolved; a later mount over the same point hides the earlier).
    // Nothing for a relative path or an unreadable table.
    [[nodiscard]] std::optional<MountEntry> mountOf(const QString &path) const;
    // The same for the path as given: nothing is looked up, no link resolved (for a path that
    // may lie on a mount that stopped answering).
    [[nodiscard]] std::optional<MountEntry> mountOfGiven(const QString &path) const;
    // The cifs/smb3 mount of "//server/share" (server compared without case).
    [[nodiscard]] std::optional<MountEntry> mountOfShare(const QString &server, const QString &share) const;

    // File-system label and UUID of a mount's device; empty when it has none or udev did not
    // publish one.
    [[nodiscard]] QString label(const MountEntry &mount) const;
    [[nodiscard]] QString uuid(const MountEntry &mount) const;
    // The block device (or the disk of a partition) says it is removable, or sits on a USB bus.
    [[nodiscard]] bool isRemovable(const MountEntry &mount) const;
    [[nodiscard]] bool isUsb(const MountEntry &mount) const;

    // Folder in which gvfs shows the network shares mounted through it.
    [[nodiscard]] QString gvfsDir() const;
    // The local folder of a mounted SMB share: its cifs/smb3 mount point, else its gvfs folder
    // ("smb-share:server=S,share=N", with or without user and domain); empty when not mounted.
    [[nodiscard]] QString localPathOfShare(const QString &server, const QString &share) const;

    // statvfs of path; false when it fails (missing path, dead mount).
    [[nodiscard]] virtual bool diskSpace(const QString &path, DiskSpace &space) const;

private:
    QString linkNameFor(const QString &folder, const MountEntry &mount) const;
    QString sysfsDevicePath(const MountEntry &mount) const;
    static QList<MountEntry> parseMounts(const QByteArray &table);

    Sources m_sources;
    // The live table, read again only when the kernel reports a change (poll on the open
    // mountinfo file): the drive routines ask for it many times in a run.
    struct LiveTable;
    std::unique_ptr<LiveTable> m_live;
};

// The provider in use: the live system's unless a test installed another.
MountProvider &mountProvider();
// Installs provider (not owned; nullptr restores the live system's).
void setMountProvider(MountProvider *provider);

// Path with the symbolic links of its existing part resolved; the missing rest is kept as given.
// A path on a mount that does not answer (PathProbe) is kept as given, nothing looked up.
[[nodiscard]] QString resolvedPath(const QString &path);
// The part of path below mountPoint without leading "/" (path resolved as above when it does not
// begin with mountPoint as given); empty at the mount point itself.
[[nodiscard]] QString pathBelowMount(const QString &path, const QString &mountPoint);

// The device a folder lies on (st_dev); nothing when it cannot be examined.
[[nodiscard]] std::optional<quint64> deviceOf(const QString &path);

// Tells when the mount table changes (a drive mounted or unmounted anywhere): the kernel wakes
// the open mountinfo file, so nothing is polled while the table stays as it is.
class MountTableWatch : public QObject
{
    Q_OBJECT
public:
    explicit MountTableWatch(QObject *parent = nullptr);
    ~MountTableWatch() override;

signals:
    void changed();

private:
    int m_fd = -1;
};

// Decodes the octal escapes of mountinfo fields ("\040" for a blank).
[[nodiscard]] QString unescapeMountField(const QByteArray &field);
// Decodes the "\xHH" escapes of udev link names ("My\x20Disk").
[[nodiscard]] QString unescapeUdevName(const QString &name);

} // namespace kv::sys
