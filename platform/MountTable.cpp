/*
 * Answers questions about mounted file systems for paths, shares and devices. The lookups of a
 * path or share go through mounts(), which takes either a cached live table or a freshly read file
 * and turns its lines into MountEntry values in parseMounts. An entry found that way is then
 * handed back to label, uuid, isRemovable or isUsb, which match its source device against udev
 * links and sysfs. The live table is shared state behind a mutex, and its open descriptor tells
 * when the cache is stale. The free functions resolve paths, decode escapes, classify types and
 * pick the provider in use.
 */
#include "platform/MountTable.h"

#include "platform/NativeNames.h"
#include "platform/PathProbe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <atomic>
#include <mutex>

#include <fcntl.h>
#include <poll.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace kv::sys {

// The match is on the whole type name, after lower-casing. A type in none of the lists counts as
// Local, so a new network file system must be added to the list to be treated as Remote.
FsClass fsClassOf(const QString &fsType)
{
    const QString t = fsType.toLower();
    static const QStringList remote = {
        QStringLiteral("nfs"),        QStringLiteral("nfs4"),          QStringLiteral("cifs"),
        QStringLiteral("smb3"),       QStringLiteral("smbfs"),         QStringLiteral("sshfs"),
        QStringLiteral("9p"),         QStringLiteral("afs"),           QStringLiteral("ceph"),
        QStringLiteral("glusterfs"),  QStringLiteral("lustre"),        QStringLiteral("ncpfs"),
        QStringLiteral("davfs"),      QStringLiteral("fuse.sshfs"),    QStringLiteral("fuse.gvfsd-fuse"),
        QStringLiteral("fuse.rclone"), QStringLiteral("fuse.s3fs"),    QStringLiteral("fuse.curlftpfs"),
        QStringLiteral("fuse.glusterfs"), QStringLiteral("fuse.davfs2"), QStringLiteral("fuse.smbnetfs"),
    };
    if (remote.contains(t))
        return FsClass::Remote;
    if (t == QLatin1String("iso9660") || t == QLatin1String("udf"))
        return FsClass::Optical;
    if (t == QLatin1String("tmpfs") || t == QLatin1String("ramfs"))
        return FsClass::Memory;
    return FsClass::Local;
}

// Collects raw bytes first and decodes UTF-8 once at the end, because one character may span
// several escapes: "\303\251" gives the bytes C3 A9, a single "é". Decoding each escape by itself
// would break it.
QString unescapeMountField(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field[i];
        // Three characters must follow the backslash. A shorter tail, digits that are not octal,
        // or a value above 255 such as "\777" (511) stay in the text as they are.
        if (c == '\\' && i + 3 < field.size()) {
            const QByteArray oct = field.mid(i + 1, 3);
            bool ok = false;
            const int v = oct.toInt(&ok, 8);
            if (ok && oct.size() == 3 && v < 256) {
                out += char(v);
                i += 3;
                continue;
            }
        }
        out += c;
    }
    return QString::fromUtf8(out);
}

// Works on bytes for the same reason as unescapeMountField: "\xc3\xa9" is one character. An escape
// without valid hex digits is kept literally.
QString unescapeUdevName(const QString &name)
{
    QByteArray out;
    const QByteArray in = name.toUtf8();
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] == 'x') {
            bool ok = false;
            const int v = in.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                out += char(v);
                i += 3;
                continue;
            }
        }
        out += in[i];
    }
    return QString::fromUtf8(out);
}

// State of the live table: the descriptor stays open between calls because the change notice
// belongs to the open file. While fd is -1, entries is not used and the next call opens and reads
// afresh.
struct MountProvider::LiveTable {
    std::mutex lock;
    int fd = -1;
    QList<MountEntry> entries;

    ~LiveTable()
    {
        if (fd >= 0)
            ::close(fd);
    }

    // The table, read again when it changed since the last look; false when it cannot be read.
    bool current(QList<MountEntry> &out)
    {
        // Held through poll, read and copy, so that two threads cannot both consume a change or
        // see entries half replaced.
        const std::lock_guard guard(lock);
        if (fd >= 0) {
            // A timeout of 0 only asks and never waits. The poll comes before the read, so a
            // change that arrives during the read is reported by the next call instead of being
            // lost.
            pollfd p{fd, POLLPRI, 0};
            // A change of the mount table wakes the open file with POLLPRI | POLLERR.
            if (::poll(&p, 1, 0) == 0 || !(p.revents & (POLLPRI | POLLERR))) {
                out = entries;
                return true;
            }
        } else {
            fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return false;
        }
        QByteArray table;
        char buffer[16384];
        ssize_t n = 0;
        // Reading by explicit offset starts at 0 each time without rewinding the descriptor that
        // is kept open.
        off_t offset = 0;
        while ((n = ::pread(fd, buffer, sizeof buffer, offset)) > 0) {
            table.append(buffer, qsizetype(n));
            offset += n;
        }
        if (n < 0) {
            ::close(fd);
            // Forgetting the descriptor makes the next call start over; otherwise it could poll
            // quietly and hand out old entries as current.
            fd = -1;
            return false;
        }
        entries = parseMounts(table);
        out = entries;
        return true;
    }
};

MountProvider::MountProvider() : m_live(std::make_unique<LiveTable>()) {}
MountProvider::MountProvider(Sources sources)
    : m_sources(std::move(sources))
    , m_live(std::make_unique<LiveTable>())
{
}
MountProvider::~MountProvider() = default;

QList<MountEntry> MountProvider::mounts(bool *ok) const
{
    QList<MountEntry> result;
    // Only the live path is cached. A provider with another mountInfo reads its file on each call,
    // so edits to a fixture show at once.
    if (m_sources.mountInfo == QLatin1String("/proc/self/mountinfo")) {
        const bool read = m_live->current(result);
        if (ok)
            *ok = read;
        return result;
    }
    QFile f(m_sources.mountInfo);
    // mountinfo reports a size of 0: read until the end rather than by size.
    if (!f.open(QIODevice::ReadOnly)) {
        if (ok)
            *ok = false;
        return result;
    }
    result = parseMounts(f.readAll());
    if (ok)
        *ok = true;
    return result;
}

// Fields are split at blanks before they are decoded, since a blank inside a name is still "\040"
// at that point. Lines that lack the needed fields, such as the empty one after the last newline,
// are skipped.
QList<MountEntry> MountProvider::parseMounts(const QByteArray &table)
{
    QList<MountEntry> result;
    const QList<QByteArray> lines = table.split('\n');
    for (const QByteArray &line : lines) {
        // id parent major:minor root mount-point options [optional fields...] - type source super
        const QList<QByteArray> fields = line.simplified().split(' ');
        // The number of optional fields varies, so type and source are found from the separator.
        // In "29 1 8:1 / /media/u/B rw shared:1 - vfat /dev/sdb1 rw" dash is 7, the type is field
        // 8 and the source field 9.
        const qsizetype dash = fields.indexOf("-");
        if (fields.size() < 5 || dash < 5 || dash + 2 >= fields.size())
            continue;
        MountEntry e;
        e.root = unescapeMountField(fields[3]);
        e.mountPoint = unescapeMountField(fields[4]);
        e.fsType = unescapeMountField(fields[dash + 1]);
        e.source = unescapeMountField(fields[dash + 2]);
        result.append(e);
    }
    return result;
}

QString resolvedPath(const QString &path)
{
    // Looking at a path on a mount that stopped answering would never return.
    if (!pathAnswers(path))
        return QDir::cleanPath(path);
    QString existing = QDir::cleanPath(path);
    QString rest;
    // Moves missing components from existing to rest, last one first. With only /mnt/a present,
    // "/mnt/a/new/x" ends as "/mnt/a" and "/new/x". A link whose target is missing does not count
    // as existing and lands in rest unresolved.
    while (!existing.isEmpty() && existing != QLatin1String("/") && !QFileInfo::exists(existing)) {
        const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
        rest = existing.mid(slash) + rest;
        existing = slash <= 0 ? QStringLiteral("/") : existing.left(slash);
    }
    QString canonical = QFileInfo(existing).canonicalFilePath();
    if (canonical.isEmpty())
        canonical = existing;
    // rest begins with a slash, so appending it to "/" would give "//new", which mountOfGiven
    // turns away.
    return canonical == QLatin1String("/") && !rest.isEmpty() ? rest : canonical + rest;
}

static bool mountIsBelow(const QString &path, const QString &mountPoint)
{
    if (mountPoint == QLatin1String("/"))
        return true;
    // The added slash keeps "/media/usb2" from counting as below "/media/usb".
    return path == mountPoint || path.startsWith(mountPoint + QLatin1Char('/'));
}

QString pathBelowMount(const QString &path, const QString &mountPoint)
{
    // The path is first tried as given, which saves the file system lookups of resolvedPath. An
    // empty result can also mean that the path is not below mountPoint at all.
    QString p = QDir::cleanPath(path);
    if (!mountIsBelow(p, mountPoint))
        p = resolvedPath(p);
    if (!mountIsBelow(p, mountPoint))
        return {};
    return mountPoint == QLatin1String("/") ? p.mid(1) : p.mid(mountPoint.size() + 1);
}

std::optional<MountEntry> MountProvider::mountOf(const QString &path) const
{
    // A leading "//" marks a share name, not a local path. It is refused before resolvedPath,
    // whose cleaning could alter the prefix.
    if (!path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1String("//")))
        return std::nullopt;
    return mountOfGiven(resolvedPath(path));
}

std::optional<MountEntry> MountProvider::mountOfGiven(const QString &path) const
{
    if (!path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1String("//")))
        return std::nullopt;
    std::optional<MountEntry> best;
    for (const MountEntry &e : mounts()) {
        if (!mountIsBelow(path, e.mountPoint))
            continue;
        // All candidates are prefixes of the same path, so equal length means the same mount
        // point, and >= lets the later line win. For "/media/u/B/x", "/media/u/B" replaces "/".
        if (!best || e.mountPoint.size() >= best->mountPoint.size())
            best = e;
    }
    return best;
}

std::optional<MountEntry> MountProvider::mountOfShare(const QString &server, const QString &share) const
{
    const QString wanted = QStringLiteral("//%1/%2").arg(server, share);
    std::optional<MountEntry> found;
    for (const MountEntry &e : mounts()) {
        const QString t = e.fsType.toLower();
        if (t != QLatin1String("cifs") && t != QLatin1String("smb3") && t != QLatin1String("smbfs"))
            continue;
        QString source = e.source;
        // Sources may be written with backslashes or a trailing slash: "\\NAS\Data\" becomes
        // "//NAS/Data" before the comparison, which ignores case for server and share alike. The
        // last match in the table wins.
        source.replace(QLatin1Char('\\'), QLatin1Char('/'));
        while (source.endsWith(QLatin1Char('/')))
            source.chop(1);
        if (source.compare(wanted, Qt::CaseInsensitive) == 0)
            found = e;
    }
    return found;
}

// Kernel name of a mount's block device ("sdb1", "dm-0"); empty for sources that are no device.
static QString deviceName(const MountEntry &mount)
{
    if (!mount.source.startsWith(QLatin1String("/dev/")))
        return {};
    const QFileInfo fi(mount.source);
    // Names such as /dev/mapper/home are often links to a node like /dev/dm-0. udev links and
    // sysfs use the kernel name, so the link is followed to its end.
    if (fi.isSymLink()) {
        const QString target = fi.canonicalFilePath();
        if (!target.isEmpty())
            return QFileInfo(target).fileName();
    }
    return fi.fileName();
}

QString MountProvider::linkNameFor(const QString &folder, const MountEntry &mount) const
{
    const QString device = deviceName(mount);
    if (device.isEmpty())
        return {};
    // The links lead to device nodes, which QDir leaves out of a listing unless QDir::System is
    // given.
    const QFileInfoList links = QDir(folder).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &link : links) {
        if (link.isSymLink() && QFileInfo(link.symLinkTarget()).fileName() == device)
            return unescapeUdevName(link.fileName());
    }
    return {};
}

QString MountProvider::label(const MountEntry &mount) const
{
    return linkNameFor(m_sources.byLabel, mount);
}

QString MountProvider::uuid(const MountEntry &mount) const
{
    return linkNameFor(m_sources.byUuid, mount);
}

// The sysfs folder of the device's disk (for a partition, the disk that holds it).
QString MountProvider::sysfsDevicePath(const MountEntry &mount) const
{
    const QString device = deviceName(mount);
    if (device.isEmpty())
        return {};
    // Entries in /sys/class/block are links into the device tree. The resolved path is needed for
    // the partition's parent folder and for the bus names isUsb looks for: ".../block/sdb/sdb1"
    // holds a "partition" file, so the result is ".../block/sdb".
    const QString dir = QFileInfo(m_sources.sysClassBlock + QLatin1Char('/') + device).canonicalFilePath();
    if (dir.isEmpty())
        return {};
    if (QFileInfo::exists(dir + QLatin1String("/partition")))
        return QFileInfo(dir).path();
    return dir;
}

bool MountProvider::isRemovable(const MountEntry &mount) const
{
    const QString disk = sysfsDevicePath(mount);
    if (disk.isEmpty())
        return false;
    QFile f(disk + QLatin1String("/removable"));
    // The USB test also catches disks on that bus whose own flag does not read 1.
    return (f.open(QIODevice::ReadOnly) && f.readAll().trimmed() == "1") || isUsb(mount);
}

bool MountProvider::isUsb(const MountEntry &mount) const
{
    // The device folder lies below its bus: .../usb1/1-1/.../block/sdb.
    return sysfsDevicePath(mount).contains(QLatin1String("/usb"));
}

QString MountProvider::gvfsDir() const
{
    if (!m_sources.gvfs.isEmpty())
        return m_sources.gvfs;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        return runtime + QLatin1String("/gvfs");
    return QStringLiteral("/run/user/%1/gvfs").arg(getuid());
}

QString MountProvider::localPathOfShare(const QString &server, const QString &share) const
{
    if (const auto m = mountOfShare(server, share))
        return m->mountPoint;
    const QStringList names = QDir(gvfsDir()).entryList({QStringLiteral("smb-share:*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        QString foundServer, foundShare;
        // Skips the 10 characters of "smb-share:" and reads the pairs in whatever order they come.
        // "server=nas,share=data,user=u" yields nas and data; other keys are ignored.
        for (const QString &pair : name.mid(10).split(QLatin1Char(','))) {
            if (pair.startsWith(QLatin1String("server=")))
                foundServer = pair.mid(7);
            else if (pair.startsWith(QLatin1String("share=")))
                foundShare = pair.mid(6);
        }
        if (foundServer.compare(server, Qt::CaseInsensitive) == 0 && foundShare.compare(share, Qt::CaseInsensitive) == 0)
            return gvfsDir() + QLatin1Char('/') + name;
    }
    return {};
}

bool MountProvider::diskSpace(const QString &path, DiskSpace &space) const
{
    struct statvfs st {};
    if (path.isEmpty() || statvfs(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    // Both factors are widened before multiplying, so the product is computed in 64 bits. The
    // counts are in units of f_frsize: 1000 blocks of 4096 give 4096000 bytes. On failure space is
    // left untouched.
    space.freeBytes = qint64(st.f_bavail) * qint64(st.f_frsize);
    space.totalBytes = qint64(st.f_blocks) * qint64(st.f_frsize);
    space.nameMax = int(st.f_namemax);
    return true;
}

static std::atomic<MountProvider *> s_installed{nullptr};

// The installed pointer is read on each call, but callers get a bare reference. An installed
// provider must therefore outlive its use and be reset before it is destroyed.
MountProvider &mountProvider()
{
    static MountProvider live;
    MountProvider *installed = s_installed.load();
    return installed ? *installed : live;
}

void setMountProvider(MountProvider *provider)
{
    s_installed.store(provider);
}

// stat follows links, so a link reports the device of its target.
std::optional<quint64> deviceOf(const QString &path)
{
    struct stat st {};
    if (path.isEmpty() || ::stat(encodeFileName(path).constData(), &st) != 0)
        return std::nullopt;
    return quint64(st.st_dev);
}

// Opens its own descriptor instead of sharing LiveTable's: a poll uses up the notice for its open
// file, so sharing would let one reader hide a change from the other. If the open fails, the
// object exists but never emits changed.
MountTableWatch::MountTableWatch(QObject *parent)
    : QObject(parent)
    , m_fd(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC))
{
    if (m_fd < 0)
        return;
    // A change shows as POLLPRI | POLLERR; the poll that reports it also clears it.
    auto *notifier = new QSocketNotifier(m_fd, QSocketNotifier::Exception, this);
    connect(notifier, &QSocketNotifier::activated, this, &MountTableWatch::changed);
}

MountTableWatch::~MountTableWatch()
{
    // The notifier is a child: it goes before the descriptor it watches is closed.
    qDeleteAll(findChildren<QSocketNotifier *>());
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace kv::sys

#include "moc_MountTable.cpp"
