/*
 * Works out which process is at the client end of a unix-domain connection by comparing socket
 * inode numbers. connectedClients asks the kernel over netlink for the peer inodes of the sockets
 * that bear a given server name, and processSockets reads the inodes behind a process's
 * descriptors from /proc; an inode found in both sets shows that the process holds such a
 * connection. peerNames supplies the server names from a descriptor that is already connected.
 * Nothing is kept between calls, so each answer is a snapshot.
 */
#include "platform/UnixSockets.h"

#include <QDir>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace kv::sys {
namespace {

// A name as the kernel reports it; a path may come with its terminating zero, which is no part
// of the name (an abstract name starts with one and keeps it).
QByteArray normalName(const char *data, size_t size)
{
    QByteArray name(data, qsizetype(size));
    // Stops at one byte, so a name that is a lone zero survives; "/tmp/s" with its terminator goes
    // from 7 bytes to 6.
    while (name.size() > 1 && name.endsWith('\0'))
        name.chop(1);
    return name;
}

// Owns the netlink descriptor and closes it whichever way connectedClients returns; fd() is
// negative when the socket could not be made.
class Netlink
{
public:
    Netlink() : m_fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
    ~Netlink()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Netlink(const Netlink &) = delete;
    Netlink &operator=(const Netlink &) = delete;
    [[nodiscard]] int fd() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

std::optional<QSet<quint64>> connectedClients(const QList<QByteArray> &serverNames)
{
    const Netlink link;
    if (link.fd() < 0)
        return std::nullopt;
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } message{};
    message.header.nlmsg_len = sizeof(message);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = AF_UNIX;
    // All state bits are set, so the kernel leaves out no socket for its state; the name check
    // below does the choosing.
    message.request.udiag_states = ~0U;
    message.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_PEER;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(link.fd(), &message, sizeof(message), 0, reinterpret_cast<sockaddr *>(&kernel), sizeof(kernel)) < 0)
        return std::nullopt;
    QSet<quint64> clients;
    alignas(nlmsghdr) char buffer[32768];
    for (;;) {
        // A dump may span several datagrams with several messages in each, and only NLMSG_DONE
        // ends it with a result. A failed or empty read gives nullopt rather than a partial set.
        const ssize_t got = ::recv(link.fd(), buffer, sizeof(buffer), 0);
        if (got <= 0)
            return std::nullopt;
        int left = int(got);
        for (auto *header = reinterpret_cast<nlmsghdr *>(buffer); NLMSG_OK(header, left); header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_type == NLMSG_DONE)
                return clients;
            if (header->nlmsg_type == NLMSG_ERROR)
                return std::nullopt;
            const auto *socket = static_cast<const unix_diag_msg *>(NLMSG_DATA(header));
            // The attributes fill what remains of the message after its header and the fixed
            // unix_diag_msg.
            int attributesLeft = int(header->nlmsg_len - NLMSG_LENGTH(sizeof(*socket)));
            QByteArray name;
            std::optional<quint32> peer;
            for (auto *attribute = reinterpret_cast<rtattr *>(const_cast<unix_diag_msg *>(socket) + 1);
                 RTA_OK(attribute, attributesLeft); attribute = RTA_NEXT(attribute, attributesLeft)) {
                if (attribute->rta_type == UNIX_DIAG_NAME)
                    name = normalName(static_cast<const char *>(RTA_DATA(attribute)), RTA_PAYLOAD(attribute));
                else if (attribute->rta_type == UNIX_DIAG_PEER && RTA_PAYLOAD(attribute) >= sizeof(quint32))
                    peer = *static_cast<const quint32 *>(RTA_DATA(attribute));
            }
            // An accepted connection carries the name of the socket it was accepted on.
            if (peer && *peer != 0 && serverNames.contains(name))
                clients.insert(*peer);
        }
    }
}

QSet<quint64> processSockets(quint32 pid)
{
    QSet<quint64> sockets;
    const QByteArray folder = "/proc/" + QByteArray::number(pid) + "/fd/";
    // The entries are links to texts such as socket:[12345], which are no real paths; QDir lists
    // such dangling links only with the System filter.
    const QStringList descriptors = QDir(QString::fromLatin1(folder)).entryList(QDir::System | QDir::NoDotAndDotDot);
    for (const QString &descriptor : descriptors) {
        char target[64];
        const ssize_t size = ::readlink((folder + descriptor.toLatin1()).constData(), target, sizeof(target));
        // readlink adds no terminator and cuts silently, so a result that fills the buffer may be
        // incomplete and is skipped.
        if (size <= 0 || size >= ssize_t(sizeof(target)))
            continue;
        const QByteArray link(target, qsizetype(size));
        if (!link.startsWith("socket:[") || !link.endsWith(']'))
            continue;
        bool ok = false;
        // Drops the 8 characters of the prefix and the closing bracket: socket:[12345] has 14
        // characters, so mid(8, 5) gives 12345.
        const quint64 inode = link.mid(8, link.size() - 9).toULongLong(&ok);
        if (ok)
            sockets.insert(inode);
    }
    return sockets;
}

QList<QByteArray> peerNames(int socket)
{
    sockaddr_un address{};
    socklen_t length = sizeof(address);
    // For an unnamed peer the kernel returns the address family alone, with no byte of sun_path.
    if (::getpeername(socket, reinterpret_cast<sockaddr *>(&address), &length) != 0 || address.sun_family != AF_UNIX
        || length <= offsetof(sockaddr_un, sun_path))
        return {};
    const QByteArray name = normalName(address.sun_path, length - offsetof(sockaddr_un, sun_path));
    if (name.isEmpty())
        return {};
    // A local X server listens on "@/tmp/.X11-unix/X0" and "/tmp/.X11-unix/X0" alike.
    const QByteArray other = name.startsWith('\0') ? name.mid(1) : '\0' + name;
    return {name, other};
}

} // namespace kv::sys
