/*
 * Sets the disposition of SIGPIPE for the whole process, threads included.
 */
#include "platform/ConsoleSignals.h"

#include <csignal>

namespace kv::sys {

void KeepRunningWithoutConsole()
{
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace kv::sys
