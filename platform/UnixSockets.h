#pragma once
// Who is connected to a unix-domain server socket, as the kernel tells it (sock_diag netlink,
// what `ss -x` reads): the proof that a process holds a live connection to a local server such
// as the X server, where the server's own word (the pid it took when the client connected) may
// name a process that has since ended and whose id was reused.
#include <QByteArray>
#include <QList>
#include <QSet>

#include <optional>

namespace kv::sys {

// The inodes of the client ends of the connections accepted on the server sockets named (a path,
// or "\0name" for an abstract one); nullopt when the kernel does not tell.
[[nodiscard]] std::optional<QSet<quint64>> connectedClients(const QList<QByteArray> &serverNames);
// The inodes of the sockets the process holds open; empty when its descriptors cannot be read
// (it ended, or it is another account's).
[[nodiscard]] QSet<quint64> processSockets(quint32 pid);
// The server socket a connected unix-domain socket leads to, both ways it may be named (the
// abstract name and the path of the same server); empty for another kind of socket.
[[nodiscard]] QList<QByteArray> peerNames(int socket);

} // namespace kv::sys
