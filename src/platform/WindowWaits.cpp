// Waits and window ends over the window calls of Windows.h, the same on every
// system: the window link, the loop and the password assistant's wait use them.
#include <algorithm>
#include <cstdint>

#include "platform/Clock.h"
#include "platform/SharedMemory.h"
#include "platform/Windows.h"

namespace nx::platform {

bool DestroyOwnWindowIfThere(WindowHandle window) noexcept {
  if (window == 0 || !IsWindowHandle(window)) return false;
  if (WindowThreadProcess(window, nullptr) != CurrentThreadId()) return false;
  return DestroyOwnWindow(window);
}

bool WaitForEventDispatching(EventHandle event, unsigned timeoutMs, bool dispatchMessages,
                             WindowHandle signaller) {
  if (event == 0) return false;
  // The signaller is looked at between slices of the wait.
  constexpr unsigned kSlice = 100;
  unsigned remaining = timeoutMs;
  for (;;) {
    const std::uint32_t start = TickCount();
    const unsigned slice = signaller != 0 ? std::min(remaining, kSlice) : remaining;
    switch (WaitForEventSignal(event, slice, dispatchMessages)) {
      case EventWait::kSignalled:
        return true;
      case EventWait::kFailed:
        return false;
      case EventWait::kTimedOut:
        if (slice == remaining) return false;
        break;
      case EventWait::kInput: {
        ThreadMessage message;
        if (PeekThreadMessage(message, true)) {
          TranslateThreadMessage(message);
          DispatchThreadMessage(message);
        }
        break;
      }
    }
    if (signaller != 0 && !IsWindowHandle(signaller)) return false;
    const std::uint32_t elapsed = TickCount() - start;
    remaining = elapsed >= remaining ? 0 : remaining - elapsed;
    if (remaining == 0) return WaitForEventSignal(event, 0, false) == EventWait::kSignalled;
  }
}

}  // namespace nx::platform
