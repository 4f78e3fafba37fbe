#pragma once
// A periodic timer that ticks through window messages on the thread that
// created it, while that thread dispatches its messages. It may be set up from
// any thread: a change made elsewhere is carried out by the owning thread,
// since only a window's own thread can start its timers.
#include <cstdint>
#include <atomic>
#include <functional>
#include <mutex>

#include "support/hClasses.h"

namespace nx {

class ThTimer;
using TNotifyEvent = std::function<void(ThTimer& sender)>;

class ThTimer {
 public:
  ThTimer();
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

  platform::WindowHandle WindowHandle() const noexcept { return FWindowHandle.Get(); }

 protected:
  // One tick; calls OnTimer.
  virtual void Timer();

 private:
  // The timer's window; raises EOSError naming the failed call when it
  // cannot be made.
  platform::WindowHandle MakeWindow();
  void UpdateTimer() noexcept;
  std::intptr_t WindowProc(platform::WindowHandle window, std::uint32_t message,
                           std::uintptr_t wParam, std::intptr_t lParam) noexcept;

  mutable std::mutex FLock;  // the three settings, read on the owning thread
  std::atomic<std::uint32_t> FInterval{1000};
  TNotifyEvent FOnTimer;
  std::atomic<bool> FEnabled{false};
  platform::ThreadId FOwnerThread;
  TOwnedWindow FWindowHandle;
};

}  // namespace nx
