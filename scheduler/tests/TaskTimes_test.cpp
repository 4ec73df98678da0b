#include "scheduler/store/TaskTimes.h"

#include <gtest/gtest.h>

using namespace kv::sched;

TEST(TaskTimes, Placeholder) { EXPECT_EQ(DurationToSeconds("PT1H30M"), 5400u); }
