#include "platform/InstanceManager.h"

#include "platform/PrivateDir.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kv::sys {

TInstanceManager::TInstanceManager(QObject *AParent) : QObject(AParent) {}

TInstanceManager::~TInstanceManager()
{
    if (m_server)
        m_server->close();
    if (m_lockFd >= 0)
        ::close(m_lockFd); // releases the flock
}

QString TInstanceManager::instanceName()
{
    return QStringLiteral("Kelvane-%1").arg(::getuid());
}

QString TInstanceManager::runtimeFolder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(QString::fromLocal8Bit(runtime)).exists())
        return QString::fromLocal8Bit(runtime);
    const QString folder = QStringLiteral("/tmp/kv-runtime-%1").arg(::getuid());
    // Another user could have made the folder first to catch our socket.
    return ensurePrivateDirectory(folder) ? folder : QString();
}

bool TInstanceManager::becomeFirst()
{
    if (m_lockFd >= 0)
        return true;
    const QString folder = runtimeFolder();
    if (folder.isEmpty())
        return false;
    const QString base = folder + QLatin1Char('/') + instanceName();
    const int fd = ::open((base + QStringLiteral(".lock")).toLocal8Bit().constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // flock belongs to the open file description: a second open in this process or another one
    // cannot take it while we hold it, and the kernel drops it when the holder dies.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_lockFd = fd;
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(base); // the socket of a killed first instance
    if (!m_server->listen(base)) {
        // Without a socket nobody can hand over, but we still are the one interactive instance.
        qWarning("Single instance: cannot listen on %s: %s", qPrintable(base), qPrintable(m_server->errorString()));
    }
    connect(m_server, &QLocalServer::newConnection, this, &TInstanceManager::onNewConnection);
    return true;
}

void TInstanceManager::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        const auto answer = [this, socket] {
            if (!socket->canReadLine())
                return;
            const QByteArray line = socket->readLine().trimmed();
            const QList<QByteArray> parts = line.split(' ');
            bool known = true;
            bool modeOk = false;
            if (parts.size() == 3 && parts[0] == "task" && (parts[1].toInt(&modeOk), modeOk))
                emit taskHandedOver(parts[1].toInt(), QString::fromUtf8(QByteArray::fromPercentEncoding(parts[2])));
            else if (line == "show")
                emit showRequested();
            else if (line == "close")
                emit closeRequested();
            else
                known = false; // a garbled request is refused, never acknowledged as done
            if (socket->state() == QLocalSocket::ConnectedState) {
                socket->write(known ? "ok\n" : "error\n");
                socket->flush();
            }
        };
        connect(socket, &QLocalSocket::readyRead, this, answer);
        // A request that arrived with the connection is already buffered: no readyRead follows.
        if (socket->canReadLine())
            answer();
    }
}

bool TInstanceManager::send(const QByteArray &ARequest, int ATimeoutMs)
{
    const QString folder = runtimeFolder();
    if (folder.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(folder + QLatin1Char('/') + instanceName());
    QElapsedTimer clock;
    clock.start();
    if (!socket.waitForConnected(ATimeoutMs))
        return false;
    socket.write(ARequest + '\n');
    if (!socket.waitForBytesWritten(std::max<int>(1, ATimeoutMs - int(clock.elapsed()))))
        return false;
    // The answer comes when the first instance's handler returned, which may be after a modal
    // editor closed: wait as long as the first instance keeps the connection open.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(1000) && socket.state() != QLocalSocket::ConnectedState)
            return false;
    }
    return socket.readLine().trimmed() == "ok";
}

bool TInstanceManager::handOver(int AMode, const QString &AFileName, int ATimeoutMs)
{
    return send("task " + QByteArray::number(AMode) + ' ' + AFileName.toUtf8().toPercentEncoding(), ATimeoutMs);
}

bool TInstanceManager::requestShow(int ATimeoutMs)
{
    return send("show", ATimeoutMs);
}

bool TInstanceManager::requestClose(int ATimeoutMs)
{
    return send("close", ATimeoutMs);
}

} // namespace kv::sys
