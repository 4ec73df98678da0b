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
        // Connections log in on threads of their own; meanwhile the files go over those there
        // are, or over the run's own connection when none is free.
        if (m_sessions->ConnectAhead() || m_sessions->Connecting() > 0) {
            if (Pending() == 0)
                return nullptr;
            FinishOldest();
            continue;
        }
        // The server grants no more than those on their way: the run goes on with them.
        if (m_sessions->Refused())
            m_limit = std::min(m_limit - 1, Pending());
        else if (Pending() == 0)
            return nullptr; // every session broke: the run's own connection goes on
        else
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
