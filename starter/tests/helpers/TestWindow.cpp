// A window of another program for the tests that end programs before a run: "close" closes when
// asked, "keep" ignores the request, "stubborn" ignores the request and SIGTERM too. Each close
// request is written to standard output as a line "close requested". "orphan" shows a window whose
// connection outlives the process that made it: that process hands the connection to a child,
// writes the child's pid and ends, so the X server names an ended process as the window's; the
// child ignores close requests.
#include <QApplication>
#include <QCloseEvent>
#include <QWidget>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

class Window : public QWidget
{
public:
    explicit Window(bool AClose) : m_close(AClose) {}

protected:
    void closeEvent(QCloseEvent *AEvent) override
    {
        std::fputs("close requested\n", stdout);
        std::fflush(stdout);
        if (m_close)
            AEvent->accept();
        else
            AEvent->ignore();
    }

private:
    bool m_close;
};

// Plain xcb: nothing but the connection may live on in the child of a fork.
int orphanWindow(const char *ACaption)
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection))
        return 2;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t window = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        std::uint32_t(std::strlen(ACaption)), ACaption);
    // It takes close requests and ignores them, as "keep" does: the window manager then leaves it.
    const auto internAtom = [connection](const char *AName) {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(AName)), AName), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    };
    const xcb_atom_t deleteWindow = internAtom("WM_DELETE_WINDOW");
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, internAtom("WM_PROTOCOLS"), XCB_ATOM_ATOM, 32, 1,
                        &deleteWindow);
    xcb_map_window(connection, window);
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    const pid_t child = ::fork();
    if (child < 0)
        return 3;
    if (child > 0) {
        std::printf("%d\n", int(child));
        std::fflush(stdout);
        ::_exit(0);
    }
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    // Until the X server drops the connection.
    while (xcb_generic_event_t *event = xcb_wait_for_event(connection))
        std::free(event);
    ::_exit(0);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "orphan") == 0)
        return orphanWindow(argc > 2 ? argv[2] : "orphan");
    QApplication app(argc, argv);
    const char *mode = argc > 1 ? argv[1] : "close";
    if (std::strcmp(mode, "stubborn") == 0)
        std::signal(SIGTERM, SIG_IGN);
    Window window(std::strcmp(mode, "close") == 0);
    window.setWindowTitle(QString::fromLocal8Bit(argc > 2 ? argv[2] : mode));
    window.resize(200, 100);
    window.show();
    return QApplication::exec();
}
