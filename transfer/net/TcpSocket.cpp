/*
 * Offers TCP and TLS connections with calls that wait up to a timeout, built on non-blocking
 * descriptors and poll(). A descriptor comes from connectToHost(), or from a listener's accept()
 * through adopt(); startTls() may then put TLS on it, and reading and writing choose the TLS or
 * the plain path by m_ssl. readLine() and bytesAvailableNow() read ahead into m_buffer, which
 * read() empties first. interrupt() may come from another thread, so the descriptors it touches
 * are guarded by m_fdMutex. Failures pass through setError(), which turns them into an
 * interruption once that flag is set.
 */
#include "transfer/net/TcpSocket.h"

#include "platform/WinErrors.h"
#include "transfer/net/SslLib.h"
#include "transfer/net/TlsSupport.h"

#include <QTimeZone>
#include <QUrl>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>

namespace kv::net {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll() takes a negative timeout as no limit at all. A deadline that has
// passed gives 0, which makes poll() look once and return.
int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return int(std::clamp<long long>(left, 0, INT_MAX));
}

// Divides as a floating-point number, so 1500 gives "1.5" and 30000 gives "30".
QString secondsText(int milliseconds)
{
    return QString::number(milliseconds / 1000.0);
}

// The system's text in every locale, as the file errors are (strerror follows the user's one).
QString errnoText(int error)
{
    // The kv:: is needed: without it the function would call itself.
    return kv::errnoText(error);
}

// The buffer has the size of an IPv6 address, which also holds the four bytes of an IPv4 one. Only
// the plain forms match: "::1" does, "[::1]" and "fe80::1%eth0" do not.
bool isNumericAddress(const QString &host)
{
    const QByteArray text = host.toLatin1();
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, text.constData(), buffer) == 1 || inet_pton(AF_INET6, text.constData(), buffer) == 1;
}

// Addresses go to the resolver as they are, names in their ASCII (IDNA) form.
QByteArray resolverName(const QString &host)
{
    if (isNumericAddress(host))
        return host.toLatin1();
    const QByteArray ace = QUrl::toAce(host);
    // toAce() returns nothing for a name it cannot convert; the resolver then gets the name as
    // typed and reports the failure itself.
    return ace.isEmpty() ? host.toUtf8() : ace;
}

// Any family other than the two handled, AF_UNSPEC included, leaves the text empty; portOf()
// returns 0 in the same case.
QString addressText(const sockaddr_storage &address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in &>(address).sin_addr, text, sizeof text);
    else if (address.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 &>(address).sin6_addr, text, sizeof text);
    return QString::fromLatin1(text);
}

quint16 portOf(const sockaddr_storage &address)
{
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
    return 0;
}

enum class Side { Local, Peer };

// The socket's own or its peer's address; family AF_UNSPEC when there is none.
sockaddr_storage socketName(int fd, Side side)
{
    sockaddr_storage address = {};
    socklen_t length = sizeof address;
    auto *raw = reinterpret_cast<sockaddr *>(&address);
    // A closed socket or a failed call both end as AF_UNSPEC, so the address and port getters need
    // no error path of their own.
    if (fd < 0 || (side == Side::Local ? getsockname(fd, raw, &length) : getpeername(fd, raw, &length)) != 0)
        address.ss_family = AF_UNSPEC;
    return address;
}

// OpenSSL writes to the socket with write(), which raises SIGPIPE when the peer is gone and
// would end the program. The signal is blocked in this thread for the call, and one that the
// call raised is taken off again, so the write fails with EPIPE instead. The program's own
// handling of SIGPIPE stays as it is.
class SigPipeBlock {
public:
    SigPipeBlock()
    {
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        // A SIGPIPE that was pending before the call belongs to someone else. It is remembered
        // here so that the destructor leaves it pending.
        m_wasPending = sigismember(&pending, SIGPIPE) == 1;
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &block, &m_previous);
    }
    ~SigPipeBlock()
    {
        // The calls below can change errno, which must reach the caller as it was before the
        // destructor ran.
        const int savedErrno = errno;
        if (!m_wasPending) {
            sigset_t pending;
            sigemptyset(&pending);
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                sigset_t set;
                sigemptyset(&set);
                sigaddset(&set, SIGPIPE);
                const timespec zero = {0, 0};
                // Takes the pending signal without waiting. It has to happen before the old mask
                // returns, or the signal would be delivered at that moment. EINTR only means that
                // another signal came in between.
                while (sigtimedwait(&set, nullptr, &zero) < 0 && errno == EINTR) {
                }
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
        errno = savedErrno;
    }
    SigPipeBlock(const SigPipeBlock &) = delete;
    SigPipeBlock &operator=(const SigPipeBlock &) = delete;

private:
    sigset_t m_previous;
    bool m_wasPending = false;
};

enum class Step { Read, Write, Handshake };

SSL *sslOf(void *ssl)
{
    return static_cast<SSL *>(ssl);
}

// One OpenSSL call on ssl with SIGPIPE held back: its result, errno right after it, and
// SSL_get_error's verdict when the result is below successFrom.
struct SslCall {
    int result = 0;
    int error = SSL_ERROR_NONE;
    int savedErrno = 0;
};

template <class Call>
SslCall callSsl(const SslLib *lib, SSL *ssl, int successFrom, Call call)
{
    // SSL_get_error() also looks at this thread's error queue, so an entry left by an earlier call
    // would make this one look failed.
    lib->ERR_clear_error();
    SigPipeBlock block;
    SslCall r;
    r.result = call();
    // Read before anything else can overwrite it; SSL_get_error() comes afterwards for that
    // reason.
    r.savedErrno = errno;
    if (r.result < successFrom)
        r.error = lib->SSL_get_error(ssl, r.result);
    return r;
}

} // namespace

// The brackets keep the colons of an IPv6 address apart from the port: "::1" and 21 give
// "[::1]:21", a name gives "ftp.example:21".
static QString endpointText(const QString &host, quint16 port)
{
    return host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]:%2").arg(host).arg(port)
                                           : QStringLiteral("%1:%2").arg(host).arg(port);
}

TcpSocket::TcpSocket() = default;

TcpSocket::~TcpSocket()
{
    // Drops the connection at once, without a close-notify and without waiting for the peer. An
    // orderly end needs close() before the object goes.
    abort();
}

// Always returns false, so that a failing bool method can end with "return setError(...)". After
// interrupt() the given text is replaced, which is why some callers pass an empty one.
bool TcpSocket::setError(SocketError error, const QString &text)
{
    // Whatever a call met after interrupt() (a reset, an end of stream, a wait cut short) is
    // the interruption.
    if (m_interrupted.load() && error != SocketError::None) {
        m_error = SocketError::Interrupted;
        m_errorString = QStringLiteral("The connection to %1 was stopped").arg(endpointText(m_host, m_port));
        return false;
    }
    m_error = error;
    m_errorString = text;
    return false;
}

// Publishes the descriptor that interrupt() may shut down: one slot for a connect in progress, one
// for the open connection. A descriptor of -1 clears the slot. False means that the interruption
// came first; the descriptor is then stored and shut down but still open, and the caller has to
// close it.
bool TcpSocket::setWatchedFd(int fd, bool connecting)
{
    std::lock_guard lock(m_fdMutex);
    (connecting ? m_connectingFd : m_fd) = fd;
    // Checked under the lock that interrupt() holds while it sets the flag. Either interrupt()
    // finds the descriptor in its slot or this line sees the flag, so no interruption falls
    // between the two.
    if (fd >= 0 && m_interrupted.load()) {
        ::shutdown(fd, SHUT_RDWR);
        return false;
    }
    return true;
}

// Shuts the sockets down but does not close them: the thread that uses them still owns the
// numbers, and a closed number could be given to another file. The shutdown wakes a poll() or read
// in that thread, which then finds m_interrupted set.
void TcpSocket::interrupt()
{
    std::lock_guard lock(m_fdMutex);
    m_interrupted.store(true);
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RDWR);
    if (m_connectingFd >= 0)
        ::shutdown(m_connectingFd, SHUT_RDWR);
}

bool TcpSocket::setErrno(int error, const QString &what)
{
    // Both codes mean that the peer has gone, which callers can tell from other network failures.
    if (error == EPIPE || error == ECONNRESET)
        return setError(SocketError::RemoteClosed, QStringLiteral("%1: %2").arg(what, errnoText(error)));
    return setError(SocketError::Network, QStringLiteral("%1: %2").arg(what, errnoText(error)));
}

bool TcpSocket::connectToHost(const QString &host, quint16 port, int timeoutMs, AddressFamily family)
{
    // Ends any earlier connection first. abort() leaves m_interrupted alone, so a socket that was
    // interrupted refuses to connect just below.
    abort();
    m_error = SocketError::None;
    m_errorString.clear();
    m_host = host;
    m_port = port;
    const QString endpoint = endpointText(host, port);
    if (m_interrupted.load())
        return setError(SocketError::Interrupted, QString());

    addrinfo hints = {};
    hints.ai_family = family == AddressFamily::IPv4 ? AF_INET : family == AddressFamily::IPv6 ? AF_INET6 : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The port is passed as digits, so no service name has to be looked up.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *addresses = nullptr;
    const QByteArray service = QByteArray::number(port);
    const int rc = getaddrinfo(resolverName(host).constData(), service.constData(), &hints, &addresses);
    if (rc != 0) {
        // EAI_SYSTEM says only that a system call failed; the actual reason is in errno.
        const QString reason = rc == EAI_SYSTEM ? errnoText(errno) : QString::fromLocal8Bit(gai_strerror(rc));
        return setError(SocketError::HostNotFound, QStringLiteral("Host %1 not found: %2").arg(host, reason));
    }
    // Set after the name lookup, so the lookup does not count against timeoutMs. All addresses
    // share this one deadline: with 10 s, an address that fails after 4 s leaves 6 s for the rest.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    int lastError = 0;
    bool timedOut = false;
    // Tries the addresses in the resolver's order until one connects. A timeout ends the loop,
    // since no time is left for the next one.
    for (addrinfo *ai = addresses; ai && m_fd < 0 && !timedOut; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        if (!setWatchedFd(fd, true)) {
            // The slot is emptied before the close, so that interrupt() can never shut down a
            // number that has been reused. The same order is kept after the wait below.
            setWatchedFd(-1, true);
            ::close(fd);
            break;
        }
        int error = ::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0 ? 0 : errno;
        // The usual answer of a non-blocking connect: the attempt goes on and the socket becomes
        // writable when it has succeeded or failed.
        if (error == EINPROGRESS) {
            pollfd p = {fd, POLLOUT, 0};
            int ready;
            // A signal restarts the wait with the time that is left, not with the full timeout.
            while ((ready = ::poll(&p, 1, remainingMs(deadline))) < 0 && errno == EINTR) {
            }
            if (ready == 0) {
                timedOut = true;
                error = ETIMEDOUT;
            } else {
                // Writable does not mean connected. SO_ERROR holds the outcome of the attempt, 0
                // for success, and getsockopt() writes it into error.
                socklen_t length = sizeof error;
                if (ready < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                    error = errno;
            }
        }
        setWatchedFd(-1, true);
        // Between the two calls the descriptor is in neither slot. An interruption in that moment
        // is caught here: the call returns false with m_fd already set, and the branch below
        // closes it through abort().
        if (error == 0 && setWatchedFd(fd, false))
            break;
        if (m_fd >= 0) {
            abort();
            break;
        }
        // Only the last address tried decides the message: if the first was refused and the second
        // had no route, the text speaks of the route.
        lastError = error;
        ::close(fd);
        if (m_interrupted.load())
            break;
    }
    freeaddrinfo(addresses);
    if (m_fd >= 0)
        return true;
    if (m_interrupted.load())
        return setError(SocketError::Interrupted, QString());
    // A timeout reaches this point either from the deadline here or as ETIMEDOUT from the kernel,
    // which may give up earlier.
    if (timedOut || lastError == ETIMEDOUT)
        return setError(SocketError::Timeout,
                        QStringLiteral("Connection to %1 timed out after %2 s").arg(endpoint, secondsText(timeoutMs)));
    if (lastError == ECONNREFUSED)
        return setError(SocketError::ConnectionRefused, QStringLiteral("Connection to %1 refused").arg(endpoint));
    return setError(SocketError::Network,
                    QStringLiteral("Connection to %1 failed: %2").arg(endpoint, errnoText(lastError)));
}

// Applies to the open descriptor only. It fails without a connection and has to be set again after
// each new one.
bool TcpSocket::setKeepAlive(bool on)
{
    const int value = on ? 1 : 0;
    return m_fd >= 0 && setsockopt(m_fd, SOL_SOCKET, SO_KEEPALIVE, &value, sizeof value) == 0;
}

// Takes ownership of fd, which must be non-blocking as accept() creates it, because the reads rely
// on EAGAIN to reach their timed wait. Host and port become the peer's address, so error texts
// have an endpoint to name.
void TcpSocket::adopt(int fd)
{
    abort();
    setWatchedFd(fd, false);
    m_error = SocketError::None;
    m_errorString.clear();
    m_host = peerAddress();
    m_port = peerPort();
}

// Waits until the next call on the socket can make progress; what is the complete text for a
// timeout. Every call starts a new deadline, so m_timeoutMs limits the silence between two pieces
// of data and not the length of a whole transfer.
bool TcpSocket::waitFor(short events, int timeoutMs, const QString &what)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    pollfd p = {m_fd, events, 0};
    for (;;) {
        const int ready = ::poll(&p, 1, remainingMs(deadline));
        if (ready > 0)
            return true;   // readable, writable or failed: the next call tells which
        if (ready == 0)
            return setError(SocketError::Timeout, what);
        if (errno != EINTR)
            return setErrno(errno, QStringLiteral("Waiting for %1").arg(endpointText(m_host, m_port)));
    }
}

static QString timeoutText(Step step, const QString &endpoint, int timeoutMs)
{
    switch (step) {
    case Step::Read:
        return QStringLiteral("No answer from %1 within %2 s").arg(endpoint, secondsText(timeoutMs));
    case Step::Write:
        return QStringLiteral("Sending to %1 timed out after %2 s").arg(endpoint, secondsText(timeoutMs));
    case Step::Handshake:
        break;
    }
    return QStringLiteral("TLS handshake with %1 timed out after %2 s").arg(endpoint, secondsText(timeoutMs));
}

// Why a TLS call failed: OpenSSL's queued reasons, else the socket's errno, else the SSL error.
static QString tlsFailureText(const SslLib *lib, int sslError, int savedErrno)
{
    const QString queued = openSslErrors(lib);
    if (!queued.isEmpty())
        return queued;
    if (sslError == SSL_ERROR_SYSCALL && savedErrno != 0)
        return errnoText(savedErrno);
    if (sslError == SSL_ERROR_SYSCALL || sslError == SSL_ERROR_ZERO_RETURN)
        return QStringLiteral("the connection was closed");
    return QStringLiteral("TLS error %1").arg(sslError);
}

// Reads past m_buffer, straight from TLS or the socket. Returns the number of bytes, 0 for the
// orderly end of the stream, or -1 with the error set. It returns as soon as anything has arrived,
// so fewer bytes than maxSize are normal.
qint64 TcpSocket::readRaw(char *data, qint64 maxSize)
{
    if (m_fd < 0 || m_interrupted.load()) {
        setError(SocketError::NotConnected, QStringLiteral("Not connected"));
        return -1;
    }
    // SSL_read() takes an int, so a larger request is cut to INT_MAX and the caller sees a short
    // read.
    const int chunk = int(std::min<qint64>(maxSize, INT_MAX));
    for (;;) {
        if (m_ssl) {
            const SslLib *lib = loadSslLib();
            const SslCall call = callSsl(lib, sslOf(m_ssl), 1, [&] { return lib->SSL_read(sslOf(m_ssl), data, chunk); });
            const int sslError = call.error;
            const int savedErrno = call.savedErrno;
            if (call.result > 0)
                return call.result;
            // TLS can need the other direction for its own messages, so a read may have to wait
            // until the socket is writable. Afterwards the same call is repeated.
            if (sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE) {
                if (!waitFor(sslError == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, m_timeoutMs,
                             timeoutText(Step::Read, endpointText(m_host, m_port), m_timeoutMs)))
                    return -1;
                continue;
            }
            // The peer's close-notify ends the data in order. After interrupt() it falls through
            // to setError() instead, which reports the interruption.
            if (sslError == SSL_ERROR_ZERO_RETURN && !m_interrupted.load())
                return 0;
            setError(savedErrno == ECONNRESET ? SocketError::RemoteClosed : SocketError::Network,
                     QStringLiteral("Receiving from %1 failed: %2")
                         .arg(endpointText(m_host, m_port), tlsFailureText(lib, sslError, savedErrno)));
            return -1;
        }
        const ssize_t n = ::recv(m_fd, data, std::size_t(chunk), 0);
        // The end of the stream that interrupt() made is no orderly end of the data.
        if (n == 0 && m_interrupted.load()) {
            setError(SocketError::Interrupted, QString());
            return -1;
        }
        if (n >= 0)
            return n;
        // A signal arrived before any data; nothing was lost and the call is repeated.
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!waitFor(POLLIN, m_timeoutMs, timeoutText(Step::Read, endpointText(m_host, m_port), m_timeoutMs)))
                return -1;
            continue;
        }
        setErrno(errno, QStringLiteral("Receiving from %1 failed").arg(endpointText(m_host, m_port)));
        return -1;
    }
}

// Bytes read ahead by readLine() or bytesAvailableNow() come first, or data would arrive out of
// order. One call never mixes both sources: with 100 bytes buffered and 4096 asked for, it returns
// 100. A maxSize of 0 also returns 0, which looks like the end of the stream.
qint64 TcpSocket::read(char *data, qint64 maxSize)
{
    if (maxSize <= 0)
        return 0;
    const qsizetype buffered = m_buffer.size() - m_bufferPos;
    if (buffered > 0) {
        const qsizetype count = std::min<qsizetype>(buffered, maxSize);
        std::memcpy(data, m_buffer.constData() + m_bufferPos, std::size_t(count));
        m_bufferPos += count;
        if (m_bufferPos == m_buffer.size()) {
            m_buffer.clear();
            m_bufferPos = 0;
        }
        return count;
    }
    return readRaw(data, maxSize);
}

// Looks without waiting: the number of bytes ready to read, 0 when there are none yet, -1 when the
// connection has ended or failed. New bytes are really read and kept in m_buffer for read() and
// readLine().
qsizetype TcpSocket::bytesAvailableNow()
{
    if (m_interrupted.load()) {
        setError(SocketError::Interrupted, QString());
        return -1;
    }
    if (m_lookFailure) {
        setError(m_lookFailure->first, m_lookFailure->second);
        return -1;
    }
    if (m_fd < 0 || m_bufferPos < m_buffer.size())
        return m_buffer.size() - m_bufferPos;
    pollfd p = {m_fd, POLLIN, 0};
    const SslLib *lib = m_ssl ? loadSslLib() : nullptr;
    // OpenSSL may already hold decrypted bytes that have left the kernel's buffer. poll() would
    // not report those, so they are asked for first.
    const bool tlsPending = lib && lib->SSL_pending(sslOf(m_ssl)) > 0;
    if (!tlsPending && ::poll(&p, 1, 0) <= 0)
        return 0;
    // Readable may mean TLS records without data (a session ticket), the end of the stream or a
    // failure (a TLS alert): one read that does not wait tells.
    const int timeout = m_timeoutMs;
    // With a timeout of 0 the read below reports Timeout when there is simply nothing to read.
    // That is no failure of the connection, so the earlier state is put back; a leftover error
    // would also make close() drop the connection instead of ending it in order.
    const SocketError error = m_error;
    const QString errorText = m_errorString;
    m_timeoutMs = 0;
    char chunk[16 * 1024];
    const qint64 n = readRaw(chunk, sizeof chunk);
    m_timeoutMs = timeout;
    if (n == 0)
        setError(SocketError::RemoteClosed, QStringLiteral("Connection closed by %1").arg(endpointText(m_host, m_port)));
    if (n == 0 || (n < 0 && m_error != SocketError::Timeout)) {
        // Kept for every later look: a TLS alert is read once, and its reason is the one to tell.
        m_lookFailure = {m_error, m_errorString};
        return -1;
    }
    if (n < 0) {
        m_error = error;
        m_errorString = errorText;
        return 0;
    }
    // Replacing the buffer loses nothing: this point is reached only when everything in it has
    // been consumed.
    m_buffer = QByteArray(chunk, n);
    m_bufferPos = 0;
    return n;
}

// Returns one line without its LF or CRLF; what follows it stays in m_buffer for the next call.
// maxLength limits the memory a peer can claim by never ending a line. A last line without LF is
// not handed out: the end of the stream is reported as RemoteClosed.
bool TcpSocket::readLine(QByteArray &line, qsizetype maxLength)
{
    line.clear();
    qsizetype searchFrom = m_bufferPos;
    for (;;) {
        const qsizetype end = m_buffer.indexOf('\n', searchFrom);
        // Counts the bytes before the LF, or all buffered ones while none has come. A CR counts
        // too: with maxLength 10, ten characters and CRLF make 11 and are refused.
        const qsizetype pending = (end >= 0 ? end : m_buffer.size()) - m_bufferPos;
        if (pending > maxLength)
            return setError(SocketError::LineTooLong,
                            QStringLiteral("%1 sent a line longer than %2 bytes")
                                .arg(endpointText(m_host, m_port))
                                .arg(maxLength));
        if (end >= 0) {
            qsizetype length = end - m_bufferPos;
            // "220 ok\r\n" gives "220 ok". A CR elsewhere in the line is kept, and an empty line
            // gives an empty result with true.
            if (length > 0 && m_buffer.at(end - 1) == '\r')
                --length;
            line = m_buffer.mid(m_bufferPos, length);
            m_bufferPos = end + 1;
            if (m_bufferPos == m_buffer.size()) {
                m_buffer.clear();
                m_bufferPos = 0;
            }
            return true;
        }
        // Removes the lines already handed out before more is appended, so the buffer does not
        // grow with every line of a long session.
        if (m_bufferPos > 0) {
            m_buffer.remove(0, m_bufferPos);
            m_bufferPos = 0;
        }
        // What is buffered holds no LF, so the next search starts at the new bytes instead of
        // scanning a long line again for each chunk.
        searchFrom = m_buffer.size();
        char chunk[16 * 1024];
        const qint64 n = readRaw(chunk, sizeof chunk);
        if (n < 0)
            return false;
        if (n == 0)
            return setError(SocketError::RemoteClosed,
                            QStringLiteral("Connection closed by %1").arg(endpointText(m_host, m_port)));
        m_buffer.append(chunk, n);
    }
}

// Returns true only after OpenSSL or the kernel has taken every byte, which does not mean that the
// peer has them. After false an unknown part may have been sent, so the call cannot simply be
// repeated on the same connection.
bool TcpSocket::writeAll(const char *data, qint64 size)
{
    if (m_fd < 0 || m_interrupted.load())
        return setError(SocketError::NotConnected, QStringLiteral("Not connected"));
    qint64 done = 0;
    while (done < size) {
        const int chunk = int(std::min<qint64>(size - done, INT_MAX));
        if (m_ssl) {
            const SslLib *lib = loadSslLib();
            const SslCall call =
                callSsl(lib, sslOf(m_ssl), 1, [&] { return lib->SSL_write(sslOf(m_ssl), data + done, chunk); });
            const int sslError = call.error;
            const int savedErrno = call.savedErrno;
            if (call.result > 0) {
                done += call.result;
                continue;
            }
            if (sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE) {
                if (!waitFor(sslError == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, m_timeoutMs,
                             timeoutText(Step::Write, endpointText(m_host, m_port), m_timeoutMs)))
                    return false;
                continue;
            }
            return setError(savedErrno == EPIPE || savedErrno == ECONNRESET ? SocketError::RemoteClosed
                                                                            : SocketError::Network,
                            QStringLiteral("Sending to %1 failed: %2")
                                .arg(endpointText(m_host, m_port), tlsFailureText(lib, sslError, savedErrno)));
        }
        // MSG_NOSIGNAL turns the SIGPIPE of a lost peer into EPIPE for this call, so the plain
        // path does not need SigPipeBlock.
        const ssize_t n = ::send(m_fd, data + done, std::size_t(chunk), MSG_NOSIGNAL);
        if (n >= 0) {
            done += n;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!waitFor(POLLOUT, m_timeoutMs, timeoutText(Step::Write, endpointText(m_host, m_port), m_timeoutMs)))
                return false;
            continue;
        }
        return setErrno(errno, QStringLiteral("Sending to %1 failed").arg(endpointText(m_host, m_port)));
    }
    return true;
}

// Runs the handshake as a client on the connected socket. A failure before or during the handshake
// leaves the descriptor open but without TLS; a refused certificate closes the connection. When
// the context does not require a valid certificate, the call succeeds and m_certificateError keeps
// the finding for the caller. An empty serverName sends no name and sets none to be checked.
bool TcpSocket::startTls(const std::shared_ptr<TlsContext> &context, const QString &serverName,
                         const TlsSession &resume)
{
    const QString endpoint = endpointText(m_host, m_port);
    if (m_fd < 0 || m_interrupted.load())
        return setError(SocketError::NotConnected, QStringLiteral("Not connected"));
    if (m_ssl)
        return setError(SocketError::TlsHandshake, QStringLiteral("The connection to %1 is encrypted already").arg(endpoint));
    // Bytes that arrived in clear before the handshake would later read as if protected
    // (command injection after STARTTLS): the connection is not used.
    if (m_bufferPos < m_buffer.size())
        return setError(SocketError::TlsHandshake,
                        QStringLiteral("%1 sent unexpected data before the TLS handshake").arg(endpoint));
    const SslLib *lib = loadSslLib();
    if (!lib)
        return setError(SocketError::TlsUnavailable, sslLibError());
    if (!context)
        return setError(SocketError::TlsUnavailable, QStringLiteral("No TLS context"));
    lib->ERR_clear_error();
    SSL *ssl = lib->SSL_new(static_cast<SSL_CTX *>(context->handle()));
    // SSL_set_fd() does not give the descriptor to OpenSSL: SSL_free() leaves it open, and abort()
    // closes it.
    if (!ssl || lib->SSL_set_fd(ssl, m_fd) != 1) {
        if (ssl)
            lib->SSL_free(ssl);
        return setError(SocketError::TlsHandshake,
                        QStringLiteral("TLS handshake with %1 failed: %2").arg(endpoint, openSslErrors(lib)));
    }
    m_ssl = ssl;
    // Kept for as long as the SSL object that was made from it; freeTls() lets go of both.
    m_context = context;
    m_certificateError.clear();
    m_peerCertificate = {};
    if (isNumericAddress(serverName)) {
        // No SNI for addresses (RFC 6066); the certificate must name the address instead.
        lib->X509_VERIFY_PARAM_set1_ip_asc(lib->SSL_get0_param(ssl), serverName.toLatin1().constData());
    } else if (!serverName.isEmpty()) {
        // The name goes out in its ASCII form, and the certificate is checked against that same
        // form. Both settings must be in place before SSL_connect().
        QByteArray name = resolverName(serverName);
        lib->SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, name.data());
        lib->SSL_set1_host(ssl, name.constData());
    }
    // Only an offer: the server may ignore it and do a full handshake. sessionReused() tells which
    // it was.
    if (!resume.isNull())
        lib->SSL_set_session(ssl, static_cast<SSL_SESSION *>(resume.handle()));
    for (;;) {
        const SslCall call = callSsl(lib, ssl, 1, [&] { return lib->SSL_connect(ssl); });
        const int sslError = call.error;
        const int savedErrno = call.savedErrno;
        if (call.result == 1)
            break;
        if (sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE) {
            if (!waitFor(sslError == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, m_timeoutMs,
                         timeoutText(Step::Handshake, endpoint, m_timeoutMs))) {
                // A handshake that stopped half way cannot be continued, so the TLS state goes.
                // The error that waitFor() set remains.
                freeTls();
                return false;
            }
            continue;
        }
        // The reason is taken before freeTls(), while OpenSSL's queue still belongs to the failed
        // call.
        const QString reason = tlsFailureText(lib, sslError, savedErrno);
        freeTls();
        return setError(SocketError::TlsHandshake, QStringLiteral("TLS handshake with %1 failed: %2").arg(endpoint, reason));
    }
    capturePeerCertificate();
    // Must be asked before the verify result, because SSL_get_verify_result() also reports
    // X509_V_OK when the peer sent no certificate.
    if (m_peerCertificate.isNull()) {
        m_certificateError = QStringLiteral("the server sent no certificate");
    } else {
        const long result = lib->SSL_get_verify_result(ssl);
        if (result != X509_V_OK)
            m_certificateError = QString::fromLatin1(lib->X509_verify_cert_error_string(result));
    }
    if (!m_certificateError.isEmpty() && context->check() == CertificateCheck::Required) {
        // Built before abort(), and set as the error only after it, when the connection is already
        // closed.
        const QString text = QStringLiteral("The certificate of %1 was not accepted: %2")
                                 .arg(serverName.isEmpty() ? endpoint : serverName, m_certificateError);
        abort();
        return setError(SocketError::TlsCertificate, text);
    }
    return true;
}

// Copies what is worth showing from the peer's certificate into plain Qt values, so nothing of
// OpenSSL has to live on. Without a certificate m_peerCertificate stays as startTls() cleared it.
void TcpSocket::capturePeerCertificate()
{
    const SslLib *lib = loadSslLib();
    // The get1 form returns a reference of its own, released by X509_free() at the end. The names,
    // times and serial number read from it are borrowed and must not be freed.
    X509 *certificate = lib->SSL_get1_peer_certificate(sslOf(m_ssl));
    if (!certificate)
        return;
    auto nameText = [lib](const X509_NAME *name) {
        BIO *bio = lib->BIO_new(lib->BIO_s_mem());
        if (!bio)
            return QString();
        lib->X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253);
        char *data = nullptr;
        // data points into the BIO's own memory, without a closing zero. The text is therefore
        // copied by length, and before BIO_free().
        const long length = lib->BIO_ctrl(bio, BIO_CTRL_INFO, 0, &data);
        const QString text = data && length > 0 ? QString::fromUtf8(data, length) : QString();
        lib->BIO_free(bio);
        return text;
    };
    auto timeOf = [lib](const ASN1_TIME *time) {
        std::tm tm = {};
        if (!time || lib->ASN1_TIME_to_tm(time, &tm) != 1)
            return QDateTime();
        // tm counts years from 1900 and months from 0: tm_year 130 and tm_mon 0 mean January 2030.
        // Certificate times are in UTC.
        return QDateTime(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday), QTime(tm.tm_hour, tm.tm_min, tm.tm_sec),
                         QTimeZone::utc());
    };
    auto digestOf = [lib, certificate](const EVP_MD *md) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!md || lib->X509_digest(certificate, md, digest, &length) != 1)
            return QString();
        return fingerprintText(QByteArray(reinterpret_cast<const char *>(digest), int(length)));
    };
    PeerCertificate &info = m_peerCertificate;
    info.subject = nameText(lib->X509_get_subject_name(certificate));
    info.issuer = nameText(lib->X509_get_issuer_name(certificate));
    info.validFrom = timeOf(lib->X509_get0_notBefore(certificate));
    info.validUntil = timeOf(lib->X509_get0_notAfter(certificate));
    // The stored number starts at 0, so the value 2 stands for an X.509 version 3 certificate.
    info.version = int(lib->X509_get_version(certificate)) + 1;
    if (BIGNUM *serial = lib->ASN1_INTEGER_to_BN(lib->X509_get_serialNumber(certificate), nullptr)) {
        if (char *hex = lib->BN_bn2hex(serial)) {
            info.serialNumber = QString::fromLatin1(hex);
            // OPENSSL_free() is a macro around this function, so the call through the table has to
            // pass the file and line itself.
            lib->CRYPTO_free(hex, __FILE__, __LINE__);
        }
        lib->BN_free(serial);
    }
    info.sha256Fingerprint = digestOf(lib->EVP_sha256());
    info.md5Fingerprint = digestOf(lib->EVP_md5());
    lib->X509_free(certificate);
    // Fields that could not be read may leave entries in the error queue; they must not turn up as
    // the reason of a later failure.
    lib->ERR_clear_error();
}

// Returns the current session for a later startTls(), null without TLS. The get1 call takes a
// reference and the deleter gives it back, so the result may outlive this socket. With TLS 1.3 the
// server sends its tickets after the handshake, so a session fetched before any read may not be
// resumable.
TlsSession TcpSocket::session() const
{
    TlsSession result;
    if (!m_ssl)
        return result;
    const SslLib *lib = loadSslLib();
    if (SSL_SESSION *session = lib->SSL_get1_session(sslOf(m_ssl)))
        result.m_session = std::shared_ptr<void>(session, [lib](void *s) { lib->SSL_SESSION_free(static_cast<SSL_SESSION *>(s)); });
    return result;
}

bool TcpSocket::sessionReused() const
{
    return m_ssl && loadSslLib()->SSL_session_reused(sslOf(m_ssl)) == 1;
}

QString TcpSocket::tlsDescription() const
{
    if (!m_ssl)
        return {};
    const SslLib *lib = loadSslLib();
    const SSL_CIPHER *cipher = lib->SSL_get_current_cipher(sslOf(m_ssl));
    // Gives the protocol and the cipher, such as "TLSv1.3 TLS_AES_256_GCM_SHA384"; the second part
    // is empty when no cipher has been agreed.
    return QStringLiteral("%1 %2").arg(QLatin1String(lib->SSL_get_version(sslOf(m_ssl))),
                                       QLatin1String(cipher ? lib->SSL_CIPHER_get_name(cipher) : ""));
}

// Sends nothing to the peer and leaves the descriptor open. It may be called without TLS.
void TcpSocket::freeTls()
{
    if (m_ssl)
        loadSslLib()->SSL_free(sslOf(m_ssl));
    m_ssl = nullptr;
    m_context.reset();
}

// Ends the connection in order: close-notify under TLS, then the end of the sending side, then
// reading until the peer closes as well. One deadline covers all the steps, and abort() releases
// everything at the end.
void TcpSocket::close()
{
    if (m_fd < 0)
        return;
    // A broken or interrupted connection has nothing left to deliver.
    if (m_error != SocketError::None || m_interrupted.load()) {
        abort();
        return;
    }
    // At most this long for the peer's end: a peer that keeps the connection open costs no more.
    const int waitMs = std::min(m_timeoutMs, 10000);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    if (m_ssl) {
        // close-notify tells the server that the data ended here, not that the link broke
        // (vsftpd discards an upload otherwise).
        const SslLib *lib = loadSslLib();
        for (;;) {
            // Success starts at 0 here, not at 1: SSL_shutdown() returns 0 when the close-notify
            // has been sent but the peer's has not been received. Waiting for that one is left to
            // the loop below.
            const SslCall call = callSsl(lib, sslOf(m_ssl), 0, [&] { return lib->SSL_shutdown(sslOf(m_ssl)); });
            if (call.result >= 0 || call.error != SSL_ERROR_WANT_WRITE)
                break;
            pollfd p = {m_fd, POLLOUT, 0};
            if (::poll(&p, 1, remainingMs(deadline)) <= 0)
                break;
        }
        lib->ERR_clear_error();
    }
    ::shutdown(m_fd, SHUT_WR);
    // Unread data at close() makes the kernel send a reset, which may cost the peer the end of
    // what it received: read and drop until the peer closes too.
    char sink[4096];
    for (;;) {
        pollfd p = {m_fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        // Reads the raw socket even under TLS, since the bytes are thrown away and need no
        // decrypting. A return of 0 is the peer's end and the normal way out.
        const ssize_t n = ::recv(m_fd, sink, sizeof sink, 0);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            break;
    }
    abort();
}

// Releases everything at once and may be called repeatedly. The error and the endpoint are left
// alone, so a message can still be read or built afterwards.
void TcpSocket::abort()
{
    freeTls();
    // The close and the -1 happen under one lock, so interrupt() sees either an open descriptor or
    // none. TLS is freed before that, while its descriptor is still open.
    std::lock_guard lock(m_fdMutex);
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_buffer.clear();
    m_bufferPos = 0;
    m_lookFailure.reset();
}

// Asks the kernel each time; without a connection the text is empty, and the port getter returns
// 0.
QString TcpSocket::localAddress() const
{
    return addressText(socketName(m_fd, Side::Local));
}

quint16 TcpSocket::localPort() const
{
    return portOf(socketName(m_fd, Side::Local));
}

QString TcpSocket::peerAddress() const
{
    return addressText(socketName(m_fd, Side::Peer));
}

quint16 TcpSocket::peerPort() const
{
    return portOf(socketName(m_fd, Side::Peer));
}

TcpListener::~TcpListener()
{
    close();
}

// Listens on a numeric address; names are not looked up. With port 0 the system picks a free port,
// which port() then tells. An earlier listening socket is closed first.
bool TcpListener::listen(const QString &address, quint16 port)
{
    close();
    m_error = SocketError::None;
    m_errorString.clear();
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo *addresses = nullptr;
    const QByteArray service = QByteArray::number(port);
    const int rc = getaddrinfo(address.toLatin1().constData(), service.constData(), &hints, &addresses);
    if (rc != 0) {
        m_error = SocketError::Network;
        m_errorString = QStringLiteral("Cannot listen on %1: %2").arg(address, QString::fromLocal8Bit(gai_strerror(rc)));
        return false;
    }
    const int fd = ::socket(addresses->ai_family, addresses->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            addresses->ai_protocol);
    // EINTR stands for an interruption that came before the socket was set up; it leads through
    // the same cleanup as a failed bind.
    int error = fd < 0 ? errno : m_interrupted.load() ? EINTR : 0;
    if (fd >= 0) {
        const int on = 1;
        // Allows binding to a port on which connections of an earlier listener are still in
        // TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (error != 0 || ::bind(fd, addresses->ai_addr, addresses->ai_addrlen) != 0 || ::listen(fd, 1) != 0) {
            // Saves errno before close() can change it.
            error = error != 0 ? error : errno;
            ::close(fd);
        }
    }
    freeaddrinfo(addresses);
    if (error != 0) {
        m_error = SocketError::Network;
        m_errorString = QStringLiteral("Cannot listen on %1: %2").arg(endpointText(address, port), errnoText(error));
        return false;
    }
    std::lock_guard lock(m_fdMutex);
    m_fd = fd;
    // An interruption may have come since the check above, when interrupt() found no descriptor to
    // shut down. It is made up for here, and accept() then reports it.
    if (m_interrupted.load())
        ::shutdown(m_fd, SHUT_RDWR);
    return true;
}

QString TcpListener::address() const
{
    return addressText(socketName(m_fd, Side::Local));
}

quint16 TcpListener::port() const
{
    return portOf(socketName(m_fd, Side::Local));
}

// Waits for one connection and hands it to socket, which owns it from then on and loses any
// connection it had. The listener stays open, so accept() can be called again.
bool TcpListener::accept(TcpSocket &socket, int timeoutMs)
{
    if (m_fd < 0) {
        m_error = SocketError::NotConnected;
        m_errorString = QStringLiteral("Not listening");
        return false;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        if (m_interrupted.load()) {
            m_error = SocketError::Interrupted;
            m_errorString = QStringLiteral("Waiting for a connection on %1 was stopped").arg(endpointText(address(), port()));
            return false;
        }
        // Accepting comes before waiting, so a connection that is already queued is taken even
        // with a timeout of 0. The flags are repeated because an accepted socket does not inherit
        // O_NONBLOCK from the listener on Linux.
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            socket.adopt(fd);
            return true;
        }
        const int error = errno;
        // ECONNABORTED means that a client left before it was accepted, and the next one may still
        // come. After an interruption the shut-down listener fails too; the loop's first check
        // then gives the proper error.
        if (error == EINTR || error == ECONNABORTED || m_interrupted.load())
            continue;
        if (error != EAGAIN && error != EWOULDBLOCK) {
            m_error = SocketError::Network;
            m_errorString = QStringLiteral("Accepting a connection on %1 failed: %2")
                                .arg(endpointText(address(), port()), errnoText(error));
            return false;
        }
        // The time left is worked out again on each pass, so clients that vanish do not extend the
        // wait.
        pollfd p = {m_fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, remainingMs(deadline));
        if (ready == 0) {
            m_error = SocketError::Timeout;
            m_errorString = QStringLiteral("No connection to %1 within %2 s")
                                .arg(endpointText(address(), port()), secondsText(timeoutMs));
            return false;
        }
    }
}

// Takes the lock for the same reason as TcpSocket::abort(): interrupt() must not touch a number
// that has been closed.
void TcpListener::close()
{
    std::lock_guard lock(m_fdMutex);
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

// May be called from another thread. The shutdown wakes an accept() that is waiting, and the flag
// stays set, so later calls of listen() and accept() fail as well.
void TcpListener::interrupt()
{
    std::lock_guard lock(m_fdMutex);
    m_interrupted.store(true);
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RDWR);
}

} // namespace kv::net
