#include "platform/OsInfo.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <thread>

using namespace kv::sys;

// The count follows the affinity mask: a thread pinned to one processor sees one, and the
// process sees what its mask allows (never more than the machine has, never 0).
TEST(OsInfo, UsableProcessorsFollowTheAffinityMask)
{
    cpu_set_t mask;
    CPU_ZERO(&mask);
    ASSERT_EQ(::sched_getaffinity(0, sizeof mask, &mask), 0);
    EXPECT_EQ(usableProcessors(), CPU_COUNT(&mask));
    EXPECT_LE(usableProcessors(), int(std::thread::hardware_concurrency()));
    int first = 0;
    while (!CPU_ISSET(first, &mask))
        ++first;
    int seen = 0;
    std::thread pinned([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (::sched_setaffinity(0, sizeof one, &one) == 0)
            seen = usableProcessors();
    });
    pinned.join();
    EXPECT_EQ(seen, 1);
}
