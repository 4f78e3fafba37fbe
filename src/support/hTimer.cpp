#include "support/hTimer.h"

#include <utility>

#include "platform/Diagnostics.h"
#include "platform/Messages.h"
#include "support/OsError.h"

namespace nx {
namespace {

constexpr std::uintptr_t kTimerId = 1;

// Asks the owning thread to start or stop the timer as its settings say.
std::uint32_t UpdateTimerMessageID() {
  static const std::uint32_t id = platform::RegisterMessageName(u"hTimer_UpdateTimer_7E41C0D2B95A");
  return id;
}

}  // namespace

ThTimer::ThTimer() : FOwnerThread(platform::CurrentThreadId()), FWindowHandle(MakeWindow()) {}

platform::WindowHandle ThTimer::MakeWindow() {
  platform::ErrorOr<platform::WindowHandle> window = platform::TryCreateWindowFor(
      {}, [this](platform::WindowHandle handle, std::uint32_t message, std::uintptr_t wParam,
                 std::intptr_t lParam) { return WindowProc(handle, message, wParam, lParam); });
  // Without its window the timer could never tick; say so, naming the call
  // that failed, instead of pretending to run.
  if (window.IsError()) RaiseOSError(window.Error(), u"making the timer's window");
  return window.Value();
}

ThTimer::~ThTimer() {
  FEnabled = false;
  UpdateTimer();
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

void ThTimer::Timer() {
  const TNotifyEvent onTimer = OnTimer();
  if (onTimer) onTimer(*this);
}

void ThTimer::UpdateTimer() noexcept {
  const platform::WindowHandle window = FWindowHandle.Get();
  if (platform::CurrentThreadId() != FOwnerThread) {
    platform::PostWindowMessage(window, UpdateTimerMessageID(), 0, 0);
    return;
  }
  platform::KillWindowTimer(window, kTimerId);
  bool assigned = false;
  {
    std::lock_guard lock(FLock);
    assigned = static_cast<bool>(FOnTimer);
  }
  if (FInterval != 0 && FEnabled && assigned) platform::SetWindowTimer(window, kTimerId, FInterval);
}

std::intptr_t ThTimer::WindowProc(platform::WindowHandle window, std::uint32_t message,
                                  std::uintptr_t wParam, std::intptr_t lParam) noexcept {
  try {
    if (message == UpdateTimerMessageID()) {
      UpdateTimer();
      return 0;
    }
    if (message != platform::kWmTimer) {
      return platform::DefaultWindowProcedure(window, message, wParam, lParam);
    }
    Timer();
  } catch (...) {
    // A failed tick is lost; the timer keeps running.
    platform::RecordCurrentError(u"a timer tick");
  }
  return 0;
}

}  // namespace nx
