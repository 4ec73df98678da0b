#include "ui/widgets/DesktopNotifier.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QVariantMap>

namespace kv {

namespace {

// How long a notification may take to be taken: the end of the program waits at most so long.
constexpr int replyTimeoutMs = 2000;

QString serviceName()
{
    return QStringLiteral("org.freedesktop.Notifications");
}

} // namespace

QString NotificationBody(const QString &Text)
{
    QString body = Text;
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // The common services read markup in the body and would take "<" or "&" in a task's name for it.
    body.replace(u'&', QStringLiteral("&amp;"));
    body.replace(u'<', QStringLiteral("&lt;"));
    body.replace(u'>', QStringLiteral("&gt;"));
    return body;
}

bool TDesktopNotifier::Notify(const QString &Title, const QString &Text, bool Sound)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (Title.isEmpty() || !bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName(),
                                                       QStringLiteral("/org/freedesktop/Notifications"),
                                                       QStringLiteral("org.freedesktop.Notifications"),
                                                       QStringLiteral("Notify"));
    QVariantMap hints;
    if (!Sound)
        hints.insert(QStringLiteral("suppress-sound"), true);
    call << QCoreApplication::applicationName() << m_lastId << QString() << Title << NotificationBody(Text)
         << QStringList() << hints << qint32(-1);
    // Asynchronous: a busy or missing service never holds up the program for long.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, replyTimeoutMs), this);
    m_pending += watcher;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        const QDBusPendingReply<uint> reply = *w;
        if (reply.isValid())
            m_lastId = reply.value();
        m_pending.removeOne(w);
        w->deleteLater();
    });
    return true;
}

bool TDesktopNotifier::ServiceRuns()
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    const QDBusReply<bool> owned = bus.interface()->isServiceRegistered(serviceName());
    return owned.isValid() && owned.value();
}

TDesktopNotifier::~TDesktopNotifier()
{
    for (QDBusPendingCallWatcher *watcher : std::as_const(m_pending))
        watcher->waitForFinished();
}

} // namespace kv

#include "moc_DesktopNotifier.cpp"
