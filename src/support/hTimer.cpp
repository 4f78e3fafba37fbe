#include "support/hTimer.h"

#include <utility>

#include "platform/SystemError.h"
#include "support/OsError.h"

namespace nx {
namespace {

constexpr std::uintptr_t kTimerId = 1;

}  // namespace

ThTimer::ThTimer()
    : FWindowHandle(platform::CreateWindowFor(
          {}, [this](platform::WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                     std::intptr_t lParam) { return WindowProc(window, message, wParam, lParam); })) {
  // Without its window the timer could never tick; say so instead of
  // pretending to run.
  if (FWindowHandle.Get() == 0) RaiseOSError(platform::LastSystemError());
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
  FOnTimer = std::move(value);
  UpdateTimer();
}

void ThTimer::Timer() {
  if (FOnTimer) FOnTimer(*this);
}

void ThTimer::UpdateTimer() noexcept {
  const platform::WindowHandle window = FWindowHandle.Get();
  platform::KillWindowTimer(window, kTimerId);
  if (FInterval != 0 && FEnabled && FOnTimer) platform::SetWindowTimer(window, kTimerId, FInterval);
}

std::intptr_t ThTimer::WindowProc(platform::WindowHandle window, std::uint32_t message,
                                  std::uintptr_t wParam, std::intptr_t lParam) noexcept {
  try {
    if (message != platform::kWmTimer) {
      return platform::DefaultWindowProcedure(window, message, wParam, lParam);
    }
    Timer();
  } catch (...) {
    // A failed tick is lost; the timer keeps running.
  }
  return 0;
}

}  // namespace nx
