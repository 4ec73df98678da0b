#include "restore/common/FtpLanes.h"

#include "platform/OsInfo.h"

#include <algorithm>

namespace kv {

int FtpLaneCount(int Setting)
{
    return Setting > 0 ? Setting : std::clamp(sys::usableProcessors() / 2, 1, DefaultFtpLanes);
}

TFtpLanes::TFtpLanes(const TExtFtp &Main, int Workers)
{
    if (Workers <= 1)
        return;
    m_sessions = std::make_unique<TFtpSessions>(Main, Workers);
    m_limit = size_t(Workers);
}

TFtpLanes::~TFtpLanes() = default;

std::unique_ptr<TExtFtp> TFtpLanes::Take(const QString &Dir, const std::function<size_t()> &Pending,
                                         const std::function<void()> &FinishOldest)
{
    while (m_sessions && m_limit > 0) {
        while (Pending() >= m_limit)
            FinishOldest();
        bool unenterable = false;
        if (std::unique_ptr<TExtFtp> session = m_sessions->TakeIdle(Dir, &unenterable))
            return session;
        // A folder the pool's connections cannot enter is the run's own connection's.
        if (unenterable)
            return nullptr;
        // The first file goes over the run's own connection: a run of one file makes no other.
        if (!m_ownServed) {
            m_ownServed = true;
            return nullptr;
        }
        // Connections log in on threads of their own: no file waits for a login.
        const bool coming = m_sessions->ConnectAhead() || m_sessions->Connecting() > 0;
        // The server grants no more than those on their way: the run goes on with them.
        if (!coming && m_sessions->Refused()) {
            m_limit = std::min(m_limit - 1, Pending());
            continue;
        }
        // Every connection is busy or still logging in: the file goes over the run's own, or
        // after the oldest on its way, whose connection then comes back.
        if (Pending() == 0)
            return nullptr;
        FinishOldest();
    }
    return nullptr;
}

void TFtpLanes::Give(std::unique_ptr<TExtFtp> Session)
{
    if (m_sessions)
        m_sessions->Give(std::move(Session));
}

} // namespace kv
