#pragma once
// Changes below one folder as they happen, through inotify: the stand-in for a directory
// change notification that covers a whole tree.
//
// inotify watches single folders, not trees. Every subfolder gets a watch of its own when the
// watch starts, and every folder created in or moved into the tree gets one as soon as its
// event is read; its files are listed at that moment, because files written into a new folder
// before its watch existed produce no event. A map from watch descriptor to relative path keeps
// the names right: a watch follows its folder's inode, so a folder renamed inside the tree only
// rewrites the map. Symbolic links are never followed (IN_DONT_FOLLOW, and the walk does not
// enter them).
//
// A rename arrives as IN_MOVED_FROM and IN_MOVED_TO with one cookie; they are paired into one
// rename. A move without its partner left or entered the tree: a removal or an addition. The
// files of a folder renamed inside the tree follow its rename, each under its new name, since
// a copy made under the old name no longer mirrors the tree.
//
// Limits: each watch counts against fs.inotify.max_user_watches (ENOSPC from
// inotify_add_watch); that is reported and the rest of the tree is still watched. What
// overflows on a burst is the kernel's queue (fs.inotify.max_queued_events), not our read
// buffer: the kernel then drops events and queues IN_Q_OVERFLOW. That is reported as
// ERROR_NOTIFY_ENUM_DIR and the tree is walked again: every file whose status changed (ctime)
// since the last walk is reported as modified, and every file of a folder that is new or has
// another name than before, so an overflow costs time but loses no change.
//
// One worker thread per running watch waits in poll() on the inotify descriptor and an eventfd,
// so stop() ends it at once and nothing is ever killed. The changes of one read reach the
// owner's thread as one queued batch, never one call per event. The watched folder deleted,
// unmounted or moved away is reported once and ends the worker.
#include "platform/WinErrors.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <mutex>

namespace kv::sys {

// The error numbers of watching: the lost changes of a queue overflow, and a watch refused at the
// kernel's limit.
using kv::ERROR_NO_SYSTEM_RESOURCES;
using kv::ERROR_NOTIFY_ENUM_DIR;

class InotifyWatch : public QObject
{
    Q_OBJECT
public:
    enum class Action { Added, Removed, Modified, Renamed };

    struct Change {
        Action action = Action::Modified;
        QString name;    // relative to the watched folder, "/" between the folders
        QString oldName; // Renamed only: the name before
        bool isDir = false;
        bool operator==(const Change &) const = default;
    };

    // Which kinds of change are reported; each selects inotify events.
    enum Kind : unsigned {
        Names = 0x01,      // IN_CREATE, IN_DELETE, IN_MOVED_FROM, IN_MOVED_TO
        Attributes = 0x02, // IN_ATTRIB
        Size = 0x04,       // IN_MODIFY, IN_CLOSE_WRITE
        LastWrite = 0x08,  // IN_MODIFY, IN_CLOSE_WRITE
        LastAccess = 0x10, // IN_ACCESS
        Security = 0x20,   // IN_ATTRIB (owner and mode changes are attribute events)
    };

    struct Options {
        unsigned kinds = Names | Attributes | Size | LastWrite | LastAccess | Security;
        bool subTree = true;
        int bufferBytes = 64 * 1024; // one read; at least one maximal event
    };

    // The inotify events Kinds select (the folder events the tree needs come on top).
    [[nodiscard]] static quint32 eventMask(unsigned kinds);

    explicit InotifyWatch(QObject *parent = nullptr);
    ~InotifyWatch() override; // stops
    InotifyWatch(const InotifyWatch &) = delete;
    InotifyWatch &operator=(const InotifyWatch &) = delete;

    // Watches dir (and with subTree every folder below it) and starts the worker. Returns
    // ERROR_SUCCESS, or the Windows error why dir cannot be watched (errorText tells it; the
    // watch stays stopped). Already running: ERROR_SUCCESS, nothing changes.
    [[nodiscard]] int start(const QString &dir, const Options &options, QString *errorText = nullptr);
    // Ends the worker and waits for it. It first reads the changes the kernel already holds;
    // what it posted is still delivered.
    void stop();
    [[nodiscard]] bool isRunning() const;
    // Asks for synced() once every change made before this call has been delivered: the worker
    // reads what the kernel holds by now and posts the mark after it. A stopped or ended watch
    // answers at once.
    void sync();
    // The worker ended by itself (the watched folder went away); stop() still has to be called.
    [[nodiscard]] bool workerEnded() const;

    // Test seam: while paused the worker reads nothing, so the kernel's queue fills up.
    void setReaderPaused(bool paused);
    // Test seam: every watch beyond this many fails as the kernel does at its limit (ENOSPC).
    // Negative: no limit of our own. Takes effect at the next start().
    void setWatchLimitForTest(int limit) { m_watchLimit = limit; }

signals:
    void changes(const QList<kv::sys::InotifyWatch::Change> &batch);
    void error(int code, const QString &text);
    void synced();

private:
    // The worker hands its batches and errors over through this queue under a standard mutex,
    // and only asks by name for deliverPosted() to run here: no object the worker built is
    // read in this thread without that lock, which the thread sanitizer sees (Qt's own event
    // queue, not built for it, would not show the hand-over).
    struct Posted {
        QList<Change> batch;
        int code = 0; // an error when not 0
        QString text;
        bool sync = false; // the answer to sync()
    };
    Q_INVOKABLE void deliverPosted();
    void post(Posted item);

    struct Worker;
    std::mutex m_postedLock;
    QList<Posted> m_posted;
    std::unique_ptr<Worker> m_worker;
    int m_watchLimit = -1;
};

} // namespace kv::sys

Q_DECLARE_METATYPE(kv::sys::InotifyWatch::Change)
