/*
 * Runs a loop timer whose callbacks reach the ThTimer only through a shared Target. The destructor
 * nulls Target::timer under Target's lock, so a late tick finds nothing to call. Setters store
 * their value, and UpdateTimer then rebuilds the loop's timer from the current state under FLock.
 */
#include "support/hTimer.h"

#include <utility>

#include "platform/Diagnostics.h"

namespace nx {

ThTimer::ThTimer(platform::EventLoop& loop) : FLoop(loop), FTarget(std::make_shared<Target>()) {
  FTarget->timer = this;
}

ThTimer::~ThTimer() {
  {
    // Waits for a tick in progress on another thread; on the loop's thread
    // (a tick that ends its own timer) the lock is already this thread's.
    std::lock_guard lock(FTarget->lock);
    // Once this is null, queued or posted ticks return without touching the object.
    FTarget->timer = nullptr;
  }
  std::lock_guard lock(FLock);
  if (FTimer != 0) FLoop.StopTimer(FTimer);
}

void ThTimer::SetEnabled(bool value) {
  if (value == FEnabled) return;
  FEnabled = value;
  UpdateTimer();
}

void ThTimer::SetInterval(std::uint32_t value) {
  if (value == FInterval) return;
  FInterval = value;
  UpdateTimer();
}

void ThTimer::SetOnTimer(TNotifyEvent value) {
  {
    std::lock_guard lock(FLock);
    FOnTimer = std::move(value);
  }
  UpdateTimer();
}

TNotifyEvent ThTimer::OnTimer() const {
  std::lock_guard lock(FLock);
  return FOnTimer;
}

void ThTimer::TickSoon() {
  // The tick is posted through the same Target, so if it runs after destruction it does nothing.
  if (FInterval == 0 || !FEnabled || !OnTimer()) return;
  platform::ErrorOr<void> posted = FLoop.Post([target = FTarget] { Tick(*target); });
  if (posted.IsError())
    platform::RecordError(u"a timer's early tick", platform::DescribeSystemError(posted.Error()));
}

void ThTimer::Tick(Target& target) noexcept {
  // The lock is recursive, so a handler that destroys its own timer can relock it in the
  // destructor on the same thread.
  std::lock_guard tickLock(target.lock);
  if (target.timer == nullptr) return;
  try {
    target.timer->Timer();
  } catch (...) {
    // A failed tick is lost; the timer keeps running.
    platform::RecordCurrentError(u"a timer tick");
  }
}

void ThTimer::Timer() {
  // The handler is copied under FLock and called outside it, so a handler that calls SetOnTimer
  // does not deadlock on the non-recursive FLock.
  const TNotifyEvent onTimer = OnTimer();
  if (onTimer) onTimer(*this);
}

void ThTimer::UpdateTimer() noexcept {
  std::lock_guard lock(FLock);
  // The previous loop timer is always stopped first, so at most one runs per object.
  if (FTimer != 0) FLoop.StopTimer(FTimer);
  FTimer = 0;
  const std::uint32_t interval = FInterval;
  if (interval == 0 || !FEnabled || !FOnTimer) return;
  try {
    platform::ErrorOr<platform::EventLoop::TimerId> started =
        FLoop.StartTimer(interval, [target = FTarget] { Tick(*target); });
    if (started.IsError()) {
      platform::RecordError(u"starting a timer", platform::DescribeSystemError(started.Error()));
      return;
    }
    FTimer = started.Value();
  } catch (...) {
    platform::RecordCurrentError(u"starting a timer");
  }
}

}  // namespace nx
