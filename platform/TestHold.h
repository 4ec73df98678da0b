#pragma once
// A point where a test holds the program on purpose: when the environment variable KV_TEST_HOLD
// names the point, the process stops itself there (SIGSTOP) until the test continues it
// (SIGCONT). The test sees the stop (state "T" in /proc/<pid>/stat), acts, and lets it go, so an
// overlap it needs is certain instead of a race. Without the variable nothing happens.
namespace kv::sys {

void HoldForTest(const char *APoint);

} // namespace kv::sys
