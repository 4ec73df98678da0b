#include "restore/common/FtpLanes.h"

namespace kv {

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
        if (std::unique_ptr<TExtFtp> session = m_sessions->Take(Dir))
            return session;
        // A folder that a fresh connection cannot enter is the run's own connection's.
        if (!m_sessions->Refused())
            return nullptr;
        // The server grants no more than those on their way: the run goes on with them.
        m_limit = std::min(m_limit - 1, Pending());
    }
    return nullptr;
}

void TFtpLanes::Give(std::unique_ptr<TExtFtp> Session)
{
    if (m_sessions)
        m_sessions->Give(std::move(Session));
}

} // namespace kv
