#pragma once
// The stop requests of a program that runs unattended: SIGTERM (a service stop, kill), SIGINT
// (Ctrl+C) and SIGHUP (the terminal or ssh session closed). Linux ends a process on each by
// default; a program that must end its work in order notes the first one instead and looks at
// it where it can stop.
#include <QString>

#include <csignal>
#include <iterator>

namespace kv::sys {

inline constexpr int StopSignalNumbers[] = {SIGTERM, SIGINT, SIGHUP};

// While it lives, the stop signals are noted rather than ending the process; the handlers
// before it come back with its end. One scope at a time.
class StopSignalScope
{
public:
    StopSignalScope();
    ~StopSignalScope();
    StopSignalScope(const StopSignalScope &) = delete;
    StopSignalScope &operator=(const StopSignalScope &) = delete;

    // The first stop signal since the scope began, 0 for none.
    [[nodiscard]] static int Received();

private:
    struct sigaction m_previous[std::size(StopSignalNumbers)] {};
};

// "SIGTERM", or "signal N" for a number without a name.
[[nodiscard]] QString SignalName(int signal);

} // namespace kv::sys
