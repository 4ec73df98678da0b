#pragma once
// Balloons through the desktop's notification service (org.freedesktop.Notifications on the
// session bus): for a program without a tray icon, and for one with an icon where a service runs.
// Each notification replaces the one this notifier sent before, as a balloon replaces the last one
// of its icon.
#include <QList>
#include <QObject>
#include <QString>

class QDBusPendingCallWatcher;

namespace kv {

class TDesktopNotifier : public QObject
{
    Q_OBJECT
public:
    explicit TDesktopNotifier(QObject *parent = nullptr) : QObject(parent) {}
    // Waits (briefly) for the notifications still on their way: a balloon of the program's last
    // moments still reaches the service.
    ~TDesktopNotifier() override;

    // Sends the notification; silent unless Sound. False when there is no session bus or the
    // title is empty; whether a service shows it is not waited for.
    bool Notify(const QString &Title, const QString &Text, bool Sound);
    // A notification service owns its name on the session bus now.
    [[nodiscard]] static bool ServiceRuns();

private:
    uint m_lastId = 0;
    QList<QDBusPendingCallWatcher *> m_pending;
};

// The balloon text as a notification body: lines end with a line feed, and "&", "<" and ">",
// which the service's markup would read, are written as entities.
[[nodiscard]] QString NotificationBody(const QString &Text);

} // namespace kv
