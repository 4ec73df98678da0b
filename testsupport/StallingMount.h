#pragma once
// A folder whose reads stop answering, as on sshfs or a share whose server is gone: a FUSE file
// system (python3-fusepy) mounted at a folder for the object's lifetime, holding files of given
// names and sizes whose every read waits until release(). Listing and looking at the files still
// answer. A size of -1 names a folder whose every look-up waits until release(), and so then does
// the file system's free space: a destination that stops answering. readsSeen() tells that a
// program has reached a read or such a look-up.
//
// The end is robust against a program left hanging in a read: release, lazy unmount, then the
// file system's own process is ended (which aborts every request still waiting on it), so a
// failing test never holds the suite. A test waits for its own processes only after that
// (end() first, or declare the mount after the processes).
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kvtest {

inline constexpr char StallingFs[] = R"(
import errno, os, stat, sys, time
from fusepy import FUSE, Operations, FuseOSError
mount, release, seen = sys.argv[1], sys.argv[2], sys.argv[3]
files = {}
for entry in sys.argv[4:]:
    name, size = entry.rsplit(':', 1)
    files['/' + name] = int(size)
T = 1700000000
stalled = {path for path, size in files.items() if size < 0}
def stall(path):
    with open(seen, 'a') as f:
        f.write(path + '\n')
    while not os.path.exists(release):
        time.sleep(0.05)
class Stalling(Operations):
    def getattr(self, path, fh=None):
        if path in stalled:
            stall(path)
            return dict(st_mode=stat.S_IFDIR | 0o755, st_nlink=2, st_mtime=T, st_atime=T, st_ctime=T)
        if path == '/':
            return dict(st_mode=stat.S_IFDIR | 0o755, st_nlink=2, st_mtime=T, st_atime=T, st_ctime=T)
        if path in files:
            return dict(st_mode=stat.S_IFREG | 0o644, st_nlink=1, st_size=files[path], st_mtime=T, st_atime=T, st_ctime=T)
        raise FuseOSError(errno.ENOENT)
    def readdir(self, path, fh):
        return ['.', '..'] + [name[1:] for name in files]
    def statfs(self, path):
        if stalled:
            stall(path)
        return {}
    def read(self, path, size, offset, fh):
        stall(path)
        return b'x' * max(0, min(size, files.get(path, 0) - offset))
FUSE(Stalling(), mount, foreground=True, nothreads=False, **({'allow_other': True} if os.environ.get('KV_FUSE_ALLOW_OTHER') else {}))
)";

class StallingMount
{
public:
    // Who may look into the mount: the user who made it, or every account (FUSE's allow_other,
    // for a program the test starts under another account; needs root).
    enum class Access { Owner, AllUsers };

    // Files: names (no folders) and sizes; their bytes are all 'x'.
    StallingMount(const QString &folder, const std::vector<std::pair<QString, qint64>> &files, Access access = Access::Owner)
        : m_folder(folder)
        , m_release(folder + QStringLiteral(".release"))
        , m_seen(folder + QStringLiteral(".reads"))
    {
        QDir().mkpath(folder);
        if (!QFileInfo::exists(QStringLiteral("/dev/fuse"))) {
            m_why = QStringLiteral("no FUSE device");
            return;
        }
        if (runTool(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import fusepy")}).exitCode != 0) {
            m_why = QStringLiteral("python3-fusepy missing");
            return;
        }
        const QString script = folder + QStringLiteral(".py");
        writeFile(script, StallingFs);
        QStringList args{script, folder, m_release, m_seen};
        for (const auto &[name, size] : files)
            args << name + u':' + QString::number(size);
        if (access == Access::AllUsers) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("KV_FUSE_ALLOW_OTHER"), QStringLiteral("1"));
            m_fs.setProcessEnvironment(env);
        }
        m_fs.start(QStringLiteral("/usr/bin/python3"), args);
        if (!m_fs.waitForStarted(scaledMs(10000)))
            return;
        m_mounted = waitUntil([&] { return mountedHere() || kvtest::waitForEnd(m_fs, 1); }, 20000) && mountedHere();
        if (!m_mounted)
            m_why = QStringLiteral("FUSE cannot mount here: ") + QString::fromLocal8Bit(m_fs.readAllStandardError());
    }
    ~StallingMount() { end(); }
    StallingMount(const StallingMount &) = delete;
    StallingMount &operator=(const StallingMount &) = delete;

    [[nodiscard]] bool mounted() const { return m_mounted; }
    [[nodiscard]] QString why() const { return m_why; }
    // Whether some program has asked for the bytes of a file (and now waits).
    [[nodiscard]] bool readsSeen() const { return QFileInfo(m_seen).size() > 0; }
    // The reads answer from now on.
    void release() { writeFile(m_release, QByteArray()); }
    // Releases the reads, unmounts lazily and ends the file system's process.
    void end()
    {
        if (m_fs.state() == QProcess::NotRunning)
            return;
        release();
        runTool(QStringLiteral("fusermount3"), {QStringLiteral("-u"), QStringLiteral("-z"), m_folder}, {}, 20000);
        m_fs.terminate();
        if (!kvtest::waitForEnd(m_fs, 20000)) {
            m_fs.kill();
            m_fs.waitForFinished(20000);
        }
    }

private:
    bool mountedHere() const
    {
        const ToolResult r = runTool(QStringLiteral("findmnt"), {QStringLiteral("-n"), QStringLiteral("-o"), QStringLiteral("FSTYPE"), m_folder});
        return r.exitCode == 0 && r.out.contains("fuse");
    }

    QString m_folder;
    QString m_release;
    QString m_seen;
    QProcess m_fs;
    bool m_mounted = false;
    QString m_why;
};

// Releases a stalling mount when the time is up unless ended before: code that waits for the
// mount on the test's own thread makes the test fail instead of hang.
class ReleaseWhenLate
{
public:
    ReleaseWhenLate(StallingMount &AMount, int AMs)
        : m_thread([this, &AMount, AMs] {
            std::unique_lock lock(m_lock);
            if (m_wake.wait_for(lock, std::chrono::milliseconds(AMs), [this] { return m_ended; }))
                return;
            m_released = true;
            AMount.release();
        })
    {
    }
    ~ReleaseWhenLate()
    {
        {
            const std::lock_guard lock(m_lock);
            m_ended = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    [[nodiscard]] bool released() const { return m_released; }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_ended = false;
    std::atomic<bool> m_released = false;
    std::thread m_thread;
};

} // namespace kvtest
