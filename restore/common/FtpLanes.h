#pragma once
// The extra connections of a restore or verify run from an FTP server: each file that goes to
// the pool is transferred over a connection of its own, taken for the file's server folder and
// given back once the run has taken the file's result. The run keeps at most as many files on
// their way as the server grants connections; a server that refuses a further one (a limit per
// address) leaves the run with those it has, at least the run's own connection.
#include "foundation/files/FileErrors.h"
#include "transfer/ftp/FtpSessions.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

namespace kv {

// The most connections a restore or verify run from a server makes by default ("CopyWorkers"
// unset): many small files are bound by each file's round trips, which connections side by side
// overlap.
inline constexpr int DefaultFtpLanes = 4;
// The connections of such a run: Setting ("CopyWorkers") when above 0, else one per two usable
// processors, from one to DefaultFtpLanes. Every transfer and login costs processor time on both
// ends: beside a server on the same few processors, one connection is the fastest.
[[nodiscard]] int FtpLaneCount(int Setting);

class TFtpLanes
{
public:
    // Up to Workers connections beside Main's when Workers is above 1, else none.
    TFtpLanes(const TExtFtp &Main, int Workers);
    ~TFtpLanes();
    TFtpLanes(const TFtpLanes &) = delete;
    TFtpLanes &operator=(const TFtpLanes &) = delete;

    // A connection in the absolute server folder Dir, or null: the run's own connection serves
    // the file. Pending tells how many files are on their way over connections of this set;
    // while every connection granted is among them, FinishOldest takes the oldest result (and
    // gives its connection back).
    [[nodiscard]] std::unique_ptr<TExtFtp> Take(const QString &Dir, const std::function<size_t()> &Pending,
                                                const std::function<void()> &FinishOldest);
    // A connection back whose file's result was taken (null or broken: dropped).
    void Give(std::unique_ptr<TExtFtp> Session);

private:
    std::unique_ptr<TFtpSessions> m_sessions;
    size_t m_limit = 0;
    bool m_ownServed = false;  // the run's own connection has had a file
};

// The connection a pooled job transfers over, held by the job: a job given up takes it along
// and frees it when its blocked call returns. A base in front of the job's, so that it outlives
// what the job's own destructor still does with it.
struct TFtpJobSession {
    std::unique_ptr<TExtFtp> Session;
};

// A download or comparison (TReadFtpThread, TCompareFtpThread) for the pool: it waits at the run's
// pause before its transfer, and one cancelled while it waited for a thread starts none (ends
// with 128 at once).
template <class TJob>
class TGatedFtpJob final : private TFtpJobSession, public TJob
{
public:
    using TJob::TJob;
    // A job over ASession, which it holds until ReleaseSession.
    template <class... TArgs>
    explicit TGatedFtpJob(std::unique_ptr<TExtFtp> ASession, TArgs &&...AArgs)
        : TFtpJobSession{std::move(ASession)}
        , TJob(TFtpJobSession::Session.get(), std::forward<TArgs>(AArgs)...)
    {
    }

    // The connection back (null when it was the run's own), once the job has ended; it is given
    // on only after the job is destroyed.
    [[nodiscard]] std::unique_ptr<TExtFtp> ReleaseSession() { return std::move(TFtpJobSession::Session); }

protected:
    void Execute() override
    {
        this->waitAtGate();
        if (this->isCancelled()) {
            this->EndCopy(ecUserBreak);
            return;
        }
        TJob::Execute();
    }
};

} // namespace kv
