// The POSIX thread queue's timer schedule.

#include "platform/posix/ThreadQueue.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace nx::platform::posix {
namespace {

struct TimerCase {
  const char* name;
  std::uint64_t due;
  unsigned interval;
  std::uint64_t now;
  std::uint64_t next;
};

class TimerSchedule : public testing::TestWithParam<TimerCase> {};

// A late tick keeps the timer on its own schedule instead of restarting the
// period from the moment it was taken, so a busy thread's 50 ms tick still
// comes every 50 ms.
TEST_P(TimerSchedule, NextTickStaysOnTheTimersOwnSchedule) {
  const TimerCase& c = GetParam();
  EXPECT_EQ(ThreadQueue::NextTimerDue(c.due, c.interval, c.now), c.next);
}

INSTANTIATE_TEST_SUITE_P(
    ThreadQueue, TimerSchedule,
    testing::Values(TimerCase{"TakenOnTime", 1000, 50, 1000, 1050},
                    TimerCase{"TakenLateWithinThePeriod", 1000, 50, 1030, 1050},
                    TimerCase{"TakenJustBeforeTheNextPoint", 1000, 50, 1049, 1050},
                    TimerCase{"TakenOnTheNextPoint", 1000, 50, 1050, 1100},
                    TimerCase{"SeveralPeriodsMissedMakeOneTick", 1000, 50, 1234, 1250},
                    TimerCase{"NotYetDue", 1000, 50, 900, 1000}),
    [](const testing::TestParamInfo<TimerCase>& each) { return each.param.name; });

}  // namespace
}  // namespace nx::platform::posix
