#include "platform/InotifyWatch.h"

#include "platform/NativeNames.h"
#include "platform/WinErrors.h"

#include <QHash>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>
#include <unordered_map>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace kv::sys {

namespace {

// What the tree itself needs to stay right, whatever kinds of change are reported.
constexpr quint32 TreeEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

// How long an IN_MOVED_FROM at the end of a read waits for its IN_MOVED_TO. The kernel queues
// both inside one rename(), so the partner is nearly always in the same read already.
constexpr int MovePartnerWaitMs = 5;

bool isDotName(const char *name)
{
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

QString joinRel(const QString &rel, const QString &name)
{
    return rel.isEmpty() ? name : rel + u'/' + name;
}

bool isBelow(const QString &rel, const QString &dir)
{
    return rel == dir || (rel.size() > dir.size() && rel.startsWith(dir) && rel.at(dir.size()) == u'/');
}

bool notBefore(const struct timespec &t, const struct timespec &since)
{
    return t.tv_sec > since.tv_sec || (t.tv_sec == since.tv_sec && t.tv_nsec >= since.tv_nsec);
}

// The kernel stamps files from the coarse clock: a change right after this moment never gets
// an older ctime than it.
struct timespec coarseNow()
{
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
    return ts;
}

} // namespace

using Change = InotifyWatch::Change;
using Action = InotifyWatch::Action;

struct InotifyWatch::Worker {
    InotifyWatch *owner = nullptr;
    QString root;
    Options options;
    quint32 mask = 0;
    int watchLimit = -1;
    int inotifyFd = -1;
    int wakeFd = -1;
    int rootWd = -1;
    std::thread thread;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> paused{false};
    std::atomic<bool> ended{false};
    std::atomic<bool> syncRequested{false};

    std::unordered_map<int, QString> dirs; // watch descriptor -> folder relative to root
    bool limitReported = false;
    struct timespec snapshot {};
    // While a rescan runs: the folders as they were known before it.
    const std::unordered_map<int, QString> *knownBefore = nullptr;

    // The batch being built from one read.
    struct PendingMove {
        qsizetype index = -1; // its entry in batch, -1 when names are not reported
        QString name;
        bool isDir = false;
    };
    QList<Change> batch;
    QHash<QString, qsizetype> lastEntry;
    std::unordered_map<quint32, PendingMove> moves;
    QByteArray buffer;

    ~Worker()
    {
        if (inotifyFd >= 0)
            ::close(inotifyFd);
        if (wakeFd >= 0)
            ::close(wakeFd);
    }

    [[nodiscard]] QByteArray pathOf(const QString &rel) const
    {
        return encodeFileName(rel.isEmpty() ? root : root + u'/' + rel);
    }

    void postError(int code, const QString &text)
    {
        owner->post(Posted{{}, code, text});
    }

    void postBatch()
    {
        lastEntry.clear();
        if (batch.isEmpty())
            return;
        owner->post(Posted{std::exchange(batch, {}), 0, {}});
    }

    void push(Action action, const QString &name, bool isDir, const QString &oldName = {})
    {
        if (action == Action::Modified) {
            // A file written in many pieces is one change of this read.
            const auto it = lastEntry.constFind(name);
            if (it != lastEntry.cend()) {
                const Action last = batch.at(*it).action;
                if (last == Action::Added || last == Action::Modified)
                    return;
            }
        }
        lastEntry.insert(name, batch.size());
        batch.append(Change{action, name, oldName, isDir});
    }

    // Adds the watch of folder rel; wdOut receives it (-1 when there is none). False only when
    // the watch limit is reached.
    bool addWatch(const QString &rel, int &wdOut)
    {
        wdOut = -1;
        int wd = -1;
        int err = ENOSPC;
        if (watchLimit < 0 || int(dirs.size()) < watchLimit) {
            wd = ::inotify_add_watch(inotifyFd, pathOf(rel).constData(), mask | IN_ONLYDIR | IN_DONT_FOLLOW);
            err = errno;
        }
        if (wd >= 0) {
            dirs[wd] = rel;
            wdOut = wd;
            return true;
        }
        if (err != ENOSPC)
            return true; // gone again, or a folder we may not read: nothing to watch there
        if (!limitReported) {
            limitReported = true;
            postError(ERROR_NO_SYSTEM_RESOURCES,
                      QStringLiteral("The limit of inotify watches (fs.inotify.max_user_watches) is reached: "
                                     "changes below \"%1\" are not seen. Raise the limit with sysctl.")
                          .arg(rel.isEmpty() ? root : root + u'/' + rel));
        }
        return false;
    }

    enum class ListFiles { No, All, ChangedSinceSnapshot };

    // Watches folder rel and every folder below it (links are not entered) and reports their
    // files as asked. The watched folder itself (rel empty) has its watch already and may be
    // reached through a link.
    void addTree(const QString &rel, ListFiles list, const struct timespec &since)
    {
        int wd = rootWd;
        if (stopRequested.load() || (!rel.isEmpty() && !addWatch(rel, wd)))
            return;
        // A rescan lists every file of a folder that is new to the tree or came under another
        // name: a rename changes the status time of the folder, not of the files in it.
        if (list == ListFiles::ChangedSinceSnapshot && knownBefore && !rel.isEmpty()) {
            const auto known = knownBefore->find(wd);
            if (wd < 0 || known == knownBefore->end() || known->second != rel)
                list = ListFiles::All;
        }
        const int noFollow = rel.isEmpty() ? 0 : O_NOFOLLOW;
        const int fd = ::open(pathOf(rel).constData(), O_RDONLY | O_DIRECTORY | noFollow | O_CLOEXEC);
        if (fd < 0)
            return;
        DIR *dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            return;
        }
        QStringList subDirs;
        while (const struct dirent *entry = ::readdir(dir)) {
            if (isDotName(entry->d_name))
                continue;
            unsigned char type = entry->d_type;
            struct stat st {};
            const bool needStat = type == DT_UNKNOWN || (list == ListFiles::ChangedSinceSnapshot && type != DT_DIR);
            if (needStat) {
                if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
            }
            const QString name = joinRel(rel, decodeFileName(entry->d_name));
            if (type == DT_DIR) {
                if (options.subTree)
                    subDirs.append(name);
                continue;
            }
            if (list == ListFiles::All
                || (list == ListFiles::ChangedSinceSnapshot && notBefore(st.st_ctim, since)))
                push((options.kinds & Names) && list == ListFiles::All ? Action::Added : Action::Modified, name,
                     false);
        }
        ::closedir(dir);
        for (const QString &sub : std::as_const(subDirs))
            addTree(sub, list, since);
    }

    // Forgets the watches of folder rel and below (it left the tree).
    void dropTree(const QString &rel)
    {
        for (auto it = dirs.begin(); it != dirs.end();) {
            if (it->first != rootWd && isBelow(it->second, rel)) {
                ::inotify_rm_watch(inotifyFd, it->first);
                it = dirs.erase(it);
            } else {
                ++it;
            }
        }
    }

    void renameTree(const QString &from, const QString &to)
    {
        for (auto &[wd, rel] : dirs) {
            if (wd != rootWd && isBelow(rel, from))
                rel = to + rel.mid(from.size());
        }
    }

    // The watched folder is gone: one error, and the worker ends.
    void rootGone(quint32 eventMask)
    {
        postBatch();
        const QString what = eventMask & IN_UNMOUNT ? QStringLiteral("was unmounted")
                             : eventMask & IN_MOVE_SELF ? QStringLiteral("was moved away")
                                                        : QStringLiteral("was deleted");
        postError(ERROR_PATH_NOT_FOUND,
                  QStringLiteral("The watched folder \"%1\" %2; watching it has ended.").arg(root, what));
    }

    void onMovedFrom(const struct inotify_event &ev, const QString &name, bool isDir)
    {
        PendingMove move{-1, name, isDir};
        if (options.kinds & Names) {
            move.index = batch.size();
            push(Action::Removed, name, isDir);
        }
        moves[ev.cookie] = move;
    }

    void onMovedTo(const struct inotify_event &ev, const QString &name, bool isDir)
    {
        const auto it = moves.find(ev.cookie);
        if (it == moves.end()) {
            // Moved in from outside the tree.
            if (options.kinds & Names)
                push(Action::Added, name, isDir);
            if (isDir && options.subTree)
                addTree(name, ListFiles::All, snapshot);
            return;
        }
        const PendingMove move = it->second;
        moves.erase(it);
        if (isDir)
            renameTree(move.name, name);
        if (move.index >= 0) {
            Change &entry = batch[move.index];
            entry.action = Action::Renamed;
            entry.oldName = move.name;
            entry.name = name;
            lastEntry.insert(name, move.index);
        }
        // The files of a renamed folder have new names: each is reported under it, after the
        // rename (a folder renamed again at once lists nothing here, its next name does).
        if (isDir && options.subTree)
            addTree(name, ListFiles::All, snapshot);
    }

    // Handles one event; false when the watched folder is gone.
    bool handleEvent(const struct inotify_event &ev, bool &overflow)
    {
        if (ev.mask & IN_Q_OVERFLOW) {
            overflow = true;
            return true;
        }
        if (ev.wd == rootWd && (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED))) {
            rootGone(ev.mask);
            return false;
        }
        const auto it = dirs.find(ev.wd);
        if (it == dirs.end())
            return true;
        if (ev.mask & IN_IGNORED) {
            dirs.erase(it);
            return true;
        }
        if (ev.len == 0 || !ev.name[0])
            return true; // an event of a subfolder itself: its parent reports it by name
        const QString name = joinRel(it->second, decodeFileName(ev.name));
        const bool isDir = ev.mask & IN_ISDIR;
        if (ev.mask & IN_CREATE) {
            if (options.kinds & Names)
                push(Action::Added, name, isDir);
            if (isDir && options.subTree)
                addTree(name, ListFiles::All, snapshot);
        } else if (ev.mask & IN_DELETE) {
            if (options.kinds & Names)
                push(Action::Removed, name, isDir);
        } else if (ev.mask & IN_MOVED_FROM) {
            onMovedFrom(ev, name, isDir);
        } else if (ev.mask & IN_MOVED_TO) {
            onMovedTo(ev, name, isDir);
        } else if (ev.mask & mask) {
            push(Action::Modified, name, isDir);
        }
        return true;
    }

    // Reads what is queued and handles it. -1: the watched folder is gone or reading failed;
    // 0: nothing was queued; 1: events were handled.
    int readEvents(bool &overflow)
    {
        const ssize_t n = ::read(inotifyFd, buffer.data(), size_t(buffer.size()));
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                return 0;
            const int code = lastWinError();
            postBatch();
            postError(code, QStringLiteral("Error reading the changes of \"%1\": %2").arg(root, winErrorText(code)));
            return -1;
        }
        for (ssize_t pos = 0; pos < n;) {
            const auto *ev = reinterpret_cast<const struct inotify_event *>(buffer.constData() + pos);
            if (!handleEvent(*ev, overflow))
                return -1;
            pos += ssize_t(sizeof(struct inotify_event) + ev->len);
        }
        return n > 0 ? 1 : 0;
    }

    // A move whose partner did not come left the tree: the folder's watches go with it.
    bool settleMoves(bool &overflow)
    {
        while (!moves.empty()) {
            struct pollfd pfd {inotifyFd, POLLIN, 0};
            if (::poll(&pfd, 1, MovePartnerWaitMs) <= 0)
                break;
            const int r = readEvents(overflow);
            if (r < 0)
                return false;
            if (r == 0)
                break;
        }
        for (const auto &[cookie, move] : moves) {
            if (move.isDir)
                dropTree(move.name);
        }
        moves.clear();
        return true;
    }

    // After an overflow: the tree is walked again and every file changed since the last walk is
    // reported; watches of folders no longer in the tree are dropped.
    void rescan()
    {
        const struct timespec since = snapshot;
        snapshot = coarseNow();
        std::unordered_map<int, QString> before;
        before.swap(dirs);
        dirs[rootWd] = QString();
        knownBefore = &before;
        addTree(QString(), ListFiles::ChangedSinceSnapshot, since);
        knownBefore = nullptr;
        for (const auto &[wd, rel] : before) {
            if (!dirs.count(wd))
                ::inotify_rm_watch(inotifyFd, wd);
        }
        postBatch();
    }

    // One pass over the queued events; false when the worker ends.
    bool processQueue()
    {
        bool overflow = false;
        const int r = readEvents(overflow);
        if (r < 0 || !settleMoves(overflow))
            return false;
        postBatch();
        if (overflow) {
            postError(ERROR_NOTIFY_ENUM_DIR, winErrorText(ERROR_NOTIFY_ENUM_DIR));
            rescan();
        }
        return true;
    }

    void run()
    {
        while (!stopRequested.load()) {
            struct pollfd fds[2] = {{wakeFd, POLLIN, 0}, {inotifyFd, POLLIN, 0}};
            const nfds_t count = paused.load() ? 1 : 2;
            if (::poll(fds, count, -1) < 0) {
                if (errno == EINTR)
                    continue;
                postError(lastWinError(), QStringLiteral("Error waiting for the changes of \"%1\"").arg(root));
                break;
            }
            if (fds[0].revents) {
                quint64 value = 0;
                [[maybe_unused]] const ssize_t ignored = ::read(wakeFd, &value, sizeof value);
                if (!paused.load() && syncRequested.exchange(false) && !drainForSync())
                    break;
                continue;
            }
            if (count == 2 && fds[1].revents && !processQueue())
                break;
        }
        // Asked to stop: the changes the kernel already holds are read first, or a change made
        // just before a program ends would be lost with its queue.
        if (stopRequested.load()) {
            struct pollfd pfd {inotifyFd, POLLIN, 0};
            while (::poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN) && processQueue()) {
            }
        }
        ended.store(true);
        // A sync asked for meanwhile is answered: nothing more will come.
        if (syncRequested.exchange(false))
            owner->post(Posted{{}, 0, {}, true});
    }

    // Handles everything the kernel holds now, then posts the sync mark. False when the worker
    // ends.
    bool drainForSync()
    {
        struct pollfd pfd {inotifyFd, POLLIN, 0};
        while (::poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN)) {
            if (!processQueue())
                return false;
        }
        owner->post(Posted{{}, 0, {}, true});
        return true;
    }

    void wake()
    {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(wakeFd, &one, sizeof one);
    }
};

quint32 InotifyWatch::eventMask(unsigned kinds)
{
    quint32 m = 0;
    if (kinds & Names)
        m |= IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
    if (kinds & (Size | LastWrite))
        m |= IN_MODIFY | IN_CLOSE_WRITE;
    if (kinds & (Attributes | Security))
        m |= IN_ATTRIB;
    if (kinds & LastAccess)
        m |= IN_ACCESS;
    return m;
}

InotifyWatch::InotifyWatch(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<kv::sys::InotifyWatch::Change>();
    qRegisterMetaType<QList<kv::sys::InotifyWatch::Change>>();
}

InotifyWatch::~InotifyWatch()
{
    stop();
}

int InotifyWatch::start(const QString &dir, const Options &options, QString *errorText)
{
    if (m_worker)
        return ERROR_SUCCESS;
    auto worker = std::make_unique<Worker>();
    worker->owner = this;
    worker->root = dir.size() > 1 && dir.endsWith(u'/') ? dir.chopped(1) : dir;
    worker->options = options;
    worker->mask = eventMask(options.kinds) | TreeEvents;
    worker->watchLimit = m_watchLimit;
    const qsizetype least = qsizetype(sizeof(struct inotify_event) + NAME_MAX + 1);
    worker->buffer.resize(std::max<qsizetype>(options.bufferBytes, least));
    const auto fail = [&](int code, const QString &what) {
        if (errorText)
            *errorText = what + QStringLiteral(": ") + winErrorText(code);
        return code;
    };

    struct stat st {};
    if (::stat(worker->pathOf(QString()).constData(), &st) != 0)
        return fail(lastWinError(), worker->root);
    if (!S_ISDIR(st.st_mode))
        return fail(ERROR_DIRECTORY, worker->root);
    worker->inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (worker->inotifyFd < 0)
        return fail(lastWinError(), QStringLiteral("inotify"));
    worker->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (worker->wakeFd < 0)
        return fail(lastWinError(), QStringLiteral("eventfd"));

    // The watched folder itself may be reached through a link; only what lies below is never
    // followed.
    worker->snapshot = coarseNow();
    worker->rootWd = ::inotify_add_watch(worker->inotifyFd, worker->pathOf(QString()).constData(),
                                         worker->mask | IN_ONLYDIR);
    if (worker->rootWd < 0)
        return fail(lastWinError(), worker->root);
    worker->dirs[worker->rootWd] = QString();
    if (options.subTree)
        worker->addTree(QString(), Worker::ListFiles::No, worker->snapshot);
    Worker *w = worker.get();
    worker->thread = std::thread([w] { w->run(); });
    m_worker = std::move(worker);
    return ERROR_SUCCESS;
}

void InotifyWatch::post(Posted item)
{
    {
        const std::lock_guard lock(m_postedLock);
        m_posted.append(std::move(item));
    }
    QMetaObject::invokeMethod(this, "deliverPosted", Qt::QueuedConnection);
}

void InotifyWatch::deliverPosted()
{
    QList<Posted> items;
    {
        const std::lock_guard lock(m_postedLock);
        items.swap(m_posted);
    }
    // Emitted in the order they were posted: an overflow's error comes after the batch before it.
    for (const Posted &item : std::as_const(items)) {
        if (item.sync)
            emit synced();
        else if (item.code != 0)
            emit error(item.code, item.text);
        else
            emit changes(item.batch);
    }
}

void InotifyWatch::stop()
{
    if (!m_worker)
        return;
    m_worker->stopRequested.store(true);
    m_worker->wake();
    if (m_worker->thread.joinable())
        m_worker->thread.join();
    m_worker.reset();
}

void InotifyWatch::sync()
{
    if (!m_worker || m_worker->ended.load()) {
        post(Posted{{}, 0, {}, true});
        return;
    }
    m_worker->syncRequested.store(true);
    m_worker->wake();
}

bool InotifyWatch::isRunning() const
{
    return m_worker != nullptr;
}

bool InotifyWatch::workerEnded() const
{
    return m_worker && m_worker->ended.load();
}

void InotifyWatch::setReaderPaused(bool paused)
{
    if (!m_worker)
        return;
    m_worker->paused.store(paused);
    m_worker->wake();
}

} // namespace kv::sys

#include "moc_InotifyWatch.cpp"
