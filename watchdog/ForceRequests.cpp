/*
 * Both ends of a line protocol over a local socket. The serving side listens, answers each
 * complete line it reads and emits requested() for a backup wish. The asking side consists of
 * static calls that open a connection of their own, block until the answer or a timeout, and need
 * no server object. Both sides find each other through socketPath().
 */
#include "watchdog/ForceRequests.h"

#include "platform/InstanceManager.h"

#include <QLocalServer>
#include <QLocalSocket>

namespace kv {

TForceServer::TForceServer(QObject *parent) : QObject(parent), m_server(new QLocalServer(this))
{
    // Has to be set before listen(), which creates the socket with these access rights.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &TForceServer::onNewConnection);
}

TForceServer::~TForceServer() = default;

QString TForceServer::socketPath()
{
    return sys::TInstanceManager::userSocketPath(QStringLiteral("KvWatchdogForce"));
}

bool TForceServer::listen()
{
    const QString path = socketPath();
    if (path.isEmpty())
        return false;
    // A socket that answers belongs to a running watchdog; one that does not is stale.
    if (anotherServes())
        return false;
    // Only after the check above: removing first would take the socket away from a running
    // watchdog.
    QLocalServer::removeServer(path);
    return m_server->listen(path);
}

bool TForceServer::isListening() const
{
    return m_server->isListening();
}

void TForceServer::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // One readyRead may bring several lines or part of one; an incomplete line stays
            // buffered until its end arrives.
            while (socket->canReadLine()) {
                const QByteArray line = socket->readLine().trimmed();
                const bool withStates = line == "1" || line == "0" || line == "state";
                if (line == "1" || line == "0")
                    emit requested(line == "1");
                bool done = withStates;
                if (line == "show" && Show) {
                    Show();
                    done = true;
                }
                QByteArray answer = done ? "ok\n" : "error\n";
                if (withStates) {
                    // After the request: a backup it asked for shows in the states.
                    for (const QString &state : States ? States() : QStringList())
                        answer += state.toUtf8() + '\n';
                    // The empty line ends the list, so a state text must be neither empty nor
                    // contain a line break. Two folders give "ok", two lines and an empty one.
                    answer += '\n';
                }
                socket->write(answer);
                socket->flush();
            }
        });
    }
}

bool TForceServer::send(bool On, int TimeoutMs, QStringList *States)
{
    return ask(On ? "1\n" : "0\n", TimeoutMs, States);
}

bool TForceServer::askStates(QStringList &States, int TimeoutMs)
{
    return ask("state\n", TimeoutMs, &States);
}

bool TForceServer::anotherServes(int TimeoutMs)
{
    const QString path = socketPath();
    if (path.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(path);
    return socket.waitForConnected(TimeoutMs);
}

bool TForceServer::requestShow(int TimeoutMs)
{
    // No list is asked for, since the answer to "show" has none and waiting for its end would run
    // into the timeout.
    return ask("show\n", TimeoutMs);
}

bool TForceServer::ask(const QByteArray &Line, int TimeoutMs, QStringList *States)
{
    QLocalSocket socket;
    // TimeoutMs limits each single wait, so the whole call can take longer.
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(TimeoutMs))
        return false;
    socket.write(Line);
    if (!socket.waitForBytesWritten(TimeoutMs))
        return false;
    // On a timeout the caller's line keeps its former content; the result at the end relies on
    // this.
    const auto readLine = [&](QByteArray &Line) {
        while (!socket.canReadLine())
            if (!socket.waitForReadyRead(TimeoutMs))
                return false;
        Line = socket.readLine();
        Line.chop(1);
        return true;
    };
    QByteArray line;
    if (!readLine(line) || line.trimmed() != "ok")
        return false;
    if (!States)
        return true;
    States->clear();
    while (readLine(line) && !line.isEmpty())
        *States << QString::fromUtf8(line);
    // Empty only when the closing line was read. After a timeout it still holds "ok" or the last
    // state, which gives false, and States may hold part of the list.
    return line.isEmpty();
}

} // namespace kv

#include "moc_ForceRequests.cpp"
