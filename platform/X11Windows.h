#pragma once
// The top-level windows of the programs on an X display as the window manager lists them for its
// task bar (_NET_CLIENT_LIST of the EWMH), each with the process that shows it, and the polite
// close of one (_NET_CLOSE_WINDOW through the window manager, else WM_DELETE_WINDOW to the window
// itself): the window list of Windows. Wayland has no such list, and an X display without a
// window manager that keeps one has none either.
//
// The process is the X server's answer (X-Resource 1.2, the local client's pid, which the server
// takes from its end of the client's socket), never _NET_WM_PID: any client may write that
// property on its window and name any process of the machine.
#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

struct xcb_connection_t;

namespace kv::sys {

class ProcessHandle;

struct ClientWindow {
    quint32 id = 0;
    QString caption;   // _NET_WM_NAME, else WM_NAME
    // The process connected to the X server that created the window. 0: the server cannot tell
    // (a remote client, a server without X-Resource 1.2), or the window says it belongs to
    // another machine, whose local end (an ssh forwarding) carries other windows too.
    quint32 pid = 0;
};

class X11Windows
{
public:
    // Connects to the display named (empty: $DISPLAY); isOpen() tells whether that worked.
    explicit X11Windows(const QByteArray &display = QByteArray());
    ~X11Windows();
    X11Windows(const X11Windows &) = delete;
    X11Windows &operator=(const X11Windows &) = delete;

    [[nodiscard]] bool isOpen() const { return m_root != 0; }
    // The windows the task bar shows, in the window manager's order: managed windows with a
    // caption that are neither docks, desktops, tool windows nor menus and that do not ask to be
    // left off the task bar. Empty (nullopt) when the window manager keeps no list.
    [[nodiscard]] std::optional<QList<ClientWindow>> taskBarWindows();
    // Asks the window to close as a click on its close button does; false when the request could
    // not be sent (the window is gone, or it takes no close request).
    bool closeWindow(quint32 window);
    // Ends the connection of the client that created the window, as the X server does for a
    // client it drops (KillClient): its windows go, and the program loses its display. No signal
    // reaches any process. False when the request could not be sent.
    bool killClient(quint32 window);
    // Whether the bound process holds a live connection to this X server: one of its sockets is
    // the client end of a connection the server accepted. The pid the server names for a window
    // is the one that connected; that process may have ended and its id gone to another since.
    // False when it cannot be shown (a server over TCP, another account's process).
    [[nodiscard]] bool holdsConnection(const ProcessHandle &process);

private:
    quint32 atom(const char *name);
    QByteArray property(quint32 window, quint32 property, quint32 type = 0, quint8 *format = nullptr);
    QList<quint32> atoms(quint32 window, const char *property);
    bool onTaskBar(quint32 window);
    quint32 clientPid(quint32 window);
    bool sendMessage(quint32 destination, quint32 window, quint32 type, quint32 data0, quint32 data1, quint32 mask);

    xcb_connection_t *m_connection = nullptr;
    quint32 m_root = 0;
    bool m_clientIds = false;  // the server answers client-id queries (X-Resource 1.2)
};

} // namespace kv::sys
