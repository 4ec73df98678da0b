/*
 * Keeps one timeline of booked transfer time for all threads. take() adds its bytes to the
 * timeline under the mutex and then sleeps outside it until its own end is reached, so a held
 * thread does not keep others from booking. handler() turns a job's running totals into the
 * differences that take() expects.
 */
#include "copyengine/RateLimit.h"

#include <algorithm>
#include <thread>

namespace kv {

RateLimit::RateLimit(qint64 BytesPerSecond, std::shared_ptr<TRunControl> Control)
    : m_rate(std::max<qint64>(1, BytesPerSecond))
    , m_control(std::move(Control))
    , m_now([] { return Clock::now(); })
    , m_sleep([](Clock::duration Time) { std::this_thread::sleep_for(Time); })
{
}

void RateLimit::setClock(std::function<Clock::time_point()> Now, std::function<void(Clock::duration)> Sleep)
{
    m_now = std::move(Now);
    m_sleep = std::move(Sleep);
}

void RateLimit::take(qint64 Bytes)
{
    if (Bytes <= 0)
        return;
    Clock::time_point until;
    {
        std::lock_guard lock(m_mutex);
        const Clock::time_point now = m_now();
        // Each take books the time its bytes need after those booked before it.
        const auto need = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(Bytes) / double(m_rate)));
        // At 1000 bytes per second, two takes of 500 bytes at time 0 end at 0.5 s and 1 s.
        m_free = std::max(m_free, now) + need;
        until = m_free;
    }
    // Slices, so that a cancel is seen at once.
    constexpr auto Slice = std::chrono::milliseconds(10);
    for (Clock::time_point now = m_now(); now < until; now = m_now()) {
        if (m_control && m_control->Stopped())
            return;
        m_sleep(std::min<Clock::duration>(until - now, Slice));
    }
}

TFileProgressEvent RateLimit::handler()
{
    auto done = std::make_shared<qint64>(0);
    return [self = shared_from_this(), done](TFileAction, qint64 Count, bool SpeedLimit) {
        if (Count < 0) {
            *done = 0;
            return;
        }
        // Totals of 100 and then 250 take 100 and 150. Unmarked reports move the total too, so
        // their bytes are not charged later.
        const qint64 bytes = Count - *done;
        *done = Count;
        if (SpeedLimit)
            self->take(bytes);
    };
}

} // namespace kv
