/*
 * Finds out whether a start can show windows, and hands over to the window program when asked. The
 * arguments and QT_QPA_PLATFORM give a platform string, its first entry decides which servers
 * matter, and the answer comes from a real connection attempt to an X server or a Wayland
 * compositor. The helpers keep no state. What the functions share is the process environment,
 * which SelectPlatformForDisplay may change, so it has to run before Qt reads QT_QPA_PLATFORM.
 */
#include "shell/DisplayChoice.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kv {

namespace {

// A variable that is set but empty counts as not set. waylandAnswers relies on this when it looks
// at the first character of its argument.
bool isSet(const char *AName)
{
    const char *value = std::getenv(AName);
    return value && *value;
}

// Qt's own spelling of its GUI options: one or two dashes.
bool isPlatformOption(const char *AArgument)
{
    return std::strcmp(AArgument, "-platform") == 0 || std::strcmp(AArgument, "--platform") == 0;
}

// A server that neither accepts nor refuses at once is taken for gone after this long.
constexpr int ConnectTimeoutMs = 1500;

// True when a connection to the socket at AAddress is accepted within the time-out.
bool connects(int ADomain, const sockaddr *AAddress, socklen_t ALength)
{
    // Non-blocking, so that connect returns at once and the poll below bounds the wait.
    const int fd = ::socket(ADomain, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    bool ok = ::connect(fd, AAddress, ALength) == 0;
    if (!ok && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        // A result of 1 from poll says only that the attempt has ended; SO_ERROR then tells
        // whether it succeeded. A time-out gives 0 and counts as no answer.
        ok = ::poll(&p, 1, ConnectTimeoutMs) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
             error == 0;
    }
    ::close(fd);
    return ok;
}

// AAbstract: Linux's abstract name space, where X servers listen besides the file.
bool unixSocketConnects(const std::string &APath, bool AAbstract)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = AAbstract ? 1 : 0;
    // One byte of sun_path is always needed besides the name: the leading zero of an abstract name
    // or the terminating zero of a path. The zeroed structure supplies both.
    if (APath.size() + offset >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path + offset, APath.data(), APath.size());
    // Every byte counted in the length belongs to an abstract name, so no terminator is included
    // there. For the 17 bytes of "/tmp/.X11-unix/X0" both forms give 2 + 17 + 1 = 20 on Linux.
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + APath.size() + (AAbstract ? 0 : 1));
    return connects(AF_UNIX, reinterpret_cast<const sockaddr *>(&address), length);
}

bool tcpConnects(const std::string &AHost, int APort)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(AHost.c_str(), std::to_string(APort).c_str(), &hints, &found) != 0)
        return false;
    bool ok = false;
    // The addresses are tried one after the other, each with its own time-out, so a host with
    // several silent addresses takes a multiple of it.
    for (const addrinfo *a = found; a && !ok; a = a->ai_next)
        ok = connects(a->ai_family, a->ai_addr, a->ai_addrlen);
    ::freeaddrinfo(found);
    return ok;
}

// DISPLAY is "[host]:number[.screen]"; an empty host or "unix" is the local socket.
bool xServerAnswers(const std::string &ADisplay)
{
    // The last colon separates the number, because an IPv6 host contains colons itself, as in
    // "[::1]:0".
    const std::size_t colon = ADisplay.rfind(':');
    if (colon == std::string::npos)
        return false;
    std::string host = ADisplay.substr(0, colon);
    const std::string rest = ADisplay.substr(colon + 1);
    char *end = nullptr;
    // The conversion stops at the dot of a screen number: "1.0" gives display 1.
    const long number = std::strtol(rest.c_str(), &end, 10);
    // 59535 is the highest number whose port still fits: 6000 + 59535 = 65535.
    if (end == rest.c_str() || number < 0 || number > 59535)
        return false;
    if (host.empty() || host == "unix") {
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        return unixSocketConnects(path, true) || unixSocketConnects(path, false);
    }
    // The brackets belong to the DISPLAY notation; getaddrinfo expects the bare address.
    if (host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return tcpConnects(host, 6000 + int(number));
}

// WAYLAND_DISPLAY is a socket name in XDG_RUNTIME_DIR, or an absolute path.
bool waylandAnswers(const std::string &ADisplay)
{
    if (ADisplay.front() == '/')
        return unixSocketConnects(ADisplay, false);
    if (!isSet("XDG_RUNTIME_DIR"))
        return false;
    return unixSocketConnects(std::string(std::getenv("XDG_RUNTIME_DIR")) + '/' + ADisplay, false);
}

} // namespace

bool DisplayReachable(std::string_view APlatform)
{
    // From "xcb:opt;wayland" this leaves "xcb:opt" and the next line "xcb". Without a separator
    // find gives npos and substr keeps the whole text.
    const std::string_view first = APlatform.substr(0, APlatform.find(';'));
    const std::string_view name = first.substr(0, first.find(':'));
    // The test is on the beginning of the name, so that variants such as "wayland-egl" count as
    // Wayland.
    if (!name.empty() && name != "xcb" && name.rfind("wayland", 0) != 0)
        return isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");
    const bool x = name.empty() || name == "xcb";
    // Other names have returned above, so a name that is neither empty nor "xcb" begins with
    // "wayland" here.
    const bool wayland = name.empty() || name != "xcb";
    return (x && isSet("DISPLAY") && xServerAnswers(std::getenv("DISPLAY"))) ||
           (wayland && isSet("WAYLAND_DISPLAY") && waylandAnswers(std::getenv("WAYLAND_DISPLAY")));
}

bool DisplayAvailable()
{
    return DisplayReachable(isSet("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "");
}

std::string RequestedPlatform(int argc, char **argv)
{
    std::string platform;
    bool fromArguments = false;
    // An option at the very end has no value and is ignored. The inner increment steps over the
    // value, so a value is never read as an option itself.
    for (int i = 1; i + 1 < argc; ++i) {
        if (isPlatformOption(argv[i])) {
            platform = argv[++i];
            fromArguments = true;
        }
    }
    if (!fromArguments && isSet("QT_QPA_PLATFORM"))
        platform = std::getenv("QT_QPA_PLATFORM");
    return platform;
}

bool IsOffscreenPlatform(std::string_view APlatform)
{
    const std::string_view first = APlatform.substr(0, APlatform.find(';'));
    return first.substr(0, first.find(':')) == "offscreen";
}

bool WindowsWanted(int argc, char **argv)
{
    const std::string platform = RequestedPlatform(argc, argv);
    return !IsOffscreenPlatform(platform) && DisplayReachable(platform);
}

std::string ExecWindowProgram(char **argv, const char *AProgram)
{
    char self[PATH_MAX];
    // readlink writes no terminating zero; the string below is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return AProgram;
    std::string program(self, std::size_t(length));
    // Cuts after the last slash and keeps it: "/opt/app/kelvex" becomes "/opt/app/".
    program.resize(program.rfind('/') + 1);
    program += AProgram;
    ::execv(program.c_str(), argv);
    return program;
}

void DropPlatformArguments(int &argc, char **argv)
{
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        // For an option without a value the extra step goes past the end, which just ends the
        // loop.
        if (isPlatformOption(argv[i]))
            ++i; // its value goes with it
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
}

void SelectPlatformForDisplay()
{
    if (!isSet("QT_QPA_PLATFORM") && !DisplayAvailable())
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

} // namespace kv
