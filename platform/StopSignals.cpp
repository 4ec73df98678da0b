/*
 * Turns the first stop signal into a number the program polls, and puts the earlier handlers back
 * when the scope ends.
 */
#include "platform/StopSignals.h"

#include <atomic>
#include <cstring>

namespace kv::sys {

namespace {

std::atomic<int> s_received{0};

void onStopSignal(int signal)
{
    int none = 0;
    // The exchange succeeds only from 0, so SIGINT followed by SIGTERM leaves SIGINT.
    s_received.compare_exchange_strong(none, signal);
}

} // namespace

StopSignalScope::StopSignalScope()
{
    // Cleared before the handlers go in, so a signal that arrives during the loop is kept.
    s_received.store(0);
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(StopSignalNumbers); ++i)
        ::sigaction(StopSignalNumbers[i], &action, &m_previous[i]);
}

StopSignalScope::~StopSignalScope()
{
    for (size_t i = 0; i < std::size(StopSignalNumbers); ++i)
        ::sigaction(StopSignalNumbers[i], &m_previous[i], nullptr);
}

int StopSignalScope::Received()
{
    return s_received.load();
}

QString SignalName(int signal)
{
    const char *abbrev = sigabbrev_np(signal);
    return abbrev ? QStringLiteral("SIG") + QLatin1String(abbrev) : QStringLiteral("signal %1").arg(signal);
}

} // namespace kv::sys
