#include "shell/widgets/SystemEvents.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QSocketNotifier>

namespace kv {

TSystemEvents::TSystemEvents(QObject *parent) : TSystemEvents(QDBusConnection::systemBus(), parent) {}

TSystemEvents::TSystemEvents(const QDBusConnection &Bus, QObject *parent) : QObject(parent)
{
    // Any sender: logind owns the path, and a test's stand-in may speak for it.
    QDBusConnection bus = Bus;
    m_power = bus.isConnected()
              && bus.connect(QString(), QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
                             QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
    // A call after the match rule has reached the bus when it returns, so no signal sent after
    // the construction is missed; and it tells whether logind is there at all.
    if (m_power)
        m_power = bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1"));

    m_mountInfo = std::make_unique<QFile>(QStringLiteral("/proc/self/mountinfo"));
    if (!m_mountInfo->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        m_mountInfo.reset();
        return;
    }
    m_mountInfo->readAll();
    m_notifier = std::make_unique<QSocketNotifier>(m_mountInfo->handle(), QSocketNotifier::Exception);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TSystemEvents::mountTableChanged);
}

TSystemEvents::~TSystemEvents() = default;

void TSystemEvents::prepareForSleep(bool Start)
{
    if (Start)
        emit Suspending();
    else
        emit Resumed();
}

void TSystemEvents::mountTableChanged()
{
    // Reading the table again from its start clears the mark until the next change.
    m_mountInfo->seek(0);
    m_mountInfo->readAll();
    emit MountsChanged();
}

TResumeSchedule::TResumeSchedule(QTimer &Schedule, std::function<void()> OnResumed, QObject *parent)
    : TResumeSchedule(&Schedule, std::move(OnResumed), parent)
{
}

TResumeSchedule::TResumeSchedule(QTimer *Schedule, std::function<void()> OnResumed, QObject *parent)
    : QObject(parent), m_schedule(Schedule), m_onResumed(std::move(OnResumed))
{
    m_resume.setSingleShot(true);
    connect(&m_resume, &QTimer::timeout, this, [this] {
        if (m_schedule)
            m_schedule->start();
        if (m_onResumed)
            m_onResumed();
    });
}

void TResumeSchedule::Suspending()
{
    m_resume.stop();
    if (m_schedule)
        m_schedule->stop();
}

void TResumeSchedule::Resumed(int StartupDelaySeconds)
{
    m_resume.start(std::max(0, StartupDelaySeconds) * 1000);
}

} // namespace kv

#include "moc_SystemEvents.cpp"
