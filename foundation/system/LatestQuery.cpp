#include "foundation/system/LatestQuery.h"

#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>

#include <exception>
#include <memory>

namespace kv {
namespace {

// Never destroyed: a question stuck in a dead mount must not hold the program's end, as the
// global pool's destructor would by waiting for its threads. Each question gets a thread of its
// own up to the limit, so one that hangs does not keep the next one waiting.
QThreadPool &queryPool()
{
    static QThreadPool *const pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(64);
        return p;
    }();
    return *pool;
}

} // namespace

LatestQuery::LatestQuery(int pauseMs, QObject *parent) : QObject(parent)
{
    m_pause.setSingleShot(true);
    m_pause.setInterval(pauseMs);
    connect(&m_pause, &QTimer::timeout, this, &LatestQuery::launch);
}

void LatestQuery::request(Work work)
{
    ++m_latest;
    m_work = std::move(work);
    m_pause.start();
}

void LatestQuery::requestNow(Work work)
{
    ++m_latest;
    m_work = std::move(work);
    m_pause.stop();
    launch();
}

void LatestQuery::launch()
{
    if (!m_work)
        return;
    const quint64 number = m_latest;
    auto promise = std::make_shared<QPromise<Apply>>();
    // A child: when the owner goes, the answer has nowhere to go and is not delivered.
    auto *watcher = new QFutureWatcher<Apply>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, number] {
        watcher->deleteLater();
        --m_running;
        if (number != m_latest)
            return;
        m_delivered = number;
        if (watcher->future().resultCount() == 0)
            return;
        const Apply apply = watcher->future().result();
        if (apply)
            apply();
    });
    watcher->setFuture(promise->future());
    promise->start();
    ++m_running;
    queryPool().start([promise, work = std::move(m_work)] {
        try {
            promise->addResult(work());
        } catch (const std::exception &) {
            // No answer: the last one shown stays.
        }
        promise->finish();
    });
    m_work = nullptr;
}

} // namespace kv

#include "moc_LatestQuery.cpp"
