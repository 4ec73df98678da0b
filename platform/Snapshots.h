#pragma once
// The snapshot layer that stands in for the Volume Shadow Copy Service: a read-only view of the
// volume that holds a path, taken at one moment, so that a backup reads files other programs hold
// open in a consistent state. One interface, several providers:
// - "btrfs": the path lies in a btrfs subvolume; a read-only snapshot of that subvolume
//   ("btrfs subvolume snapshot -r") in the hidden folder ".kelvane-snapshots" at the top of the
//   mount. Needs root, or a mount with user_subvol_rm_allowed and a subvolume of the caller.
// - "lvm": the file system lies on an LVM logical volume; "lvcreate -s" with the configured size,
//   mounted read-only ("nouuid" for XFS) in a private folder. Needs root.
// - "command": the administrator's script gets the path and prints the snapshot's root (first
//   line) and, optionally, the live folder that root shows (second line; default: the mount point
//   of the path); the release script gets the root and the path. Scripts run with the program's
//   own rights and must belong to the caller or root and be writable by nobody else.
// - "none": no snapshots; everything is reported unavailable.
// The provider comes from the source's file system ("auto") or is fixed by the program setting.
//
// Every snapshot made is recorded in the caller's state folder with the process that holds it
// (pid, its start time and the boot). A record whose process is gone belongs to a run that was
// killed: removeOrphans() releases its snapshot. Records are the only list of "our" snapshots:
// nothing this layer did not make is ever listed or removed.
#include <QDateTime>
#include <QList>
#include <QString>

#include <atomic>
#include <memory>

namespace kv::sys {

struct SnapshotSettings {
    QString provider;        // "auto" (or empty), "none", "btrfs", "lvm", "command"
    QString lvmSize;         // lvcreate size: "2G" (-L) or "20%ORIGIN" (-l); empty: 10%ORIGIN
    QString createCommand;   // "command": the script that makes a snapshot
    QString releaseCommand;  // "command": the script that removes it
    QString stateDir;        // folder of the records; empty: $XDG_STATE_HOME/Kelvane/Snapshots
};

enum class SnapshotError {
    None,
    Unsupported,   // no provider can snapshot the volume of the path (reason says why)
    Denied,        // the provider needs rights the process lacks
    ProviderFailed,// the tool or script failed (detail holds its output)
    NoSpace,       // the volume group has no room for the snapshot
    NotFound,      // no such snapshot of ours
    InUse,         // the snapshot belongs to a run that still runs
    Cancelled,     // cancel() while it was being made
};

// One snapshot this layer made.
struct SnapshotRecord {
    QString id;          // "{...}" GUID text
    QString setId;       // the set it belongs to
    QString provider;    // "btrfs", "lvm", "command"
    QString volume;      // the live folder the snapshot shows (subvolume root, mount point)
    QString root;        // the folder below which the snapshot's files are read
    QString device;      // lvm: the snapshot's logical volume; btrfs: the snapshot subvolume
    QString path;        // the path it was asked for
    QDateTime created;   // UTC
    qint64 pid = 0;      // the process that holds it
    qint64 pidStart = 0; // that process's start time (clock ticks after boot)
    QString bootId;
    [[nodiscard]] bool ownerAlive() const;
};

// What the layer would do for a path.
struct SnapshotVolume {
    QString provider;    // the provider that would take the snapshot; empty: none
    QString volume;      // the live folder a snapshot would show
    QString mountPoint;  // mount point of the file system
    SnapshotError error = SnapshotError::None;
    QString reason;      // why no snapshot can be made
};

class SnapshotLayer
{
public:
    explicit SnapshotLayer(SnapshotSettings settings);
    ~SnapshotLayer();
    SnapshotLayer(const SnapshotLayer &) = delete;
    SnapshotLayer &operator=(const SnapshotLayer &) = delete;

    // False when the setting is "none" (or names no provider): nothing can ever be snapshot.
    [[nodiscard]] bool enabled() const;
    [[nodiscard]] const SnapshotSettings &settings() const { return m_settings; }
    [[nodiscard]] QString stateDir() const;

    // The provider and volume for path, or the reason none applies.
    [[nodiscard]] SnapshotVolume volumeOf(const QString &path) const;
    // Makes a snapshot of the volume of path for the set setId. On failure returns the error and
    // detail says why (tool output); nothing is left behind, not even a record.
    [[nodiscard]] SnapshotError create(const QString &path, const QString &setId, SnapshotRecord &record,
                                       QString &detail);
    // Removes a snapshot and its record. A failure keeps the record, so a later run tries again.
    [[nodiscard]] SnapshotError release(const SnapshotRecord &record, QString &detail);
    // The snapshots this layer made (every record), oldest first.
    [[nodiscard]] QList<SnapshotRecord> list() const;
    // Releases the snapshots whose holding process has ended; returns those it removed and, in
    // failed, those it could not.
    QList<SnapshotRecord> removeOrphans(QList<SnapshotRecord> *failed = nullptr, QString *detail = nullptr);

    // Ends the tool a create() waits for (from another thread); create() then fails with
    // Cancelled and removes what it made.
    void cancel();

private:
    struct Tool;
    SnapshotError runTool(const QStringList &arguments, QString &output);
    SnapshotError createBtrfs(const SnapshotVolume &v, SnapshotRecord &r, QString &detail);
    SnapshotError createLvm(const SnapshotVolume &v, SnapshotRecord &r, QString &detail);
    SnapshotError createCommand(const SnapshotVolume &v, SnapshotRecord &r, QString &detail);
    bool writeRecord(const SnapshotRecord &r) const;
    void removeRecord(const SnapshotRecord &r) const;

    SnapshotSettings m_settings;
    std::atomic<bool> m_cancelled{false};
    std::atomic<qint64> m_toolPid{0};
};

// The script check of the "command" provider: empty when path may be run, else why not.
[[nodiscard]] QString scriptProblem(const QString &path);

} // namespace kv::sys
