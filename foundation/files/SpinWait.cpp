#include "foundation/files/SpinWait.h"

namespace kv {

bool SpinUntil(const std::function<bool()> &Ready, std::chrono::microseconds Limit)
{
    // No yield between the looks: on a busy machine a thread that yields waits for the others'
    // time slices, while one that sleeps is woken with priority.
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + Limit;
    for (;;) {
        for (int i = 0; i < 16; ++i) {
            if (Ready())
                return true;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        if (Clock::now() >= end)
            return Ready();
    }
}

} // namespace kv
