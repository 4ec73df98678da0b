#pragma once
// A speed limit shared by the jobs of a pool: the data passes of all jobs together move no more
// than the limit's bytes per second. Each job's progress handler takes its bytes from the limit
// and is held there (on the job's thread) until they fit, which holds that job alone; the
// others go on within what is left.
//
//   auto limit = std::make_shared<RateLimit>(kBytesPerSecond * 1000, control);
//   job->setOnProgress(limit->handler());
#include "copyengine/ExtFileTools.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace kv {

class RateLimit : public std::enable_shared_from_this<RateLimit>
{
public:
    using Clock = std::chrono::steady_clock;
    // BytesPerSecond > 0. A cancel of Control ends every hold at once.
    RateLimit(qint64 BytesPerSecond, std::shared_ptr<TRunControl> Control);

    // Holds the calling thread until Bytes more fit the limit, counted over all threads since
    // the first take (an idle time gives no credit for a later burst).
    void take(qint64 Bytes);
    // A progress handler for one job: the bytes of its reports marked SpeedLimit are taken
    // (a negative count starts a new step of the job).
    [[nodiscard]] TFileProgressEvent handler();

    // For tests: the clock and the sleep of the holds.
    void setClock(std::function<Clock::time_point()> Now, std::function<void(Clock::duration)> Sleep);

private:
    const qint64 m_rate;
    const std::shared_ptr<TRunControl> m_control;
    std::mutex m_mutex;
    Clock::time_point m_free{};  // when the bytes taken so far have passed at the rate
    std::function<Clock::time_point()> m_now;
    std::function<void(Clock::duration)> m_sleep;
};

} // namespace kv
