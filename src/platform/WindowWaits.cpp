// Window ends over the window calls of Windows.h, the same on every system.
#include "platform/Windows.h"

namespace nx::platform {

bool DestroyOwnWindowIfThere(WindowHandle window) noexcept {
  if (window == 0 || !IsWindowHandle(window)) return false;
  if (WindowThreadProcess(window, nullptr) != CurrentThreadId()) return false;
  return DestroyOwnWindow(window);
}

}  // namespace nx::platform
