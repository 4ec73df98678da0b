/*
 * Checks when a display counts as reachable and how the Qt platform is picked from the environment
 * and the command line. Reachability is tested against real sockets: a Listener plays the X server
 * or the Wayland compositor, Env points the display variables at it, and closing the Listener
 * plays the server's end. The platform tests need no server; they pass names, or an argv built by
 * Arguments, straight to the functions. Environment variables belong to the whole process, so each
 * test restores the ones it changed.
 */
#include "shell/DisplayChoice.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace kv;

namespace {

// Arguments as main() receives them, from a list of texts.
struct Arguments {
    // argv points into the strings of texts, so texts must not be changed after construction, and
    // a copy of the object would still point into the original.
    explicit Arguments(std::vector<std::string> AList) : texts(std::move(AList))
    {
        // By reference, because data() of a loop copy would dangle after each step.
        for (std::string &text : texts)
            argv.push_back(text.data());
        // The C standard ends argv with a null pointer that argc does not count, and the code
        // under test may rely on it.
        argv.push_back(nullptr);
    }
    int argc() const { return int(texts.size()); }
    // Takes the count left after arguments were dropped; AArgc must not exceed the original one.
    std::vector<std::string> kept(int AArgc) const { return {argv.begin(), argv.begin() + AArgc}; }

    std::vector<std::string> texts;
    std::vector<char *> argv;
};

// Sets variables for the life of the scope; the old values come back after it.
class Env {
public:
    ~Env()
    {
        // Undone backwards, since a variable may have been set several times: the first record,
        // restored last, holds the value from before the test.
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }
    void set(const std::string &AName, const char *AValue)
    {
        const char *old = std::getenv(AName.c_str());
        // Copies the old value before setenv can invalidate the pointer. nullopt marks a variable
        // that was not set, which differs from an empty one.
        m_saved.emplace_back(AName, old ? std::optional<std::string>(old) : std::nullopt);
        if (AValue)
            ::setenv(AName.c_str(), AValue, 1);
        else
            ::unsetenv(AName.c_str());
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// A listening socket standing in for a display server; closed with the object.
class Listener {
public:
    // A Unix socket; AAbstract: in Linux's abstract name space.
    static Listener onUnix(const std::string &APath, bool AAbstract)
    {
        Listener l(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // An abstract name starts with a zero byte, so the text moves one place to the right in
        // the zeroed field. It has to fit in sun_path, as nothing here cuts it.
        const std::size_t offset = AAbstract ? 1 : 0;
        std::memcpy(a.sun_path + offset, APath.data(), APath.size());
        // The length is part of an abstract name: a counted trailing zero would make it another
        // name. A path socket counts its terminator instead.
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + APath.size() + (AAbstract ? 0 : 1));
        l.listenOn(reinterpret_cast<sockaddr *>(&a), length);
        return l;
    }
    static Listener onTcp(int APort)
    {
        Listener l(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(APort));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        l.listenOn(reinterpret_cast<sockaddr *>(&a), sizeof a);
        return l;
    }
    // Leaves -1 behind, so only the new owner closes the descriptor.
    Listener(Listener &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)), m_ok(other.m_ok) {}
    ~Listener()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool ok() const { return m_ok; }

private:
    explicit Listener(int AFd) : m_fd(AFd) {}
    void listenOn(const sockaddr *AAddress, socklen_t ALength)
    {
        // Nobody calls accept: the kernel completes connections to a listening socket up to the
        // backlog, which is enough for a client that only tests whether it can connect.
        m_ok = m_fd >= 0 && ::bind(m_fd, AAddress, ALength) == 0 && ::listen(m_fd, 4) == 0;
    }
    int m_fd = -1;
    bool m_ok = false;
};

} // namespace

// A display that is named but gone (the X server ended) is no display for Qt's own platforms:
// the start runs without windows. Other platforms need only the name.
TEST(DisplayChoice, ANamedDisplayCountsWhenItsServerAnswers)
{
    Env env;
    QTemporaryDir runtime;
    // A private runtime folder keeps a real compositor of the session out of the test.
    env.set("XDG_RUNTIME_DIR", runtime.path().toUtf8().constData());
    env.set("WAYLAND_DISPLAY", nullptr);
    // A display number nobody uses: no X server answers on it.
    int n = 947;
    std::optional<Listener> x;
    // Passes over numbers that have a socket file and those whose abstract name is already bound,
    // so a running X server is not disturbed.
    for (; n < 999 && !x; ++n) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        if (::access(socket.c_str(), F_OK) == 0)
            continue;
        Listener probe = Listener::onUnix(socket, true);
        if (probe.ok())
            x.emplace(std::move(probe));
    }
    ASSERT_TRUE(x) << "no free display number";
    // The loop adds one more after the number was found: with 947 free it ends at 948, and this
    // goes back to 947.
    --n;
    const std::string local = ":" + std::to_string(n), tcp = "127.0.0.1:" + std::to_string(n);
    env.set("DISPLAY", local.c_str());
    for (const char *platform : {"", "xcb", "xcb;offscreen"})
        EXPECT_TRUE(DisplayReachable(platform)) << "X server listening, " << platform;
    // Closing the socket frees the abstract name at once, with no file left over.
    x.reset();
    for (const char *platform : {"", "xcb", "wayland"})
        EXPECT_FALSE(DisplayReachable(platform)) << "X server gone, " << platform;
    EXPECT_TRUE(DisplayReachable("minimal")) << "a platform that needs no server";

    env.set("DISPLAY", tcp.c_str());
    EXPECT_FALSE(DisplayReachable("xcb")) << "nothing on the TCP port";
    {
        // X displays on TCP use port 6000 plus the display number, here 6947 for 947. The check is
        // skipped when the port is taken.
        const Listener server = Listener::onTcp(6000 + n);
        if (server.ok())
            EXPECT_TRUE(DisplayReachable("xcb")) << "X server on TCP";
    }

    env.set("DISPLAY", nullptr);
    env.set("WAYLAND_DISPLAY", "wayland-kv");
    EXPECT_FALSE(DisplayReachable("")) << "no compositor";
    {
        const Listener compositor = Listener::onUnix(runtime.filePath("wayland-kv").toStdString(), false);
        ASSERT_TRUE(compositor.ok());
        EXPECT_TRUE(DisplayReachable(""));
        EXPECT_TRUE(DisplayReachable("wayland"));
        EXPECT_FALSE(DisplayReachable("xcb")) << "X asked for, only Wayland there";
    }
    // The start's own choice follows.
    env.set("QT_QPA_PLATFORM", nullptr);
    Arguments args({"kelvex", "-force", "task.buj"});
    // The compositor was closed with its block and DISPLAY is unset, so neither kind of display is
    // left.
    EXPECT_FALSE(WindowsWanted(args.argc(), args.argv.data()));
}

TEST(DisplayChoice, OffscreenIsThePlatformQtLoadsFirst)
{
    struct Row {
        const char *platform;
        bool offscreen;
    };
    // Only the first name of the semicolon list counts, without its options after the colon.
    // "offscreenx" guards against a mere prefix match.
    const Row rows[] = {
        {"offscreen", true},  {"offscreen:fontengine=freetype", true}, {"offscreen;xcb", true},
        {"xcb;offscreen", false}, {"xcb", false}, {"minimal", false}, {"", false}, {"offscreenx", false},
    };
    for (const Row &r : rows)
        EXPECT_EQ(IsOffscreenPlatform(r.platform), r.offscreen) << r.platform;
}

TEST(DisplayChoice, PlatformOptionsOfTheCommandLineWinAndAreTakenOut)
{
    struct Row {
        std::vector<std::string> arguments;
        const char *requested; // QT_QPA_PLATFORM is "xcb"
        std::vector<std::string> kept;
    };
    // The last platform option wins, with one dash or two. One without a value is removed but
    // leaves the environment's "xcb" in force.
    const std::vector<Row> rows{
        {{"kelvex", "-force", "task.buj"}, "xcb", {"kelvex", "-force", "task.buj"}},
        {{"kelvex", "-platform", "offscreen", "task.buj"}, "offscreen", {"kelvex", "task.buj"}},
        {{"kelvex", "--platform", "minimal", "-platform", "offscreen"}, "offscreen", {"kelvex"}},
        {{"kelvex", "task.buj", "-platform"}, "xcb", {"kelvex", "task.buj"}},
    };
    const char *saved = std::getenv("QT_QPA_PLATFORM");
    const std::string before = saved ? saved : "";
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    for (const Row &r : rows) {
        Arguments args(r.arguments);
        // Has to come before the removal, which takes away the options it reads.
        EXPECT_EQ(RequestedPlatform(args.argc(), args.argv.data()), r.requested);
        int argc = args.argc();
        DropPlatformArguments(argc, args.argv.data());
        EXPECT_EQ(args.kept(argc), r.kept);
        // The shortened argv must again end with a null pointer, now at the new count.
        EXPECT_EQ(args.argv[argc], nullptr);
    }
    if (saved)
        ::setenv("QT_QPA_PLATFORM", before.c_str(), 1);
    else
        ::unsetenv("QT_QPA_PLATFORM");
}
