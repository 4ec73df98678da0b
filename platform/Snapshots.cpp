/*
 * Makes, lists and removes snapshots of the file system behind a path by running btrfs, the LVM
 * tools or a configured script. volumeOf picks the provider, create fills a record and hands it to
 * that provider's routine, and release undoes the steps with the help of the record. Each record
 * is a small text file in the state folder that names its owner by process id, start time and boot
 * id, which lets removeOrphans release what a dead process left behind. The tools run through
 * runTool, which watches a shared cancel flag; cleanup has to clear that flag first.
 */
#include "platform/Snapshots.h"

#include "platform/ChildProcess.h"
#include "platform/MountTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace kv::sys {

namespace {

const QString hiddenFolder = QStringLiteral(".kelvane-snapshots");
const QString recordSuffix = QStringLiteral(".snap");
// A btrfs subvolume's root folder always has this inode number (BTRFS_FIRST_FREE_OBJECTID).
constexpr ino_t btrfsSubvolumeRootInode = 256;

// Without braces the id can serve in file, folder and volume names: "{1A2B}" becomes "1A2B".
QString plainId(const QString &id)
{
    QString s = id;
    s.remove(u'{').remove(u'}');
    return s;
}

// An unreadable file and an empty one both give an empty result. Reading to the end also suits
// /proc files, which report a size of 0.
QByteArray readSmallFile(const QString &name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The kernel makes a new random id at every boot, so it tells whether a recorded process id
// belongs to the current boot.
QString bootId()
{
    return QString::fromLatin1(readSmallFile(QStringLiteral("/proc/sys/kernel/random/boot_id"))).trimmed();
}

// Start time of a process in clock ticks after boot (field 22 of /proc/<pid>/stat); 0 when it
// does not exist.
qint64 processStart(qint64 pid)
{
    const QByteArray stat = readSmallFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return 0;
    // Skips the parenthesis and the blank after it, so index 0 is field 3 and field 22 stands at
    // index 19.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    // Fields after the name start with field 3 (state); the start time is field 22.
    return fields.size() > 19 ? fields.at(19).toLongLong() : 0;
}

bool statPath(const QString &path, struct stat &st)
{
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

// The root of the btrfs subvolume that holds folder, not above mountPoint; empty when the
// subvolume's root is not visible below the mount (a bind mount of a sub folder).
QString btrfsSubvolumeRoot(const QString &folder, const QString &mountPoint)
{
    QString cur = QDir::cleanPath(folder);
    struct stat st {};
    if (!statPath(cur, st))
        return {};
    const dev_t dev = st.st_dev;
    for (;;) {
        // The walk goes up one folder per round: for /mnt/a/b/c with a subvolume rooted at /mnt/a
        // it returns /mnt/a.
        if (st.st_ino == btrfsSubvolumeRootInode)
            return cur;
        if (cur == mountPoint || cur == QLatin1String("/"))
            return {};
        const QString parent = QFileInfo(cur).path();
        struct stat pst {};
        // Each btrfs subvolume shows a device number of its own, so a change of number means the
        // walk has left the subvolume without meeting its root.
        if (!statPath(parent, pst) || pst.st_dev != dev)
            return {};
        cur = parent;
        st = pst;
    }
}

// The super options of the mount at mountPoint (after " - " in mountinfo).
QString superOptions(const QString &mountPoint)
{
    const QList<QByteArray> lines = readSmallFile(QStringLiteral("/proc/self/mountinfo")).split('\n');
    QString found;
    for (const QByteArray &line : lines) {
        const QList<QByteArray> f = line.split(' ');
        // Field 4 is the mount point, with blanks and some other characters written as octal
        // escapes (\040), so it is decoded before the comparison.
        if (f.size() < 5 || unescapeMountField(f.at(4)) != mountPoint)
            continue;
        // The number of optional fields before the dash varies, so the position is counted from
        // the dash: type at +1, source at +2, super options at +3.
        const qsizetype dash = f.indexOf("-");
        if (dash > 0 && dash + 3 < f.size())
            found = QString::fromLocal8Bit(f.at(dash + 3)); // the last mount there wins
    }
    return found;
}

QString findTool(const QString &name)
{
    const QString onPath = findProgram(name);
    if (!onPath.isEmpty())
        return onPath;
    // The PATH of an ordinary user often lacks the sbin folders, where the LVM tools usually lie.
    for (const char *dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        const QString candidate = QLatin1String(dir) + name;
        if (QFileInfo(candidate).isExecutable())
            return candidate;
    }
    return {};
}

QString defaultStateDir()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/Kelvane/Snapshots");
}

bool makePrivateDir(const QString &dir)
{
    if (!QDir().mkpath(dir))
        return false;
    // Also runs on a folder that existed before, so wider rights are taken back; if the mode
    // cannot be set, the folder counts as unusable.
    return ::chmod(QFile::encodeName(dir).constData(), 0700) == 0;
}

} // namespace

bool SnapshotRecord::ownerAlive() const
{
    // A process id can be in use again after a reboot or once its process has ended. Start times
    // count from boot and compare only within one boot, so the boot id is checked first.
    if (pid <= 0 || bootId != sys::bootId())
        return false;
    return processExists(pid) && processStart(pid) == pidStart;
}

// Returns the first objection found, or an empty text when the script may be run.
QString scriptProblem(const QString &path)
{
    if (path.isEmpty() || !path.startsWith(u'/'))
        return QStringLiteral("the script \"%1\" is not given with an absolute path").arg(path);
    const uid_t me = ::geteuid();
    const auto check = [&](const QString &name, bool folder) -> QString {
        struct stat st {};
        if (!statPath(name, st))
            return QStringLiteral("\"%1\" does not exist").arg(name);
        // The owner comes first, since an owner can change a file whatever its mode says. After
        // that, mode 0755 passes, 0775 is refused for a script because of the group's write bit,
        // and a folder with 1777 passes.
        if (st.st_uid != 0 && st.st_uid != me)
            return QStringLiteral("\"%1\" belongs to neither the user nor root").arg(name);
        // A folder others may write to is fine only with the sticky bit (/tmp).
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(folder && (st.st_mode & S_ISVTX)))
            return QStringLiteral("\"%1\" may be changed by other users").arg(name);
        return {};
    };
    const QString own = check(path, false);
    if (!own.isEmpty())
        return own;
    if (!QFileInfo(path).isExecutable())
        return QStringLiteral("\"%1\" is not executable").arg(path);
    // The folder counts too: whoever may write to it could put another file under the script's
    // name.
    return check(QFileInfo(path).path(), true);
}

SnapshotLayer::SnapshotLayer(SnapshotSettings settings) : m_settings(std::move(settings))
{
    // " LVM " becomes "lvm" and an empty setting "auto", so later comparisons need only the plain
    // lower-case words.
    m_settings.provider = m_settings.provider.trimmed().toLower();
    if (m_settings.provider.isEmpty())
        m_settings.provider = QStringLiteral("auto");
}

SnapshotLayer::~SnapshotLayer() = default;

bool SnapshotLayer::enabled() const
{
    static const QStringList known{"auto", "btrfs", "lvm", "command"};
    // Any other word, such as "none" or a misspelt provider, switches snapshots off.
    return known.contains(m_settings.provider);
}

QString SnapshotLayer::stateDir() const
{
    return m_settings.stateDir.isEmpty() ? defaultStateDir() : QDir::cleanPath(m_settings.stateDir);
}

SnapshotError SnapshotLayer::runTool(const QStringList &arguments, QString &output)
{
    output.clear();
    // A cancel request stays in force until the flag is cleared, so no further tool starts after
    // it.
    if (m_cancelled)
        return SnapshotError::Cancelled;
    ChildProcess child;
    ChildStartInfo info;
    info.arguments = arguments;
    info.output = ChildOutput::CaptureWithError;
    // With a group of its own, the tool can be ended together with the processes it has started.
    info.ownGroup = true;
    const int started = child.start(info);
    if (started != 0) {
        output = QStringLiteral("\"%1\" could not be started (error %2)").arg(arguments.value(0)).arg(started);
        return SnapshotError::ProviderFailed;
    }
    m_toolPid = child.pid();
    // Waits in steps of 50 ms so that a cancel request is noticed while the tool still runs.
    while (!child.waitForFinished(50)) {
        if (m_cancelled) {
            child.terminateGroup(2000);
            break;
        }
    }
    m_toolPid = 0;
    output = QString::fromLocal8Bit(child.output()).trimmed();
    // Asked again after the loop: a tool that finished just as the request came is reported as
    // cancelled although its work may be done. Callers must therefore look for a snapshot even
    // after Cancelled.
    if (m_cancelled)
        return SnapshotError::Cancelled;
    if (child.exitCode() != 0 || child.crashed()) {
        // A failed tool that printed nothing still gets a message, because callers pass output on
        // as the reason.
        if (output.isEmpty())
            output = QStringLiteral("\"%1\" ended with exit code %2").arg(arguments.value(0)).arg(child.exitCode());
        return SnapshotError::ProviderFailed;
    }
    return SnapshotError::None;
}

void SnapshotLayer::cancel()
{
    // Only sets the flag; the waiting loop in runTool ends the tool, and the create routines clean
    // up behind it.
    m_cancelled = true;
}

SnapshotVolume SnapshotLayer::volumeOf(const QString &path) const
{
    // The error field decides whether the result can be used: provider and volume may be filled in
    // beside an error, to tell what was found.
    SnapshotVolume v;
    if (!enabled()) {
        v.error = SnapshotError::Unsupported;
        v.reason = QStringLiteral("snapshots are switched off (provider \"%1\")").arg(m_settings.provider);
        return v;
    }
    const QString resolved = resolvedPath(path);
    const auto mount = mountProvider().mountOf(resolved);
    if (!mount) {
        v.error = SnapshotError::Unsupported;
        v.reason = QStringLiteral("no mounted file system holds \"%1\"").arg(path);
        return v;
    }
    v.mountPoint = mount->mountPoint;
    const QString &p = m_settings.provider;
    if (p == QLatin1String("command")) {
        v.provider = p;
        v.volume = mount->mountPoint;
        // Checked here, so create returns before running a script that was objected to.
        const QString problem = scriptProblem(m_settings.createCommand);
        if (!problem.isEmpty()) {
            v.error = SnapshotError::Denied;
            v.reason = problem;
        }
        return v;
    }
    // With "auto", btrfs is tried before LVM, so a btrfs file system on a logical volume gets a
    // btrfs snapshot. With "btrfs" set and another file system mounted, control falls through to
    // Unsupported at the end.
    if ((p == QLatin1String("auto") || p == QLatin1String("btrfs")) && mount->fsType == QLatin1String("btrfs")) {
        v.provider = QStringLiteral("btrfs");
        QFileInfo info(resolved);
        // For a file the walk starts at its folder.
        v.volume = btrfsSubvolumeRoot(info.isDir() ? resolved : info.path(), mount->mountPoint);
        if (v.volume.isEmpty()) {
            v.error = SnapshotError::Unsupported;
            v.reason = QStringLiteral("the subvolume of \"%1\" is not visible below %2").arg(path, mount->mountPoint);
        } else if (findTool(QStringLiteral("btrfs")).isEmpty()) {
            v.error = SnapshotError::Unsupported;
            v.reason = QStringLiteral("the program \"btrfs\" (btrfs-progs) is not installed");
        } else if (::geteuid() != 0 && !superOptions(mount->mountPoint).split(u',').contains(u"user_subvol_rm_allowed")) {
            // Deleting a subvolume as an ordinary user needs this mount option; without it a
            // snapshot could be made that the same user cannot remove again.
            v.error = SnapshotError::Denied;
            v.reason = QStringLiteral("btrfs snapshots need root or a mount with user_subvol_rm_allowed");
        }
        return v;
    }
    // Only a source that is a path can be a logical volume; names such as "tmpfs" or "server:/dir"
    // are not worth a call of lvs.
    if ((p == QLatin1String("auto") || p == QLatin1String("lvm")) && mount->source.startsWith(u'/')) {
        const QString lvs = findTool(QStringLiteral("lvs"));
        if (!lvs.isEmpty()) {
            QString out;
            // The cast is needed because runTool changes members while this query is const. For a
            // logical volume lvs prints two words, such as "vg0 home"; a failure or another number
            // of words means the source is not handled as LVM.
            if (const_cast<SnapshotLayer *>(this)->runTool({lvs, "--noheadings", "-o", "vg_name,lv_name", mount->source},
                                                           out) == SnapshotError::None
                && out.split(u' ', Qt::SkipEmptyParts).size() == 2) {
                v.provider = QStringLiteral("lvm");
                v.volume = mount->mountPoint;
                if (::geteuid() != 0) {
                    v.error = SnapshotError::Denied;
                    v.reason = QStringLiteral("LVM snapshots need root");
                }
                return v;
            }
        }
    }
    v.error = SnapshotError::Unsupported;
    v.reason = QStringLiteral("no snapshot provider handles the %1 file system at %2")
                   .arg(mount->fsType, mount->mountPoint);
    return v;
}

bool SnapshotLayer::writeRecord(const SnapshotRecord &r) const
{
    const QString dir = stateDir();
    if (!makePrivateDir(dir))
        return false;
    // QSaveFile writes to a temporary file and renames it in commit, so list never meets half a
    // record. Write errors also surface in commit, which is why the single writes are not checked.
    QSaveFile f(dir + u'/' + plainId(r.id) + recordSuffix);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const auto line = [&](const char *key, const QString &value) {
        // A line break in a value becomes a blank, or the rest would be read back as a line with a
        // key of its own: a path "a\nid=x" would replace the id.
        f.write(QByteArray(key) + '=' + value.toUtf8().replace('\n', ' ') + '\n');
    };
    line("id", r.id);
    line("set", r.setId);
    line("provider", r.provider);
    line("volume", r.volume);
    line("root", r.root);
    line("device", r.device);
    line("path", r.path);
    line("created", r.created.toString(Qt::ISODateWithMs));
    line("pid", QString::number(r.pid));
    line("pidStart", QString::number(r.pidStart));
    line("boot", r.bootId);
    return f.commit();
}

void SnapshotLayer::removeRecord(const SnapshotRecord &r) const
{
    // Call this only when the snapshot is gone or was never made: without its record,
    // removeOrphans cannot find it.
    QFile::remove(stateDir() + u'/' + plainId(r.id) + recordSuffix);
}

QList<SnapshotRecord> SnapshotLayer::list() const
{
    QList<SnapshotRecord> records;
    const QDir dir(stateDir());
    for (const QString &name : dir.entryList({u'*' + recordSuffix}, QDir::Files)) {
        SnapshotRecord r;
        for (const QByteArray &line : readSmallFile(dir.filePath(name)).split('\n')) {
            // Splits at the first "=", so values may contain more of them: "path=/a=b" gives
            // "/a=b". The empty piece after the last line break, lines without a key and unknown
            // keys are skipped.
            const qsizetype eq = line.indexOf('=');
            if (eq <= 0)
                continue;
            const QByteArray key = line.left(eq);
            const QString value = QString::fromUtf8(line.mid(eq + 1));
            if (key == "id") r.id = value;
            else if (key == "set") r.setId = value;
            else if (key == "provider") r.provider = value;
            else if (key == "volume") r.volume = value;
            else if (key == "root") r.root = value;
            else if (key == "device") r.device = value;
            else if (key == "path") r.path = value;
            else if (key == "created") r.created = QDateTime::fromString(value, Qt::ISODateWithMs);
            else if (key == "pid") r.pid = value.toLongLong();
            else if (key == "pidStart") r.pidStart = value.toLongLong();
            else if (key == "boot") r.bootId = value;
        }
        // The file name is built from the id, so a record without one could not be removed again.
        if (!r.id.isEmpty())
            records << r;
    }
    // Oldest first; records with equal times keep the order of their file names.
    std::stable_sort(records.begin(), records.end(),
                     [](const SnapshotRecord &a, const SnapshotRecord &b) { return a.created < b.created; });
    return records;
}

SnapshotError SnapshotLayer::create(const QString &path, const QString &setId, SnapshotRecord &record, QString &detail)
{
    detail.clear();
    const SnapshotVolume v = volumeOf(path);
    if (v.error != SnapshotError::None) {
        detail = v.reason;
        return v.error;
    }
    SnapshotRecord r;
    r.id = QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
    r.setId = setId;
    r.provider = v.provider;
    r.volume = v.volume;
    r.path = path;
    r.created = QDateTime::currentDateTimeUtc();
    // The calling process becomes the owner: once it has ended, removeOrphans in another run
    // treats the snapshot as left behind.
    r.pid = ::getpid();
    r.pidStart = processStart(r.pid);
    r.bootId = bootId();
    SnapshotError e = SnapshotError::ProviderFailed;
    if (v.provider == QLatin1String("btrfs"))
        e = createBtrfs(v, r, detail);
    else if (v.provider == QLatin1String("lvm"))
        e = createLvm(v, r, detail);
    else if (v.provider == QLatin1String("command"))
        e = createCommand(v, r, detail);
    // The caller's record changes only on success; after a failure it holds what it held before.
    if (e == SnapshotError::None)
        record = r;
    return e;
}

// The record is written before the snapshot exists, so a run killed while it is made leaves a
// record that the next run can act on.
SnapshotError SnapshotLayer::createBtrfs(const SnapshotVolume &v, SnapshotRecord &r, QString &detail)
{
    // A btrfs snapshot must lie on the same file system as its source, hence a folder at the mount
    // point and not in the state folder.
    const QString hidden = QDir::cleanPath(v.mountPoint + u'/' + hiddenFolder);
    if (!QFileInfo(hidden).isDir() && !makePrivateDir(hidden)) {
        detail = QStringLiteral("the folder %1 cannot be created").arg(hidden);
        return SnapshotError::Denied;
    }
    r.device = hidden + u'/' + plainId(r.id);
    r.root = r.device;
    if (!writeRecord(r)) {
        detail = QStringLiteral("the record of the snapshot cannot be written in %1").arg(stateDir());
        return SnapshotError::ProviderFailed;
    }
    const QString btrfs = findTool(QStringLiteral("btrfs"));
    const SnapshotError e = runTool({btrfs, "subvolume", "snapshot", "-r", v.volume, r.device}, detail);
    // Exit code 0 is not enough; the folder must be there too, or the cleanup below runs and
    // ProviderFailed is returned.
    if (e == SnapshotError::None && QFileInfo(r.device).isDir())
        return e;
    // A cancelled or failed tool may still have made it.
    QString ignored;
    // With the flag still set, runTool would refuse the delete command and the snapshot would
    // stay.
    m_cancelled = false;
    if (QFileInfo::exists(r.device) && runTool({btrfs, "subvolume", "delete", r.device}, ignored) != SnapshotError::None)
        return e == SnapshotError::None ? SnapshotError::ProviderFailed : e; // the record stays for a later run
    // Reached only when no snapshot exists any more, so nothing is left for the record to point
    // to.
    removeRecord(r);
    return e == SnapshotError::None ? SnapshotError::ProviderFailed : e;
}

SnapshotError SnapshotLayer::createLvm(const SnapshotVolume &v, SnapshotRecord &r, QString &detail)
{
    // The volume holds just the mount point, so source, type and root of the mount are looked up
    // again.
    const auto mount = mountProvider().mountOf(v.mountPoint);
    QString out;
    SnapshotError e = runTool({findTool("lvs"), "--noheadings", "-o", "vg_name,lv_name", mount->source}, out);
    const QStringList names = out.split(u' ', Qt::SkipEmptyParts);
    if (e != SnapshotError::None || names.size() != 2) {
        detail = out;
        return SnapshotError::ProviderFailed;
    }
    // The first eight digits of the id make the name: "{1A2B3C4D-...}" gives "kvsnap-1a2b3c4d".
    const QString name = QStringLiteral("kvsnap-") + plainId(r.id).left(8).toLower();
    r.device = names.at(0) + u'/' + name;
    const QString mountDir = stateDir() + QStringLiteral("/mount-") + plainId(r.id);
    // Mounting the snapshot shows the whole file system, while the original mount may show only a
    // folder of it. With a mount root of /srv the matching place is mountDir/srv; with "/" it is
    // mountDir itself.
    r.root = QDir::cleanPath(mountDir + u'/' + mount->root);
    // Written before lvcreate runs, so that a run killed in between still leaves a trace of the
    // volume.
    if (!writeRecord(r) || !makePrivateDir(mountDir)) {
        detail = QStringLiteral("the record or mount folder cannot be made in %1").arg(stateDir());
        removeRecord(r);
        return SnapshotError::ProviderFailed;
    }
    // lvcreate takes percentages with -l and absolute sizes with -L: "10%ORIGIN" goes with the
    // first, "5G" with the second.
    const QString size = m_settings.lvmSize.isEmpty() ? QStringLiteral("10%ORIGIN") : m_settings.lvmSize;
    e = runTool({findTool("lvcreate"), "-s", size.contains(u'%') ? "-l" : "-L", size, "-n", name, "--addtag", "kelvane",
                 names.at(0) + u'/' + names.at(1)},
                detail);
    if (e == SnapshotError::None) {
        QString options = QStringLiteral("ro");
        // The snapshot has the same UUID as the mounted original, and xfs refuses a second mount
        // of one UUID without this option.
        if (mount->fsType == QLatin1String("xfs"))
            options += QStringLiteral(",nouuid");
        e = runTool({findTool("mount"), "-t", mount->fsType, "-o", options, "/dev/" + r.device, mountDir}, detail);
        if (e == SnapshotError::None)
            return e;
    } else if (detail.contains(QLatin1String("insufficient"), Qt::CaseInsensitive)) {
        e = SnapshotError::NoSpace;
    }
    QString ignored;
    // Cleared so that release can run its tools. It unmounts and removes what exists so far; if
    // that fails, the record stays for removeOrphans. Its message goes to ignored, so detail keeps
    // the reason of the first failure.
    m_cancelled = false;
    (void)release(r, ignored);
    return e;
}

SnapshotError SnapshotLayer::createCommand(const SnapshotVolume &v, SnapshotRecord &r, QString &detail)
{
    QString out;
    const SnapshotError e = runTool({m_settings.createCommand, r.path}, out);
    const QStringList lines = out.split(u'\n', Qt::SkipEmptyParts);
    if (e != SnapshotError::None) {
        detail = out;
        return e;
    }
    // The script prints the snapshot's folder on the first line and may name the volume on the
    // second: "/snap/7" and "/home" give root and volume. With one line the volume stays the mount
    // point.
    r.root = lines.value(0).trimmed();
    r.volume = lines.size() > 1 ? lines.at(1).trimmed() : v.volume;
    r.device = r.root;
    if (!r.root.startsWith(u'/') || !QFileInfo(r.root).isDir()) {
        detail = QStringLiteral("the script printed no existing folder: \"%1\"").arg(out);
        return SnapshotError::ProviderFailed;
    }
    // The record can only follow the script here, since the folder is unknown before; if it cannot
    // be written, the snapshot is released at once.
    if (!writeRecord(r)) {
        QString ignored;
        (void)release(r, ignored);
        detail = QStringLiteral("the record of the snapshot cannot be written in %1").arg(stateDir());
        return SnapshotError::ProviderFailed;
    }
    return SnapshotError::None;
}

SnapshotError SnapshotLayer::release(const SnapshotRecord &r, QString &detail)
{
    detail.clear();
    SnapshotError e = SnapshotError::None;
    if (r.provider == QLatin1String("btrfs")) {
        // A snapshot that is gone already counts as released, so a repeated call succeeds and
        // clears the record.
        if (QFileInfo::exists(r.device))
            e = runTool({findTool("btrfs"), "subvolume", "delete", r.device}, detail);
    } else if (r.provider == QLatin1String("lvm")) {
        const QString mountDir = stateDir() + QStringLiteral("/mount-") + plainId(r.id);
        // mountOf answers with the mount that holds the folder, which for an unmounted folder is
        // one further up; only an equal mount point means the snapshot itself is mounted.
        if (mountProvider().mountOf(mountDir) && mountProvider().mountOf(mountDir)->mountPoint == mountDir)
            e = runTool({findTool("umount"), mountDir}, detail);
        QString out;
        // The order is fixed: a mounted volume cannot be removed, so a failed umount stops here.
        // lvs first asks whether the volume exists, and without one lvremove is skipped; -f keeps
        // lvremove from asking a question nobody would answer.
        if (e == SnapshotError::None
            && runTool({findTool("lvs"), "--noheadings", "-o", "lv_name", r.device}, out) == SnapshotError::None)
            e = runTool({findTool("lvremove"), "-f", r.device}, detail);
        // rmdir removes only an empty folder, so it cannot delete files.
        if (e == SnapshotError::None)
            QDir().rmdir(mountDir);
    } else if (r.provider == QLatin1String("command")) {
        // Without a release command nothing is run and only the record is dropped.
        if (!m_settings.releaseCommand.isEmpty()) {
            // Checked again at each release, since the script may have changed since the snapshot
            // was made. An objection returns early and keeps the record.
            const QString problem = scriptProblem(m_settings.releaseCommand);
            if (!problem.isEmpty()) {
                detail = problem;
                return SnapshotError::Denied;
            }
            e = runTool({m_settings.releaseCommand, r.root, r.path}, detail);
        }
    }
    // After a failure the record stays, so a later run can try again.
    if (e == SnapshotError::None)
        removeRecord(r);
    return e;
}

QList<SnapshotRecord> SnapshotLayer::removeOrphans(QList<SnapshotRecord> *failed, QString *detail)
{
    QList<SnapshotRecord> removed;
    // list returns a finished copy, so records deleted by release do not disturb the loop.
    for (const SnapshotRecord &r : list()) {
        // Snapshots of processes that still run are left alone, this one's included.
        if (r.ownerAlive())
            continue;
        QString why;
        if (release(r, why) == SnapshotError::None) {
            removed << r;
            continue;
        }
        // One failure does not stop the others. failed collects every such record, while detail
        // keeps only the last reason; either pointer may be null.
        if (failed)
            *failed << r;
        if (detail)
            *detail = why;
    }
    return removed;
}

} // namespace kv::sys
