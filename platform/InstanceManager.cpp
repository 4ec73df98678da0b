#include "platform/InstanceManager.h"

#include "platform/PrivateDir.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kv::sys {

namespace {

// A request line longer than this is no request of ours.
constexpr qsizetype MaxRequestSize = 1 << 20;

bool socketAddress(const QString &APath, sockaddr_un &AAddress)
{
    const QByteArray path = QFile::encodeName(APath);
    AAddress = {};
    AAddress.sun_family = AF_UNIX;
    if (path.size() >= qsizetype(sizeof AAddress.sun_path))
        return false;
    std::memcpy(AAddress.sun_path, path.constData(), std::size_t(path.size()));
    return true;
}

// A socket closed at the end of its scope.
struct TSocket {
    int fd;
    ~TSocket()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

void setTimeout(int AFd, int AOption, qint64 AMs)
{
    AMs = std::max<qint64>(AMs, 1); // 0 would mean no time-out at all
    const timeval t{time_t(AMs / 1000), suseconds_t(AMs % 1000 * 1000)};
    ::setsockopt(AFd, SOL_SOCKET, AOption, &t, sizeof t);
}

// One connection of a second instance: reads its request line, answers once the request has
// been handled and closes. The notifier is off while the request is handled, which may run a
// nested event loop (a modal editor), so a request is never taken twice.
class TRequestConnection : public QObject
{
public:
    TRequestConnection(int AFd, std::function<QByteArray(const QByteArray &)> AAnswer, QObject *AParent)
        : QObject(AParent), m_fd(AFd), m_notifier(AFd, QSocketNotifier::Read, this), m_answer(std::move(AAnswer))
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, &TRequestConnection::readSome);
    }
    ~TRequestConnection() override { ::close(m_fd); }

private:
    void readSome()
    {
        char buffer[4096];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (n <= 0) {
            finish();
            return;
        }
        m_request.append(buffer, n);
        const qsizetype end = m_request.indexOf('\n');
        if (end < 0) {
            if (m_request.size() > MaxRequestSize)
                finish();
            return;
        }
        m_notifier.setEnabled(false);
        const QByteArray answer = m_answer(m_request.left(end).trimmed());
        // The second instance may have given up meanwhile: no SIGPIPE for that.
        (void)::send(m_fd, answer.constData(), std::size_t(answer.size()), MSG_NOSIGNAL);
        finish();
    }

    void finish()
    {
        m_notifier.setEnabled(false);
        deleteLater();
    }

    int m_fd;
    QSocketNotifier m_notifier;
    std::function<QByteArray(const QByteArray &)> m_answer;
    QByteArray m_request;
};

} // namespace

TInstanceManager::TInstanceManager(QObject *AParent) : QObject(AParent) {}

TInstanceManager::~TInstanceManager()
{
    if (m_listenFd >= 0) {
        delete m_listener;
        ::close(m_listenFd);
        ::unlink(QFile::encodeName(m_socketPath).constData());
    }
    if (m_lockFd >= 0)
        ::close(m_lockFd); // releases the flock
}

QString TInstanceManager::userSocketPath(const QString &ABase)
{
    QString folder = runtimeFolder();
    if (folder.isEmpty())
        return QString();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + QStringLiteral("%1-%2").arg(ABase).arg(::getuid());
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
    if (!listen(base)) {
        // Without a socket nobody can hand over, but we still are the one interactive instance.
        qWarning("Single instance: cannot listen on %s: %s", qPrintable(base), std::strerror(errno));
    }
    return true;
}

bool TInstanceManager::listen(const QString &APath)
{
    sockaddr_un address;
    if (!socketAddress(APath, address)) {
        errno = ENAMETOOLONG;
        return false;
    }
    ::unlink(address.sun_path); // the socket of a killed first instance
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    // The runtime folder is private already; the socket is the user's alone all the same.
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::chmod(address.sun_path, S_IRUSR | S_IWUSR) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    m_listenFd = fd;
    m_socketPath = APath;
    m_listener = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_listener, &QSocketNotifier::activated, this, &TInstanceManager::onNewConnection);
    return true;
}

void TInstanceManager::onNewConnection()
{
    for (;;) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        new TRequestConnection(fd, [this](const QByteArray &line) { return answerRequest(line); }, this);
    }
}

QByteArray TInstanceManager::answerRequest(const QByteArray &ALine)
{
    const QList<QByteArray> parts = ALine.split(' ');
    bool modeOk = false;
    if (parts.size() == 3 && parts[0] == "task" && (parts[1].toInt(&modeOk), modeOk))
        emit taskHandedOver(parts[1].toInt(), QString::fromUtf8(QByteArray::fromPercentEncoding(parts[2])));
    else if (ALine == "show")
        emit showRequested();
    else if (ALine == "close")
        emit closeRequested();
    else if (ALine == "auto")
        emit autoStartHandedOver();
    else
        return "error\n"; // a garbled request is refused, never acknowledged as done
    return "ok\n";
}

bool TInstanceManager::send(const QByteArray &ARequest, int ATimeoutMs)
{
    const QString folder = runtimeFolder();
    sockaddr_un address;
    if (folder.isEmpty() || !socketAddress(folder + QLatin1Char('/') + instanceName(), address))
        return false;
    const TSocket socket{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    const int fd = socket.fd;
    if (fd < 0)
        return false;
    QElapsedTimer clock;
    clock.start();
    // The send time-out also bounds the connect, which waits while the first instance's queue
    // of connections is full.
    setTimeout(fd, SO_SNDTIMEO, ATimeoutMs);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return false;
    const QByteArray request = ARequest + '\n';
    setTimeout(fd, SO_SNDTIMEO, ATimeoutMs - clock.elapsed());
    for (qsizetype sent = 0; sent < request.size();) {
        const ssize_t n = ::send(fd, request.constData() + sent, std::size_t(request.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += n;
    }
    // The answer comes when the first instance's handler returned, which may be after a modal
    // editor closed: wait as long as the first instance keeps the connection open.
    setTimeout(fd, SO_RCVTIMEO, 1000);
    QByteArray answer;
    while (!answer.contains('\n')) {
        char buffer[64];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0)
            answer.append(buffer, n);
        else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return false;
    }
    return answer.left(answer.indexOf('\n')).trimmed() == "ok";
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

bool TInstanceManager::handOverAutoStart(int ATimeoutMs)
{
    return send("auto", ATimeoutMs);
}

} // namespace kv::sys

#include "moc_InstanceManager.cpp"
