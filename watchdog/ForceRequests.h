#pragma once
// "KvWatchdogForce": other programs ask the running watchdog for an immediate backup through a
// local socket "KvWatchdogForce-<uid>" in the user's runtime folder (platform/InstanceManager),
// reachable by the user only. One line per request: "1" requests a backup at the next tick, "0"
// withdraws a request; each is answered "ok" (anything else "error"). A socket left by a killed
// watchdog is removed; a live one of another watchdog is left alone.
#include <QObject>
#include <QString>

class QLocalServer;

namespace kv {

class TForceServer : public QObject
{
    Q_OBJECT
public:
    explicit TForceServer(QObject *parent = nullptr);
    ~TForceServer() override;

    [[nodiscard]] static QString socketPath();
    // False when another watchdog serves the name or the socket cannot be made.
    bool listen();
    [[nodiscard]] bool isListening() const;

    // Client side: sends "1" (On) or "0" and waits for the answer; true on "ok".
    static bool send(bool On, int TimeoutMs = 5000);

signals:
    void requested(bool On);

private:
    void onNewConnection();

    QLocalServer *m_server;
};

} // namespace kv
