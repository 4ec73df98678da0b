#include "shell/DisplayChoice.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace kv {

namespace {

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

} // namespace

bool DisplayAvailable()
{
    return isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");
}

std::string RequestedPlatform(int argc, char **argv)
{
    std::string platform;
    bool fromArguments = false;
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
    return DisplayAvailable() && !IsOffscreenPlatform(RequestedPlatform(argc, argv));
}

std::string ExecWindowProgram(char **argv, const char *AProgram)
{
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return AProgram;
    std::string program(self, std::size_t(length));
    program.resize(program.rfind('/') + 1);
    program += AProgram;
    ::execv(program.c_str(), argv);
    return program;
}

void DropPlatformArguments(int &argc, char **argv)
{
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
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
