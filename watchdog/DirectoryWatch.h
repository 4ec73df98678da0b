#pragma once
// The watcher of one monitored folder: which kinds of change it watches, which actions it passes
// on, and its events in the thread that owns it. The watching itself is platform/InotifyWatch;
// its batches are unpacked here into one notification per change, a rename into the old name
// followed by the new one.
#include "platform/InotifyWatch.h"

#include <QObject>
#include <QString>

#include <cstdint>

namespace kv {

enum TWatchOption : std::uint8_t { woFileName, woDirName, woAttributes, woSize, woLastWrite, woLastAccess, woCreation, woSecurity };
// A set of TWatchOption: bit n stands for option n.
using TWatchOptions = unsigned;
[[nodiscard]] constexpr TWatchOptions woSet(TWatchOption option) { return 1u << option; }
inline constexpr TWatchOptions AllWatchOptions = 0xFF;

enum TWatchAction : std::uint8_t { waAdded, waRemoved, waModified, waRenamedOld, waRenamedNew };
// A set of TWatchAction: bit n stands for action n.
using TWatchActions = unsigned;
[[nodiscard]] constexpr TWatchActions waSet(TWatchAction action) { return 1u << action; }
inline constexpr TWatchActions AllWatchActions = 0x1F;

// The kinds of change the options select: names of files and folders become the name events;
// size and last write the write events; attributes and security the attribute events; last
// access the access events. Creation time cannot change on its own here and selects nothing.
[[nodiscard]] unsigned WatchKindsOf(TWatchOptions options);

class TDirectoryWatch : public QObject
{
    Q_OBJECT
public:
    explicit TDirectoryWatch(int AId, QObject *parent = nullptr);
    ~TDirectoryWatch() override; // stops

    [[nodiscard]] const QString &Directory() const { return m_directory; }
    // Stored trimmed; a new value restarts a running watch. The same folder (compared exactly:
    // names are case-sensitive) changes nothing.
    void SetDirectory(const QString &value);
    [[nodiscard]] bool WatchSubTree() const { return m_watchSubTree; }
    void SetWatchSubTree(bool value);
    [[nodiscard]] TWatchOptions WatchOptions() const { return m_watchOptions; }
    void SetWatchOptions(TWatchOptions value);
    [[nodiscard]] TWatchActions WatchActions() const { return m_watchActions; }
    void SetWatchActions(TWatchActions value);
    // Size of one read in records of 532 bytes (a record head and the longest Windows name).
    int BufferSize = 32;
    [[nodiscard]] int Id() const { return m_id; }

    // Starts watching. False and why in errorText: "Please specify a directory to watch" for an
    // empty folder, "Error watching "%s": %s" with the system's reason when the folder cannot be
    // watched; the watch stays stopped. Already running: true, nothing happens.
    bool Start(QString *errorText = nullptr);
    // Stops a running watch at once; nothing when stopped.
    void Stop();
    [[nodiscard]] bool Running() const { return m_watch.isRunning(); }

    // Asks for synced() once every change made before this call has been notified.
    void Sync() { m_watch.sync(); }

    // Test seams of the platform watch.
    void setReaderPausedForTest(bool paused) { m_watch.setReaderPaused(paused); }
    void setWatchLimitForTest(int limit) { m_watch.setWatchLimitForTest(limit); }
    [[nodiscard]] bool workerEndedForTest() const { return m_watch.workerEnded(); }

signals:
    // IsDir: the entry was a folder when the change happened (told by the change itself; the
    // entry may be gone or another one by the time this arrives).
    void notify(int ChgNotId, kv::TWatchAction Action, const QString &FileName, bool IsDir);
    void error(int ErrorCode, const QString &ErrorMessage);
    void changed();
    // After the notifications of one batch.
    void batchDone();
    // The answer to Sync().
    void synced();

protected:
    virtual void Change();
    virtual void Notify(TWatchAction Action, const QString &FileName, bool IsDir = false);

private:
    void onChanges(const QList<sys::InotifyWatch::Change> &batch);
    // A set value on a running watch restarts it.
    void restartIfRunning();

    TWatchOptions m_watchOptions = AllWatchOptions;
    TWatchActions m_watchActions = AllWatchActions;
    bool m_watchSubTree = true;
    int m_id = 0;
    QString m_directory;
    sys::InotifyWatch m_watch;
};

} // namespace kv
