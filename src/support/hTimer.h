#pragma once
// A periodic timer on an event loop that its owner passes in: it ticks on the
// loop's thread while the loop runs. It may be set up from any thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/EventLoop.h"

namespace nx {

class ThTimer;
using TNotifyEvent = std::function<void(ThTimer& sender)>;

class ThTimer {
 public:
  // Ticks on `loop`, which outlives the timer.
  explicit ThTimer(platform::EventLoop& loop);
  // After it returns no tick runs; on another thread than the loop's it
  // waits for a tick in progress to end.
  virtual ~ThTimer();
  ThTimer(const ThTimer&) = delete;
  ThTimer& operator=(const ThTimer&) = delete;

  // The timer runs exactly while it is enabled, has an interval other than
  // 0 and an OnTimer handler.
  bool Enabled() const noexcept { return FEnabled; }
  void SetEnabled(bool value);
  std::uint32_t Interval() const noexcept { return FInterval; }
  void SetInterval(std::uint32_t value);
  TNotifyEvent OnTimer() const;
  // Always restarts the period.
  void SetOnTimer(TNotifyEvent value);
  // One tick more, as soon as the loop gets to it, while the timer runs (the
  // period goes on as it was); any thread. A loop that takes no more work is
  // recorded.
  void TickSoon();

 protected:
  // One tick; calls OnTimer.
  virtual void Timer();

 private:
  // What a tick of the loop reaches: the timer, until it is gone. Held by
  // the loop's tick as well, so that a tick that is already on its way when
  // the timer goes finds nothing to call.
  struct Target {
    std::recursive_mutex lock;
    ThTimer* timer = nullptr;
  };
  // A tick that reaches the timer while it is there.
  static void Tick(Target& target) noexcept;

  // Stops the loop's timer and starts a new one when the timer is to run; a
  // refused start is recorded (the timer then does not tick).
  void UpdateTimer() noexcept;

  platform::EventLoop& FLoop;
  const std::shared_ptr<Target> FTarget;
  mutable std::mutex FLock;  // the handler and the loop's timer
  std::atomic<std::uint32_t> FInterval{1000};
  TNotifyEvent FOnTimer;
  std::atomic<bool> FEnabled{false};
  platform::EventLoop::TimerId FTimer = 0;
};

}  // namespace nx
