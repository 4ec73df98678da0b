#pragma once
// The free-space query of a server destination. statvfs on a dead network mount can hang for
// minutes, so the query runs on a thread of its own that is never waited for: after the time-out
// the answer is "not connected", a newer query or Abandon() makes every older answer stale, and
// a thread that hangs on is left to end by itself, its result dropped.
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QTimer;

namespace kv {

class TVolumeQuery : public QObject
{
    Q_OBJECT
public:
    // Success with the bytes free for the caller and the total; may block.
    using TFreeSpace = std::function<bool(const QString &, qint64 &, qint64 &)>;

    // AFreeSpace empty: statvfs of the path with a trailing delimiter.
    explicit TVolumeQuery(TFreeSpace AFreeSpace = {}, int ATimeoutMs = 5000, QObject *AParent = nullptr);
    ~TVolumeQuery() override;

    // Starts a query on APath after ADelayMs; an older one is abandoned.
    void Start(const QString &APath, int ADelayMs = 200);
    // No answer of a started query reaches Finished() any more.
    void Abandon();
    [[nodiscard]] bool Waiting() const { return m_waiting; }

signals:
    // The current query ended (ASuccess false: failed or timed out).
    void Finished(bool ASuccess, qint64 AFree, qint64 ATotal);

private:
    struct Mailbox {
        QMutex Mutex;
        QPointer<TVolumeQuery> Target;
    };
    void deliver(quint64 AGeneration, bool ASuccess, qint64 AFree, qint64 ATotal);

    TFreeSpace m_freeSpace;
    int m_timeoutMs;
    quint64 m_generation = 0;
    bool m_waiting = false;
    QTimer *m_timer;
    std::shared_ptr<Mailbox> m_mailbox;
};

} // namespace kv
