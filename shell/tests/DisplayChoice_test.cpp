#include "shell/DisplayChoice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace kv;

namespace {

// Arguments as main() receives them, from a list of texts.
struct Arguments {
    explicit Arguments(std::vector<std::string> AList) : texts(std::move(AList))
    {
        for (std::string &text : texts)
            argv.push_back(text.data());
        argv.push_back(nullptr);
    }
    int argc() const { return int(texts.size()); }
    std::vector<std::string> kept(int AArgc) const { return {argv.begin(), argv.begin() + AArgc}; }

    std::vector<std::string> texts;
    std::vector<char *> argv;
};

} // namespace

TEST(DisplayChoice, OffscreenIsThePlatformQtLoadsFirst)
{
    struct Row {
        const char *platform;
        bool offscreen;
    };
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
        EXPECT_EQ(RequestedPlatform(args.argc(), args.argv.data()), r.requested);
        int argc = args.argc();
        DropPlatformArguments(argc, args.argv.data());
        EXPECT_EQ(args.kept(argc), r.kept);
        EXPECT_EQ(args.argv[argc], nullptr);
    }
    if (saved)
        ::setenv("QT_QPA_PLATFORM", before.c_str(), 1);
    else
        ::unsetenv("QT_QPA_PLATFORM");
}
