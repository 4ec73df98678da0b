/*
 * Lists the task bar windows of an X display over xcb, finds the process behind each, and closes
 * windows or drops their clients. The constructor connects, picks the root window and checks for
 * X-Resource 1.2; a root of 0 marks the display as not open, and the public methods test that
 * before they send anything. Lists and captions are read through property, with names turned into
 * atoms by atom, and each such call waits for the server's answer. holdsConnection joins this
 * connection's server name with the socket inodes from UnixSockets to check a pid against a live
 * connection.
 */
#include "platform/X11Windows.h"

#include "platform/ProcessHandle.h"
#include "platform/UnixSockets.h"

#include <QSysInfo>

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace kv::sys {
namespace {

// xcb allocates replies and errors with malloc and leaves them to the caller, so they need free
// and not delete.
struct FreeReply {
    void operator()(void *p) const { std::free(p); }
};
template <class T> using Reply = std::unique_ptr<T, FreeReply>;

// Window types the task bar leaves off (Windows: tool windows and the like).
constexpr const char *HiddenTypes[] = {
    "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_DOCK",          "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_MENU",    "_NET_WM_WINDOW_TYPE_UTILITY",       "_NET_WM_WINDOW_TYPE_SPLASH",
    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_TOOLTIP",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION",
};

// Splits raw property bytes into 32-bit values; the division drops an incomplete tail, so 10 bytes
// give 2 values. memcpy is used because the byte array promises no alignment for quint32. Empty
// input, as from a missing property, gives an empty list.
QList<quint32> cardinals(const QByteArray &data)
{
    QList<quint32> values(data.size() / qsizetype(sizeof(quint32)));
    std::memcpy(values.data(), data.constData(), size_t(values.size()) * sizeof(quint32));
    return values;
}

} // namespace

X11Windows::X11Windows(const QByteArray &display)
{
    int screen = 0;
    m_connection = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screen);
    // xcb_connect returns an object even on failure. m_root stays 0, so isOpen() is false, and the
    // destructor still frees the object.
    if (xcb_connection_has_error(m_connection))
        return;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    // The display name carries the screen number: ":0.1" sets screen to 1 and the loop takes one
    // step. If the server has fewer screens, rem runs out and m_root stays 0.
    for (int i = 0; i < screen && it.rem > 0; ++i)
        xcb_screen_next(&it);
    if (it.rem > 0)
        m_root = it.data->root;
    // Client ids came with X-Resource 1.2.
    const xcb_query_extension_reply_t *res = xcb_get_extension_data(m_connection, &xcb_res_id);
    // This reply belongs to the connection's cache and must not be freed, hence no Reply around
    // it. Without the extension the display is still usable, but clientPid returns 0.
    if (!res || !res->present)
        return;
    const Reply<xcb_res_query_version_reply_t> version(
        xcb_res_query_version_reply(m_connection, xcb_res_query_version(m_connection, 1, 2), nullptr));
    m_clientIds = version && (version->server_major > 1 || (version->server_major == 1 && version->server_minor >= 2));
}

X11Windows::~X11Windows()
{
    // A failed connection is an object too and is freed the same way.
    if (m_connection)
        xcb_disconnect(m_connection);
}

// The 0 for only_if_exists makes the server create an unknown name, so XCB_ATOM_NONE comes back
// only when the request fails. Each call is a round trip.
quint32 X11Windows::atom(const char *name)
{
    const Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, quint16(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : quint32(XCB_ATOM_NONE);
}

// Returns the raw bytes, empty when the window or the property is missing; format is then left
// untouched. If the property has another type than asked for, the server reports its real format
// but sends no bytes. The length argument counts 4-byte units: 1 << 20 of them make 4 MiB.
QByteArray X11Windows::property(quint32 window, quint32 property, quint32 type, quint8 *format)
{
    // Up to 4 MiB: far beyond any list or caption.
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, property, type, 0, 1u << 20), nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE)
        return QByteArray();
    if (format)
        *format = reply->format;
    return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
}

QList<quint32> X11Windows::atoms(quint32 window, const char *name)
{
    return cardinals(property(window, atom(name), XCB_ATOM_ATOM));
}

bool X11Windows::onTaskBar(quint32 window)
{
    if (atoms(window, "_NET_WM_STATE").contains(atom("_NET_WM_STATE_SKIP_TASKBAR")))
        return false;
    // A window may name several types, and one hidden type is enough to leave it off. A window
    // that names none passes.
    const QList<quint32> types = atoms(window, "_NET_WM_WINDOW_TYPE");
    for (const char *hidden : HiddenTypes) {
        if (types.contains(atom(hidden)))
            return false;
    }
    return true;
}

quint32 X11Windows::clientPid(quint32 window)
{
    if (!m_clientIds)
        return 0;
    // The client that owns the window's id: its process as the server saw it connect.
    const xcb_res_client_id_spec_t wanted{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    // On failure xcb allocates an error that the caller owns; freeError releases it on both the
    // early and the later returns.
    xcb_generic_error_t *error = nullptr;
    const Reply<xcb_res_query_client_ids_reply_t> reply(
        xcb_res_query_client_ids_reply(m_connection, xcb_res_query_client_ids(m_connection, 1, &wanted), &error));
    const Reply<xcb_generic_error_t> freeError(error);
    if (!reply)
        return 0;
    for (xcb_res_client_id_value_iterator_t it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem > 0;
         xcb_res_client_id_value_next(&it)) {
        // The answer is a list of values of varying length, so the kind and the size of exactly
        // one 32-bit word are checked before the pid is read.
        const auto &[client, length] = *it.data;
        (void)length;
        if ((client.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) != 0
            && xcb_res_client_id_value_value_length(it.data) == 1)
            return *xcb_res_client_id_value_value(it.data);
    }
    return 0;
}

std::optional<QList<ClientWindow>> X11Windows::taskBarWindows()
{
    if (!isOpen())
        return std::nullopt;
    // Stays 0 when the window manager has set no list, which tells a missing list (nullopt) from
    // one that is present but empty.
    quint8 format = 0;
    const QByteArray list = property(m_root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, &format);
    if (format != 32)
        return std::nullopt;
    const quint32 utf8 = atom("UTF8_STRING");
    const QString host = QSysInfo::machineHostName();
    QList<ClientWindow> windows;
    for (const quint32 id : cardinals(list)) {
        ClientWindow w;
        w.id = id;
        // A window destroyed since the list was read yields no caption in either form and so drops
        // out below.
        w.caption = QString::fromUtf8(property(id, atom("_NET_WM_NAME"), utf8));
        if (w.caption.isEmpty())
            w.caption = QString::fromLatin1(property(id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING));
        // The caption is tested first because it is already here, while onTaskBar costs more round
        // trips.
        if (w.caption.isEmpty() || !onTaskBar(id))
            continue;
        // A window of another machine reaches this server through a local forwarder (ssh) that
        // carries that machine's other windows too.
        const QString machine = QString::fromLatin1(property(id, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING));
        // A window that names no machine counts as local. The names must match exactly; otherwise
        // pid stays 0 and the window is still listed.
        if (machine.isEmpty() || machine == host)
            w.pid = clientPid(id);
        windows.append(w);
    }
    return windows;
}

// Sends a client message about window to destination and waits for the server's verdict. True
// means that the server accepted the request, not that anyone acted on it. The data words not set
// here stay zero.
bool X11Windows::sendMessage(quint32 destination, quint32 window, quint32 type, quint32 data0, quint32 data1,
                             quint32 mask)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    event.data.data32[0] = data0;
    event.data.data32[1] = data1;
    const xcb_void_cookie_t cookie = xcb_send_event_checked(m_connection, 0, destination, mask,
                                                            reinterpret_cast<const char *>(&event));
    const Reply<xcb_generic_error_t> error(xcb_request_check(m_connection, cookie));
    return !error;
}

bool X11Windows::closeWindow(quint32 window)
{
    if (!isOpen())
        return false;
    // Through the window manager, which knows how this window wants to be closed; source 2: a
    // pager or task bar, as a click there would.
    const quint32 netClose = atom("_NET_CLOSE_WINDOW");
    // A window manager that supports the message takes it at the root window, with the time first
    // and the source second.
    if (cardinals(property(m_root, atom("_NET_SUPPORTED"), XCB_ATOM_ATOM)).contains(netClose))
        return sendMessage(m_root, window, netClose, XCB_CURRENT_TIME, 2,
                           XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT);
    const quint32 protocols = atom("WM_PROTOCOLS");
    const quint32 deleteWindow = atom("WM_DELETE_WINDOW");
    // Without this protocol the window has no polite way to be closed; it is left alone, with no
    // fall back to killClient.
    if (!atoms(window, "WM_PROTOCOLS").contains(deleteWindow))
        return false;
    // With an empty event mask the server delivers the message to the client that created the
    // window. Here the protocol atom comes first and the time second.
    return sendMessage(window, window, protocols, deleteWindow, XCB_CURRENT_TIME, XCB_EVENT_MASK_NO_EVENT);
}

bool X11Windows::killClient(quint32 window)
{
    if (!isOpen())
        return false;
    // The window id only picks out the client: the server drops that client with all its windows,
    // not just this one.
    const Reply<xcb_generic_error_t> error(xcb_request_check(m_connection, xcb_kill_client_checked(m_connection, window)));
    return !error;
}

bool X11Windows::holdsConnection(const ProcessHandle &process)
{
    if (!isOpen() || !process.isValid())
        return false;
    // The server is named by the far end of this object's own socket, so only connections to the
    // same server count. Over TCP there is no such name, and the answer is false.
    const QList<QByteArray> server = peerNames(xcb_get_file_descriptor(m_connection));
    if (server.isEmpty())
        return false;
    // The order matters: the descriptors are read by pid first and running() is asked last, so a
    // process that ended in between cannot pass with the sockets of a successor.
    const QSet<quint64> held = processSockets(process.pid());
    const std::optional<QSet<quint64>> clients = connectedClients(server);
    // Read while the bound process ran: the descriptors were its own, not a later process's.
    return clients && held.intersects(*clients) && process.running();
}

} // namespace kv::sys
