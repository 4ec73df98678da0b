#pragma once
// "KvWatchdogForce": other programs ask the running watchdog for an immediate backup through a
// local socket "KvWatchdogForce-<uid>" in the user's runtime folder (platform/InstanceManager),
// reachable by the user only. One line per request: "1" requests a backup at the next tick, "0"
// withdraws a request, "state" only asks, "show" brings the watchdog's window forward (a second
// start of it asks so); each is answered "ok" ("show" only by a watchdog with a window; anything
// else "error"). "ok" to "1", "0" and "state" is followed by one line per monitored folder (what
// States gives) and an empty line: the asking program learns whether its folders are watched at
// all, not only that its request arrived.
// A socket left by a killed watchdog is removed; a live one of another watchdog is left alone:
// the socket tells that one runs, so that a second start does not watch and copy beside it.
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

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

    // Client side: sends "1" (On) or "0" and waits for the answer; true on "ok". The folders'
    // lines of the answer go to States when given.
    static bool send(bool On, int TimeoutMs = 5000, QStringList *States = nullptr);
    // Client side: the folders' lines without a request; false when no watchdog answers.
    static bool askStates(QStringList &States, int TimeoutMs = 5000);
    // Client side: another watchdog serves the socket (it takes a connection).
    [[nodiscard]] static bool anotherServes(int TimeoutMs = 500);
    // Client side: asks the running watchdog to show its window; true when it did.
    static bool requestShow(int TimeoutMs = 5000);

    // What "show" does; without it "show" is answered "error" (a watchdog without a window).
    std::function<void()> Show;
    // The folders' lines of an answer (TMonitorCycle::FolderStates); none without it.
    std::function<QStringList()> States;

signals:
    void requested(bool On);

private:
    void onNewConnection();
    static bool ask(const QByteArray &Line, int TimeoutMs, QStringList *States = nullptr);

    QLocalServer *m_server;
};

} // namespace kv
