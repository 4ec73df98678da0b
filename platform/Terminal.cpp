/*
 * Queries the terminal behind a stream and reads a line from standard input, hiding the typing on
 * request.
 */
#include "platform/Terminal.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace kv::sys {

bool isTerminal(std::FILE *AStream)
{
    return AStream && isatty(fileno(AStream)) == 1;
}

int terminalColumns(std::FILE *AStream)
{
    winsize size{};
    if (AStream && ioctl(fileno(AStream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

bool readTerminalLine(QString &ALine, bool AEcho)
{
    termios saved{};
    // tcgetattr() fails when standard input is a pipe or a file; the line is then read without
    // touching any terminal settings.
    const bool restore = !AEcho && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (restore) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    // A lone newline counts as a line, and so does text cut off by end of input.
    bool got = false;
    for (int c; (c = std::fgetc(stdin)) != EOF;) {
        got = true;
        if (c == '\n')
            break;
        line.push_back(char(c));
    }
    if (restore) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The Enter key was not echoed either, so the cursor is moved on here.
        std::fputc('\n', stderr);
    }
    ALine = QString::fromLocal8Bit(line.data(), qsizetype(line.size()));
    return got;
}

} // namespace kv::sys
