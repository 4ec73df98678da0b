#pragma once
// A short look without sleeping, for hand-offs between threads that are usually over within
// microseconds; past its limit the caller sleeps on its own wait.
#include <chrono>
#include <functional>

namespace kv {

// Calls Ready without sleeping until it returns true (true) or Limit has passed (its last
// answer).
bool SpinUntil(const std::function<bool()> &Ready, std::chrono::microseconds Limit);

} // namespace kv
