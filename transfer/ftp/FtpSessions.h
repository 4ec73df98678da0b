#pragma once
// TFtpSessions: extra connections to the server of a run's main connection, for transfers that
// run beside each other on a pool's threads, each on a connection of its own.
//
//   TFtpSessions sessions(mainFtp, 3, 3);
//   std::unique_ptr<TExtFtp> s = sessions.Take(dir);   // any thread
//   if (s) { ... s->Flush(...) ...; sessions.Give(std::move(s)); }
//   else   { ... on the main connection, as without sessions ... }
//
// Sessions are made from the main connection (TExtFtp::NewSession: its settings, held to the
// certificate it accepted, never asking the user, no communication log), connected when first
// needed and reused afterwards. At most Max exist at once. A server that refuses a further
// connection (421 too many connections from one address, a failed login, a certificate that is
// not the accepted one) ends the making of new ones for the set's life: the sessions it has go
// on, and a run goes on with fewer connections, at least the main one. A session that broke is
// dropped when it is given back or found broken when taken; another may be made in its place.
//
// A login can take a tenth of a second (servers hash the password on every one): a caller that
// has other work to do makes sessions in the background (ConnectAhead) and takes only idle ones
// (TakeIdle) meanwhile.
//
// Thread-safe; the main connection is read only by the constructor.
#include "transfer/ftp/ExtFtp.h"

#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kv {

class TFtpSessions
{
public:
    // Sessions like Main, at most Max (besides Main); each connect makes up to Attempts attempts.
    TFtpSessions(const TExtFtp &Main, int Max, int Attempts = 3);
    // Disconnects the sessions given back; sessions still taken are their holders'.
    ~TFtpSessions();
    TFtpSessions(const TFtpSessions &) = delete;
    TFtpSessions &operator=(const TFtpSessions &) = delete;

    enum class TWait {
        No,         // null at once when none is idle and no further one may be made
        WhileBusy,  // then wait until one is given back (null only when the set has none left)
    };
    // A connected session whose current folder is the absolute server folder Dir: an idle one,
    // else a new one. Null when none is idle and no further one may be made (Max reached, or the
    // server refused one: RefusedText says why; see Wait), or Dir cannot be entered. While it
    // waits, KeepWaiting (when set) is asked every 100 ms: false ends the wait with null.
    [[nodiscard]] std::unique_ptr<TExtFtp> Take(const QString &Dir, TWait Wait = TWait::No,
                                                const std::function<bool()> &KeepWaiting = {});
    // Returns a session taken before for reuse; a broken one (or null) is dropped.
    void Give(std::unique_ptr<TExtFtp> Session);

    // Starts making one more session on a thread of its own, which joins the idle ones once
    // logged in. False when no further one may be made (Max reached or the server refused one).
    bool ConnectAhead();
    // An idle session whose current folder is Dir, or null at once: none is idle, or none that is
    // can enter Dir (Unenterable then true; those sessions stay idle).
    [[nodiscard]] std::unique_ptr<TExtFtp> TakeIdle(const QString &Dir, bool *Unenterable = nullptr);
    // Sessions being made in the background now.
    [[nodiscard]] int Connecting() const;

    // Sessions connected now: idle and taken.
    [[nodiscard]] int Connected() const;
    [[nodiscard]] int Max() const { return m_max; }
    // The server refused a connection: no new ones are made.
    [[nodiscard]] bool Refused() const;
    // The error text of the refused connection; empty before.
    [[nodiscard]] QString RefusedText() const;
    // The sessions' temporary folder (the main connection's).
    [[nodiscard]] const QString &TempDir() const { return m_prototype->TempDir(); }

private:
    [[nodiscard]] std::unique_ptr<TExtFtp> connectNew();
    [[nodiscard]] static bool enter(TExtFtp &Session, const QString &Dir);
    void dropOne();

    const std::unique_ptr<TExtFtp> m_prototype;  // never connected: the pattern of every session
    const int m_max;
    const int m_attempts;
    mutable std::mutex m_mutex;
    std::condition_variable m_given;  // a session came back, or one was dropped
    std::vector<std::unique_ptr<TExtFtp>> m_idle;
    int m_made = 0;          // connected or being connected, idle or taken
    int m_connecting = 0;    // of those, being made by ConnectAhead
    bool m_refused = false;
    QString m_refusedText;
    std::vector<std::thread> m_connectors;  // joined before the idle sessions are disconnected
};

} // namespace kv
