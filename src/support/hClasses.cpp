#include "support/hClasses.h"

#include "platform/Diagnostics.h"

namespace nx {

bool TInvisibleLockableObject::TryLock() {
  if (!FLock.try_lock()) return false;
  FOwner.store(std::this_thread::get_id());
  FLockCount.fetch_add(1);
  return true;
}

void TInvisibleLockableObject::Lock() {
  FLock.lock();
  FOwner.store(std::this_thread::get_id());
  FLockCount.fetch_add(1);
}

void TInvisibleLockableObject::Unlock() {
  if (FLockCount.load() <= 0 || FOwner.load() != std::this_thread::get_id()) return;
  if (FLockCount.fetch_sub(1) == 1) FOwner.store(std::thread::id{});
  FLock.unlock();
}

TLockableObject& GlobalLockableObject() {
  static TLockableObject object;
  return object;
}

std::uint32_t DestroyWindowHandleMessageID() {
  static const std::uint32_t id =
      platform::RegisterMessageName(u"ACM_DestroyWindowHandle_C396AAAA0A9F");
  return id;
}

void DestroyWindowHandle(platform::WindowHandle& wnd) noexcept {
  const platform::WindowHandle window = wnd;
  wnd = 0;
  if (window == 0) return;
  try {
    if (platform::WindowThreadProcess(window, nullptr) == platform::CurrentThreadId()) {
      platform::DestroyOwnWindow(window);
      return;
    }
    std::intptr_t ignored = 0;
    platform::SendWindowMessageTimeout(window, DestroyWindowHandleMessageID(), window, 0,
                                       platform::kSendAbortIfHung, 1000, &ignored);
  } catch (...) {
    // The handle is dropped either way.
    platform::RecordCurrentError(u"destroying a window");
  }
}

bool HandleDestroyWindowHandleMessage(std::uint32_t message, std::uintptr_t wParam) noexcept {
  try {
    if (message == 0 || message != DestroyWindowHandleMessageID()) return false;
    const auto window = static_cast<platform::WindowHandle>(wParam);
    if (platform::IsWindowHandle(window)) platform::DestroyOwnWindow(window);
    return true;
  } catch (...) {
    platform::RecordCurrentError(u"destroying a window on its own thread");
    return false;
  }
}

}  // namespace nx
