// The window-message timer: when it runs, and that ticks survive failures.
#include "support/hTimer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>

#include "platform/Messages.h"

namespace nx {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Serves this thread's messages for `duration`, calling `between` every
// `step` on the way.
void Pump(std::chrono::milliseconds duration, const std::function<void()>& between = {},
          std::chrono::milliseconds step = 10ms) {
  const auto end = Clock::now() + duration;
  auto next = Clock::now() + step;
  while (Clock::now() < end) {
    platform::WaitForThreadInput(5);
    platform::ProcessPendingMessages();
    if (between && Clock::now() >= next) {
      between();
      next = Clock::now() + step;
    }
  }
}

// Serves this thread's messages until `done` holds; false after `limit`.
bool PumpUntil(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= end) return false;
    platform::WaitForThreadInput(5);
    platform::ProcessPendingMessages();
  }
  return true;
}

TEST(Timer, StartsWithItsDefaultsAndWithoutTicking) {
  ThTimer timer;
  EXPECT_FALSE(timer.Enabled());
  EXPECT_EQ(timer.Interval(), 1000u);
  EXPECT_FALSE(timer.OnTimer());
  EXPECT_TRUE(platform::IsWindowHandle(timer.WindowHandle()));
}

// Each row leaves out one of the three conditions; supplying it starts ticks.
TEST(Timer, TicksOnlyWhenEnabledWithAnIntervalAndAHandler) {
  enum class Missing { Enabled, Interval, Handler };
  for (const Missing missing : {Missing::Enabled, Missing::Interval, Missing::Handler}) {
    SCOPED_TRACE(static_cast<int>(missing));
    ThTimer timer;
    int ticks = 0;
    const TNotifyEvent count = [&](ThTimer& sender) {
      EXPECT_EQ(&sender, &timer);
      ++ticks;
    };
    timer.SetInterval(missing == Missing::Interval ? 0 : 10);
    timer.SetEnabled(missing != Missing::Enabled);
    if (missing != Missing::Handler) timer.SetOnTimer(count);
    Pump(150ms);
    EXPECT_EQ(ticks, 0);
    switch (missing) {
      case Missing::Enabled:
        timer.SetEnabled(true);
        break;
      case Missing::Interval:
        timer.SetInterval(10);
        break;
      case Missing::Handler:
        timer.SetOnTimer(count);
        break;
    }
    EXPECT_TRUE(PumpUntil(5s, [&] { return ticks >= 3; }));
  }
}

TEST(Timer, SettingEnabledAgainKeepsThePeriodButANewHandlerRestartsIt) {
  int ticks = 0;
  ThTimer timer;
  timer.SetInterval(250);
  timer.SetOnTimer([&](ThTimer&) { ++ticks; });
  timer.SetEnabled(true);
  // Enabled is set again every 40 ms: the timer still ticks.
  Pump(
      1500ms, [&] { timer.SetEnabled(true); }, 40ms);
  EXPECT_GE(ticks, 2);

  // A handler set again every 40 ms restarts the 250 ms period each time.
  const auto rearm = [&] { timer.SetOnTimer([&](ThTimer&) { ++ticks; }); };
  rearm();
  ticks = 0;
  Pump(1000ms, rearm, 40ms);
  EXPECT_EQ(ticks, 0);
}

TEST(Timer, AFailingTickDoesNotStopTheTimer) {
  int ticks = 0;
  ThTimer timer;
  timer.SetInterval(10);
  timer.SetOnTimer([&](ThTimer&) {
    ++ticks;
    throw std::runtime_error("tick failed");
  });
  timer.SetEnabled(true);
  EXPECT_TRUE(PumpUntil(5s, [&] { return ticks >= 3; }));
  timer.SetEnabled(false);
  Pump(50ms);
  const int stopped = ticks;
  Pump(100ms);
  EXPECT_EQ(ticks, stopped);
}

}  // namespace
}  // namespace nx
