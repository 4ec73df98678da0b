#pragma once
// One interactive instance per user. The first instance holds a lock file and listens on a local
// socket named "Kelvane-<uid>" in the user's runtime folder; a second instance hands its task
// over (or asks the first to show itself) through that socket and ends. A first instance that
// was killed leaves its lock free and its socket stale: the next start removes the socket and
// becomes the first. The lock decides, not the socket, so two starts never both become first.
//
// Protocol: one request line, one answer line ("ok"), UTF-8:
//   "task <mode> <percent-encoded file name>"   hand a task over (mode 1 show it, 0 edit it)
//   "show"                                      bring the main window forward
//   "close"                                     an "end:" run asks the manager to close
//   "auto"                                      an automatic start ("-auto") hands its logon over:
//                                               the first instance runs the slots due at start
//
// The socket is a plain Unix-domain stream socket watched by a QSocketNotifier, so the program
// needs no network library for it (QLocalSocket and QLocalServer speak to it all the same).
#include <QObject>
#include <QString>

class QSocketNotifier;

namespace kv::sys {

class TInstanceManager : public QObject {
    Q_OBJECT
public:
    explicit TInstanceManager(QObject *AParent = nullptr);
    ~TInstanceManager() override;

    // "Kelvane-" followed by the user id.
    static QString instanceName();
    // The folder of the lock and the socket: $XDG_RUNTIME_DIR, else a private folder in /tmp
    // created with mode 0700 (refused when it belongs to someone else).
    static QString runtimeFolder();
    // runtimeFolder() + ABase + "-" + the user id: the socket of another per-user service;
    // empty when the runtime folder is unusable.
    static QString userSocketPath(const QString &ABase);

    // Takes the lock and starts listening. False when another live instance holds the lock (or
    // the runtime folder is unusable, in which case this start behaves as a second instance).
    bool becomeFirst();
    bool isFirst() const { return m_lockFd >= 0; }

    // Second-instance side. Each waits at most ATimeoutMs to reach the first instance, then for
    // its answer, which comes after its handler returned (as long as the connection stays open).
    // False when no first instance took the request.
    static bool handOver(int AMode, const QString &AFileName, int ATimeoutMs = 5000);
    static bool requestShow(int ATimeoutMs = 5000);
    static bool requestClose(int ATimeoutMs = 5000);
    static bool handOverAutoStart(int ATimeoutMs = 5000);

signals:
    void taskHandedOver(int AMode, const QString &AFileName);
    void showRequested();
    void closeRequested();
    void autoStartHandedOver();

private:
    static bool send(const QByteArray &ARequest, int ATimeoutMs);
    bool listen(const QString &APath);
    void onNewConnection();
    // Answers a complete request line: "ok" when it was known and handled, else "error".
    QByteArray answerRequest(const QByteArray &ALine);

    int m_lockFd = -1;
    int m_listenFd = -1;
    QString m_socketPath;
    QSocketNotifier *m_listener = nullptr;
};

} // namespace kv::sys
