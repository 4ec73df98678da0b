#pragma once
// File systems that keep less of a file than a Linux disk, mounted at a folder for the object's
// lifetime (as root): ramfs keeps modes but no "user." attributes; the FAT-like FUSE file system
// keeps neither modes (every file reads 0755, a chmod is refused as on vfat) nor attributes nor
// symbolic links; a test may also bring a FUSE file system of its own. mounted() is false where the machine cannot mount them; the test skips then.
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace kvtest {

// An in-memory file system with FAT's limits, through python3-fusepy.
inline constexpr char FatLikeFs[] = R"(
import errno, stat, sys, time
from fusepy import FUSE, Operations, FuseOSError
class FatLike(Operations):
    def __init__(self):
        t = time.time()
        self.nodes = {'/': dict(st_mode=stat.S_IFDIR | 0o755, st_nlink=2, st_size=0, st_mtime=t, st_atime=t, st_ctime=t)}
        self.data = {}
    def _node(self, path):
        if path not in self.nodes:
            raise FuseOSError(errno.ENOENT)
        return self.nodes[path]
    def getattr(self, path, fh=None):
        return dict(self._node(path))
    def readdir(self, path, fh):
        prefix = path.rstrip('/') + '/'
        return ['.', '..'] + [p[len(prefix):] for p in self.nodes if p != '/' and p.startswith(prefix) and '/' not in p[len(prefix):]]
    def _add(self, path, kind):
        t = time.time()
        self.nodes[path] = dict(st_mode=kind | 0o755, st_nlink=1, st_size=0, st_mtime=t, st_atime=t, st_ctime=t)
    def mkdir(self, path, mode):
        self._add(path, stat.S_IFDIR)
    def create(self, path, mode, fi=None):
        self._add(path, stat.S_IFREG)
        self.data[path] = b''
        return 0
    def open(self, path, flags):
        self._node(path)
        return 0
    def read(self, path, size, offset, fh):
        return self.data.get(path, b'')[offset:offset + size]
    def write(self, path, buf, offset, fh):
        d = self.data.get(path, b'')
        d = d[:offset].ljust(offset, b'\0') + buf + d[offset + len(buf):]
        self.data[path] = d
        self.nodes[path]['st_size'] = len(d)
        return len(buf)
    def truncate(self, path, length, fh=None):
        self.data[path] = self.data.get(path, b'')[:length].ljust(length, b'\0')
        self.nodes[path]['st_size'] = length
    def unlink(self, path):
        self._node(path)
        del self.nodes[path]
        self.data.pop(path, None)
    def rmdir(self, path):
        del self.nodes[path]
    def rename(self, old, new):
        for p in sorted(self.nodes):
            if p == old or p.startswith(old + '/'):
                q = new + p[len(old):]
                self.nodes[q] = self.nodes.pop(p)
                if p in self.data:
                    self.data[q] = self.data.pop(p)
    def utimens(self, path, times=None):
        t = times or (time.time(), time.time())
        self._node(path).update(st_atime=t[0], st_mtime=t[1])
    def chmod(self, path, mode):
        raise FuseOSError(errno.EPERM)
    def chown(self, path, uid, gid):
        raise FuseOSError(errno.EPERM)
    def symlink(self, target, source):
        raise FuseOSError(errno.EPERM)
    def setxattr(self, path, name, value, options, position=0):
        raise FuseOSError(errno.EOPNOTSUPP)
    def getxattr(self, path, name, position=0):
        raise FuseOSError(errno.EOPNOTSUPP)
    def listxattr(self, path):
        return []
    def statfs(self, path):
        return dict(f_bsize=4096, f_frsize=4096, f_blocks=65536, f_bfree=65536, f_bavail=65536, f_namemax=255)
FUSE(FatLike(), sys.argv[1], foreground=True, nothreads=True)
)";

// A writable FUSE mirror of the folder named first (python3-fusepy) that, like most FUSE file
// systems, cannot exchange two names in one step. While the gate file (second argument) exists,
// a rename from (third argument "from") or onto ("to") the entry named last, at the mirror's
// top, is held: the file "<gate>.waiting" is made, and once the gate is removed the rename fails
// with an I/O error, undone. A test kills the program that waits there at that very moment.
inline constexpr char GatedMirrorFs[] = R"(
import errno, os, sys, time
from fusepy import FUSE, Operations, FuseOSError
class Mirror(Operations):
    def __init__(self, root, gate, side, name):
        self.root, self.gate, self.side, self.name = root, gate, side, name
    def _p(self, path):
        return self.root + path
    def getattr(self, path, fh=None):
        st = os.lstat(self._p(path))
        return {k: getattr(st, k) for k in ('st_atime', 'st_ctime', 'st_gid', 'st_mode', 'st_mtime', 'st_nlink', 'st_size', 'st_uid', 'st_ino')}
    def readdir(self, path, fh):
        return ['.', '..'] + os.listdir(self._p(path))
    def open(self, path, flags):
        return os.open(self._p(path), flags)
    def create(self, path, mode, fi=None):
        return os.open(self._p(path), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)
    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)
    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)
    def truncate(self, path, length, fh=None):
        os.truncate(self._p(path), length)
    def flush(self, path, fh):
        return 0
    def fsync(self, path, datasync, fh):
        os.fsync(fh)
        return 0
    def release(self, path, fh):
        os.close(fh)
        return 0
    def mkdir(self, path, mode):
        os.mkdir(self._p(path), mode)
    def rmdir(self, path):
        os.rmdir(self._p(path))
    def unlink(self, path):
        os.unlink(self._p(path))
    def rename(self, old, new):
        if (old if self.side == 'from' else new) == '/' + self.name and os.path.exists(self.gate):
            open(self.gate + '.waiting', 'w').close()
            while os.path.exists(self.gate):
                time.sleep(0.02)
            raise FuseOSError(errno.EIO)
        os.rename(self._p(old), self._p(new))
    def chmod(self, path, mode):
        os.chmod(self._p(path), mode)
    def chown(self, path, uid, gid):
        os.lchown(self._p(path), uid, gid)
    def utimens(self, path, times=None):
        os.utime(self._p(path), times, follow_symlinks=False)
    def symlink(self, target, source):
        os.symlink(source, self._p(target))
    def readlink(self, path):
        return os.readlink(self._p(path))
    def statfs(self, path):
        st = os.statvfs(self._p(path))
        return {k: getattr(st, k) for k in ('f_bavail', 'f_bfree', 'f_blocks', 'f_bsize', 'f_favail', 'f_ffree', 'f_files', 'f_flag', 'f_frsize', 'f_namemax')}
FUSE(Mirror(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]), sys.argv[5], foreground=True, nothreads=True, use_ino=True)
)";

class FolderMount
{
public:
    enum Kind { Ramfs, FatLike };

    FolderMount(Kind kind, const QString &folder) : m_kind(kind), m_folder(folder)
    {
        QDir().mkpath(folder);
        if (kind == Ramfs) {
            m_mounted = runTool(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("ramfs"), QStringLiteral("kvtest"), folder}).exitCode == 0;
            if (!m_mounted)
                m_why = QStringLiteral("no permission to mount here");
            return;
        }
        startFuse(FatLikeFs, {});
    }
    // A FUSE file system of the test's own: the python3-fusepy Script, started with Args and the
    // folder as its last argument.
    FolderMount(const QString &folder, const char *script, const QStringList &args) : m_kind(FatLike), m_folder(folder)
    {
        QDir().mkpath(folder);
        startFuse(script, args);
    }
    ~FolderMount()
    {
        if (m_kind == Ramfs) {
            if (m_mounted)
                runTool(QStringLiteral("umount"), {m_folder});
            return;
        }
        if (m_fs.state() != QProcess::NotRunning) {
            runTool(QStringLiteral("fusermount"), {QStringLiteral("-u"), QStringLiteral("-z"), m_folder});
            if (!kvtest::waitForEnd(m_fs, 20000))
                m_fs.kill();
        }
    }
    FolderMount(const FolderMount &) = delete;
    FolderMount &operator=(const FolderMount &) = delete;

    [[nodiscard]] bool mounted() const { return m_mounted; }
    [[nodiscard]] QString why() const { return m_why; }

private:
    void startFuse(const char *source, const QStringList &args)
    {
        if (!QFileInfo::exists(QStringLiteral("/dev/fuse"))) {
            m_why = QStringLiteral("no FUSE device");
            return;
        }
        const QString script = m_folder + QStringLiteral(".py");
        QFile f(script);
        if (!f.open(QIODevice::WriteOnly) || f.write(source) < 0)
            return;
        f.close();
        m_fs.start(QStringLiteral("/usr/bin/python3"), QStringList{script} + args + QStringList{m_folder});
        if (!m_fs.waitForStarted(10000))
            return;
        // Mounted once the folder answers with the file system's own root (its st_dev changes).
        m_mounted = waitUntil([&] { return mountedHere() || kvtest::waitForEnd(m_fs, 1); }, 20000) && mountedHere();
        if (!m_mounted)
            m_why = QStringLiteral("FUSE cannot mount here: ") + QString::fromLocal8Bit(m_fs.readAllStandardError());
    }

    bool mountedHere() const
    {
        const ToolResult r = runTool(QStringLiteral("findmnt"), {QStringLiteral("-n"), QStringLiteral("-o"), QStringLiteral("FSTYPE"), m_folder});
        return r.exitCode == 0 && r.out.contains("fuse");
    }

    Kind m_kind;
    QString m_folder;
    QProcess m_fs;
    bool m_mounted = false;
    QString m_why;
};

} // namespace kvtest
