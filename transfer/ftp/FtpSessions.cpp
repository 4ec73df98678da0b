/*
 * Keeps a set of logged-in connections that threads borrow and hand back. One mutex guards the
 * counts, the idle list and the refusal, and it is not held during logins and folder changes, so a
 * slow server holds up only the thread that talks to it. A place is counted in m_made before its
 * connection is made and freed when that fails or the session is dropped, which keeps the total
 * within the maximum. Returned sessions and freed places wake the callers that wait in Take.
 */
#include "transfer/ftp/FtpSessions.h"

#include <algorithm>
#include <chrono>

namespace kv {

TFtpSessions::TFtpSessions(const TExtFtp &Main, int Max, int Attempts)
    : m_prototype(Main.NewSession())
    , m_max(std::max(0, Max))
    , m_attempts(std::max(1, Attempts))
{
}

TFtpSessions::~TFtpSessions()
{
    // The background threads still use the mutex, the counts and the idle list, and may add a
    // session, so they have to end before the list is walked.
    for (std::thread &t : m_connectors)
        t.join();
    for (const std::unique_ptr<TExtFtp> &s : m_idle)
        s->Disconnect();
}

int TFtpSessions::Connected() const
{
    std::lock_guard lock(m_mutex);
    // A place counts from its reservation on, so a session still logging in is included.
    return m_made;
}

int TFtpSessions::Connecting() const
{
    std::lock_guard lock(m_mutex);
    return m_connecting;
}

bool TFtpSessions::Refused() const
{
    std::lock_guard lock(m_mutex);
    return m_refused;
}

QString TFtpSessions::RefusedText() const
{
    std::lock_guard lock(m_mutex);
    return m_refusedText;
}

void TFtpSessions::dropOne()
{
    {
        std::lock_guard lock(m_mutex);
        --m_made;
    }
    m_given.notify_all();
}

bool TFtpSessions::enter(TExtFtp &Session, const QString &Dir)
{
    // An empty Dir leaves the session in whatever folder it is.
    if (Dir.isEmpty() || Session.CurrentDir() == Dir)
        return true;
    return Session.ChangeToDir(Dir);
}

std::unique_ptr<TExtFtp> TFtpSessions::connectNew()
{
    // Called without the lock and with the place already counted in m_made; a failure gives that
    // place back here, so callers must not call dropOne for it.
    std::unique_ptr<TExtFtp> session = m_prototype->NewSession();
    if (session->DoConnect(m_attempts, true))
        return session;
    {
        std::lock_guard lock(m_mutex);
        --m_made;
        // Connects can fail side by side; the text of the first failure is kept.
        if (!m_refused) {
            m_refused = true;
            m_refusedText = session->IndyError();
        }
    }
    m_given.notify_all();
    return nullptr;
}

std::unique_ptr<TExtFtp> TFtpSessions::Take(const QString &Dir, TWait Wait, const std::function<bool()> &KeepWaiting)
{
    for (;;) {
        std::unique_ptr<TExtFtp> session;
        {
            std::unique_lock lock(m_mutex);
            const auto full = [this] { return m_refused || m_made >= m_max; };
            // A count of 0 ends the wait even when nothing can be made, as with a maximum of 0 or
            // after a refusal: no session is out that could come back, and the caller gets null
            // below.
            const auto ready = [&] { return !m_idle.empty() || !full() || m_made == 0; };
            while (Wait == TWait::WhileBusy && !ready()) {
                if (m_given.wait_for(lock, std::chrono::milliseconds(100), ready))
                    break;
                if (!KeepWaiting)
                    continue;
                // The callback runs unlocked, so it may call this object and holds up no other
                // thread. The state can change meanwhile, so the loop tests it again.
                lock.unlock();
                const bool go = KeepWaiting();
                lock.lock();
                if (!go)
                    return nullptr;
            }
            if (!m_idle.empty()) {
                session = std::move(m_idle.back());
                m_idle.pop_back();
            } else if (full()) {
                return nullptr;
            } else {
                // Reserved under the lock, before the slow connect, so two threads cannot both
                // take the last place.
                ++m_made;
            }
        }
        if (!session) {
            session = connectNew();
            if (!session)
                return nullptr;
            if (enter(*session, Dir))
                return session;
            // A folder a fresh connection cannot enter: no session serves it.
            session->Disconnect();
            dropOne();
            return nullptr;
        }
        // An idle session the server dropped meanwhile (its idle time-out) makes way for another.
        if (session->Connected() && enter(*session, Dir))
            return session;
        session->Disconnect();
        dropOne();
    }
}

bool TFtpSessions::ConnectAhead()
{
    std::lock_guard lock(m_mutex);
    if (m_refused || m_made >= m_max)
        return false;
    ++m_made;
    ++m_connecting;
    m_connectors.emplace_back([this] {
        std::unique_ptr<TExtFtp> session = connectNew();
        {
            std::lock_guard lock(m_mutex);
            // After a failed connect m_made is already lowered; only this count is left to settle.
            --m_connecting;
            if (session)
                m_idle.push_back(std::move(session));
        }
        m_given.notify_all();
    });
    return true;
}

std::unique_ptr<TExtFtp> TFtpSessions::TakeIdle(const QString &Dir, bool *Unenterable)
{
    std::vector<std::unique_ptr<TExtFtp>> elsewhere;  // idle, but unable to enter Dir
    std::unique_ptr<TExtFtp> found;
    for (;;) {
        std::unique_ptr<TExtFtp> session;
        {
            std::lock_guard lock(m_mutex);
            if (m_idle.empty())
                break;
            session = std::move(m_idle.back());
            m_idle.pop_back();
        }
        if (!session->Connected()) {
            session->Disconnect();
            dropOne();
            continue;
        }
        if (enter(*session, Dir)) {
            found = std::move(session);
            break;
        }
        // The folder change may have failed because the connection broke; such a session is
        // dropped and does not count towards Unenterable.
        if (!session->Connected()) {
            session->Disconnect();
            dropOne();
            continue;
        }
        // Set aside until the loop ends: put back at once, it would be the next one taken from the
        // back again.
        elsewhere.push_back(std::move(session));
    }
    if (Unenterable)
        *Unenterable = !found && !elsewhere.empty();
    if (!elsewhere.empty()) {
        {
            std::lock_guard lock(m_mutex);
            for (std::unique_ptr<TExtFtp> &s : elsewhere)
                m_idle.push_back(std::move(s));
        }
        m_given.notify_all();
    }
    return found;
}

void TFtpSessions::Give(std::unique_ptr<TExtFtp> Session)
{
    if (!Session)
        return;
    if (!Session->Connected()) {
        // Frees the place, so a waiting Take can connect a replacement.
        dropOne();
        return;
    }
    // Pool threads hook their progress to the connection for one transfer; none is left behind.
    Session->SetOnWork({});
    {
        std::lock_guard lock(m_mutex);
        m_idle.push_back(std::move(Session));
    }
    m_given.notify_one();
}

} // namespace kv
