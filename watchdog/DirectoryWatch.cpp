/*
 * Turns the batches of the platform's inotify watch into one signal per change and passes on only
 * the selected actions. The options become event kinds when a watch starts, so a setter that
 * brings a new value stops a running watch and starts it again. Batches reach onChanges, which
 * unpacks them through Notify and closes each with batchDone; errors and sync answers are
 * forwarded as they come.
 */
#include "watchdog/DirectoryWatch.h"

#include <QCoreApplication>

#include "foundation/text/ExtSysUtils.h"
#include "platform/WinErrors.h"

#include <algorithm>

namespace kv {

namespace {

// Bytes of one Windows change record: a 12-byte head and 260 UTF-16 characters.
constexpr int ChangeRecordBytes = 532;

} // namespace

unsigned WatchKindsOf(TWatchOptions options)
{
    using W = sys::InotifyWatch;
    unsigned kinds = 0;
    // File and folder names share one kind, so either option brings the events of both. A set
    // holding only woCreation gives 0.
    if (options & (woSet(woFileName) | woSet(woDirName)))
        kinds |= W::Names;
    if (options & woSet(woAttributes))
        kinds |= W::Attributes;
    if (options & woSet(woSize))
        kinds |= W::Size;
    if (options & woSet(woLastWrite))
        kinds |= W::LastWrite;
    if (options & woSet(woLastAccess))
        kinds |= W::LastAccess;
    if (options & woSet(woSecurity))
        kinds |= W::Security;
    return kinds;
}

TDirectoryWatch::TDirectoryWatch(int AId, QObject *parent) : QObject(parent), m_id(AId)
{
    connect(&m_watch, &sys::InotifyWatch::changes, this, &TDirectoryWatch::onChanges);
    connect(&m_watch, &sys::InotifyWatch::error, this, &TDirectoryWatch::error);
    connect(&m_watch, &sys::InotifyWatch::synced, this, &TDirectoryWatch::synced);
}

TDirectoryWatch::~TDirectoryWatch()
{
    // Stops the platform watch directly: unlike Stop(), this neither delivers what is still posted
    // nor emits changed().
    m_watch.stop();
}

bool TDirectoryWatch::Start(QString *errorText)
{
    if (m_directory.isEmpty()) {
        if (errorText)
            *errorText = QStringLiteral("Please specify a directory to watch");
        return false;
    }
    if (Running())
        return true;
    sys::InotifyWatch::Options options;
    options.kinds = WatchKindsOf(m_watchOptions);
    options.subTree = m_watchSubTree;
    // The default of 32 records gives 32 * 532 = 17024 bytes; a size of zero or less counts as one
    // record.
    options.bufferBytes = std::max(BufferSize, 1) * ChangeRecordBytes;
    const int code = m_watch.start(m_directory, options);
    if (code != ERROR_SUCCESS) {
        if (errorText)
            *errorText = QStringLiteral("Error watching \"%1\": %2").arg(m_directory, SystemErrorMessage(code));
        return false;
    }
    Change();
    return true;
}

// Handlers of notify() can run inside this call, before changed() is emitted.
void TDirectoryWatch::Stop()
{
    if (!Running())
        return;
    m_watch.stop();
    // What the reader posted before it ended arrives now, not after the caller moved on (a final
    // backup would otherwise meet changes it already copied turning up again).
    QCoreApplication::sendPostedEvents(&m_watch, QEvent::MetaCall);
    Change();
}

void TDirectoryWatch::restartIfRunning()
{
    // A restart that works calls Change() three times: in Stop(), in Start() and below. If Start()
    // refuses, for instance after the folder was set to an empty name, the watch stays stopped and
    // error() carries the reason.
    if (Running()) {
        Stop();
        QString text;
        if (!Start(&text))
            emit error(ERROR_PATH_NOT_FOUND, text);
    }
    Change();
}

void TDirectoryWatch::SetDirectory(const QString &value)
{
    const QString dir = value.trimmed();
    if (dir == m_directory)
        return;
    m_directory = dir;
    restartIfRunning();
}

void TDirectoryWatch::SetWatchSubTree(bool value)
{
    if (value == m_watchSubTree)
        return;
    m_watchSubTree = value;
    restartIfRunning();
}

void TDirectoryWatch::SetWatchOptions(TWatchOptions value)
{
    if (value == m_watchOptions)
        return;
    m_watchOptions = value;
    restartIfRunning();
}

void TDirectoryWatch::SetWatchActions(TWatchActions value)
{
    if (value == m_watchActions)
        return;
    m_watchActions = value;
    restartIfRunning();
}

void TDirectoryWatch::Change()
{
    emit changed();
}

void TDirectoryWatch::Notify(TWatchAction Action, const QString &FileName, bool IsDir)
{
    if (m_watchActions & waSet(Action))
        emit notify(m_id, Action, FileName, IsDir);
}

void TDirectoryWatch::onChanges(const QList<sys::InotifyWatch::Change> &batch)
{
    using A = sys::InotifyWatch::Action;
    for (const sys::InotifyWatch::Change &c : batch) {
        switch (c.action) {
        case A::Added: Notify(waAdded, c.name, c.isDir); break;
        case A::Removed: Notify(waRemoved, c.name, c.isDir); break;
        case A::Modified: Notify(waModified, c.name, c.isDir); break;
        // Each half passes the action filter on its own. The old name must go first: TMonTaskList
        // keeps a folder's old name until the new one arrives.
        case A::Renamed:
            Notify(waRenamedOld, c.oldName, c.isDir);
            Notify(waRenamedNew, c.name, c.isDir);
            break;
        }
    }
    emit batchDone();
}

} // namespace kv

#include "moc_DirectoryWatch.cpp"
