// The timer on an event loop: when it runs, on which thread, from which
// threads it is set up, that ticks survive failures and that none comes after
// the timer is gone.
#include "support/hTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include "base/Utf8.h"
#include "platform/EventLoop.h"

namespace nx {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class Timer : public testing::Test {
 protected:
  void SetUp() override {
    auto made = platform::EventLoop::Create();
    ASSERT_FALSE(made.IsError()) << WideToUtf8String(platform::DescribeSystemError(made.Error()));
    FLoop = made.ReleaseValue();
  }

  // Serves the loop for `duration`, calling `between` every `step` on the way.
  void Serve(std::chrono::milliseconds duration, const std::function<void()>& between = {},
             std::chrono::milliseconds step = 10ms) {
    const auto end = Clock::now() + duration;
    auto next = Clock::now() + step;
    while (Clock::now() < end) {
      FLoop->RunOnce(5);
      if (between && Clock::now() >= next) {
        between();
        next = Clock::now() + step;
      }
    }
  }

  // Serves the loop until `done` holds; false after `limit`.
  bool ServeUntil(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    const auto end = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() >= end) return false;
      FLoop->RunOnce(5);
    }
    return true;
  }

  std::unique_ptr<platform::EventLoop> FLoop;
};

TEST_F(Timer, StartsWithItsDefaultsAndWithoutTicking) {
  ThTimer timer(*FLoop);
  EXPECT_FALSE(timer.Enabled());
  EXPECT_EQ(timer.Interval(), 1000u);
  EXPECT_FALSE(timer.OnTimer());
}

// Each row leaves out one of the three conditions; supplying it starts ticks,
// on the loop's thread.
TEST_F(Timer, TicksOnTheLoopOnlyWhenEnabledWithAnIntervalAndAHandler) {
  enum class Missing { Enabled, Interval, Handler };
  for (const Missing missing : {Missing::Enabled, Missing::Interval, Missing::Handler}) {
    SCOPED_TRACE(static_cast<int>(missing));
    ThTimer timer(*FLoop);
    int ticks = 0;
    bool elsewhere = false;
    const TNotifyEvent count = [&](ThTimer& sender) {
      EXPECT_EQ(&sender, &timer);
      elsewhere = elsewhere || !FLoop->IsLoopThread();
      ++ticks;
    };
    timer.SetInterval(missing == Missing::Interval ? 0 : 10);
    timer.SetEnabled(missing != Missing::Enabled);
    if (missing != Missing::Handler) timer.SetOnTimer(count);
    Serve(150ms);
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
    EXPECT_TRUE(ServeUntil(5s, [&] { return ticks >= 3; }));
    EXPECT_FALSE(elsewhere);
  }
}

TEST_F(Timer, SettingEnabledAgainKeepsThePeriodButANewHandlerRestartsIt) {
  int ticks = 0;
  ThTimer timer(*FLoop);
  timer.SetInterval(250);
  timer.SetOnTimer([&](ThTimer&) { ++ticks; });
  timer.SetEnabled(true);
  // Enabled is set again every 40 ms: the timer still ticks.
  Serve(
      1500ms, [&] { timer.SetEnabled(true); }, 40ms);
  EXPECT_GE(ticks, 2);

  // A handler set again every 40 ms restarts the 250 ms period each time.
  const auto rearm = [&] { timer.SetOnTimer([&](ThTimer&) { ++ticks; }); };
  rearm();
  ticks = 0;
  Serve(1000ms, rearm, 40ms);
  EXPECT_EQ(ticks, 0);
}

TEST_F(Timer, AFailingTickDoesNotStopTheTimerOrTheLoop) {
  int ticks = 0;
  ThTimer timer(*FLoop);
  timer.SetInterval(10);
  timer.SetOnTimer([&](ThTimer&) {
    ++ticks;
    throw std::runtime_error("tick failed");
  });
  timer.SetEnabled(true);
  EXPECT_TRUE(ServeUntil(5s, [&] { return ticks >= 3; }));
  bool posted = false;
  ASSERT_FALSE(FLoop->Post([&] { posted = true; }).IsError());
  EXPECT_TRUE(ServeUntil(5s, [&] { return posted; }));
  timer.SetEnabled(false);
  Serve(50ms);
  const int stopped = ticks;
  Serve(100ms);
  EXPECT_EQ(ticks, stopped);
}

// Set up and stopped by another thread; the ticks still come on the loop's.
TEST_F(Timer, IsSetUpFromAnyThreadAndTicksOnTheLoopsThread) {
  std::atomic<int> ticks{0};
  std::atomic<bool> elsewhere{false};
  ThTimer timer(*FLoop);
  std::thread([&] {
    timer.SetInterval(10);
    timer.SetOnTimer([&](ThTimer&) {
      if (!FLoop->IsLoopThread()) elsewhere = true;
      ++ticks;
    });
    timer.SetEnabled(true);
  }).join();
  EXPECT_TRUE(ServeUntil(5s, [&] { return ticks >= 3; }));
  EXPECT_FALSE(elsewhere);
  std::thread([&] { timer.SetEnabled(false); }).join();
  Serve(50ms);
  const int stopped = ticks;
  Serve(100ms);
  EXPECT_EQ(ticks, stopped);
}

// An early tick comes at once on the loop's thread, long before the period
// ends, and only while the timer runs; once the timer is gone, an early tick
// already posted finds nothing.
TEST_F(Timer, AnEarlyTickComesAtOnceOnlyWhileTheTimerRuns) {
  int ticks = 0;
  auto timer = std::make_unique<ThTimer>(*FLoop);
  timer->SetInterval(60000);
  timer->SetOnTimer([&](ThTimer&) {
    EXPECT_TRUE(FLoop->IsLoopThread());
    ++ticks;
  });
  timer->TickSoon();  // not enabled
  Serve(50ms);
  EXPECT_EQ(ticks, 0);

  timer->SetEnabled(true);
  std::thread([&] { timer->TickSoon(); }).join();
  EXPECT_TRUE(ServeUntil(1s, [&] { return ticks == 1; }));
  Serve(50ms);
  EXPECT_EQ(ticks, 1);

  timer->TickSoon();
  timer.reset();
  Serve(50ms);
  EXPECT_EQ(ticks, 1);
}

TEST_F(Timer, NoTickComesAfterTheTimerIsGone) {
  // Ended by its own tick, on the loop's thread.
  int ticks = 0;
  auto timer = std::make_unique<ThTimer>(*FLoop);
  timer->SetInterval(10);
  timer->SetOnTimer([&](ThTimer&) {
    ++ticks;
    timer.reset();
  });
  timer->SetEnabled(true);
  EXPECT_TRUE(ServeUntil(5s, [&] { return timer == nullptr; }));
  Serve(100ms);
  EXPECT_EQ(ticks, 1);

  // Ended by another thread while a tick runs: the end waits for the tick.
  std::atomic<bool> inTick{false}, tickEnded{false}, gone{false}, tickAfterEnd{false};
  auto slow = std::make_unique<ThTimer>(*FLoop);
  slow->SetInterval(10);
  slow->SetOnTimer([&](ThTimer&) {
    if (gone) tickAfterEnd = true;
    inTick = true;
    std::this_thread::sleep_for(100ms);
    tickEnded = true;
  });
  slow->SetEnabled(true);
  std::thread ender([&] {
    while (!inTick) std::this_thread::sleep_for(1ms);
    slow.reset();
    EXPECT_TRUE(tickEnded) << "the timer went while its tick ran";
    gone = true;
  });
  EXPECT_TRUE(ServeUntil(5s, [&] { return gone.load(); }));
  ender.join();
  Serve(100ms);
  EXPECT_FALSE(tickAfterEnd);
}

}  // namespace
}  // namespace nx
