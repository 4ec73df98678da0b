/*
 * Runs a possibly blocking free-space call on a detached thread and brings its answer back to the
 * object's own thread as a signal. Start() raises the generation and arms the timer; the answer
 * and the time-out both end in deliver(), where the first one with the current generation wins.
 * The thread works on copies and reaches the object through the mailbox, whose mutex guards the
 * pointer.
 */
#include "mainwindow/model/VolumeQuery.h"

#include "foundation/paths/PathUtils.h"
#include "foundation/volumes/WinDevUtils.h"

#include <QThread>
#include <QTimer>

#include <thread>

namespace kv {

namespace {

bool statFreeSpace(const QString &APath, qint64 &AFree, qint64 &ATotal)
{
    const QString path = AddPathDelimiter(APath);
    ATotal = GetDiskTotalBytes(path);
    AFree = GetDiskFreeBytes(path);
    // The total decides, so a full volume with 0 bytes free still counts as success.
    return ATotal > 0;
}

} // namespace

TVolumeQuery::TVolumeQuery(TFreeSpace AFreeSpace, int ATimeoutMs, QObject *AParent)
    : QObject(AParent),
      m_freeSpace(AFreeSpace ? std::move(AFreeSpace) : TFreeSpace(statFreeSpace)),
      m_timeoutMs(ATimeoutMs),
      m_timer(new QTimer(this)),
      m_mailbox(std::make_shared<Mailbox>())
{
    m_mailbox->Target = this;
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] { deliver(m_generation, false, 0, 0); });
}

TVolumeQuery::~TVolumeQuery()
{
    // A thread still hanging in statvfs finds no receiver when it returns.
    const QMutexLocker lock(&m_mailbox->Mutex);
    m_mailbox->Target = nullptr;
}

void TVolumeQuery::Start(const QString &APath, int ADelayMs)
{
    const quint64 generation = ++m_generation;
    m_waiting = true;
    // The thread sleeps the delay first, so the time-out includes it: 5000 + 200 = 5200 ms by
    // default.
    m_timer->start(m_timeoutMs + ADelayMs);
    std::thread([mailbox = m_mailbox, freeSpace = m_freeSpace, APath, ADelayMs, generation] {
        if (ADelayMs > 0)
            QThread::msleep(ulong(ADelayMs));
        qint64 free = 0, total = 0;
        const bool success = freeSpace(APath, free, total);
        // Held over both check and post, so the destructor cannot finish in between.
        const QMutexLocker lock(&mailbox->Mutex);
        if (TVolumeQuery *target = mailbox->Target.data()) {
            QMetaObject::invokeMethod(
                target, [target, generation, success, free, total] { target->deliver(generation, success, free, total); },
                Qt::QueuedConnection);
        }
    }).detach();
}

void TVolumeQuery::Abandon()
{
    ++m_generation;
    m_waiting = false;
    m_timer->stop();
}

void TVolumeQuery::deliver(quint64 AGeneration, bool ASuccess, qint64 AFree, qint64 ATotal)
{
    // A stale answer (an older query, or one after the time-out) changes nothing.
    if (AGeneration != m_generation || !m_waiting)
        return;
    // Cleared before the signal, so a receiver may call Start() from Finished().
    m_waiting = false;
    m_timer->stop();
    emit Finished(ASuccess, AFree, ATotal);
}

} // namespace kv

#include "moc_VolumeQuery.cpp"
