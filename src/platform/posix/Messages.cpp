#include "platform/Messages.h"

#include <time.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>

#include "platform/posix/ThreadQueue.h"

namespace nx::platform {
namespace {

using posix::QueuedMessage;
using posix::ThreadQueue;

using WindowProcedure =
    std::function<std::intptr_t(WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t)>;

struct WindowEntry {
  std::weak_ptr<ThreadQueue> owner;
  WindowProcedure procedure;
};

// The process's windows, addressed by handle.
class WindowTable {
 public:
  WindowHandle Add(WindowEntry entry) {
    std::lock_guard lock(mutex_);
    const WindowHandle handle = next_++;
    windows_.emplace(handle, std::move(entry));
    return handle;
  }
  std::shared_ptr<ThreadQueue> OwnerOf(WindowHandle handle) {
    std::lock_guard lock(mutex_);
    const auto found = windows_.find(handle);
    return found == windows_.end() ? nullptr : found->second.owner.lock();
  }
  WindowProcedure ProcedureOf(WindowHandle handle) {
    std::lock_guard lock(mutex_);
    const auto found = windows_.find(handle);
    return found == windows_.end() ? WindowProcedure{} : found->second.procedure;
  }

 private:
  std::mutex mutex_;
  WindowHandle next_ = 0x10000;
  std::map<WindowHandle, WindowEntry> windows_;
};

WindowTable& Windows() {
  static WindowTable table;
  return table;
}

std::atomic<WindowHandle> applicationWindow{0};
std::once_flag applicationWindowOnce;

}  // namespace

void CreateApplicationWindow() {
  std::call_once(applicationWindowOnce, [] {
    applicationWindow = Windows().Add({ThreadQueue::Current(), {}});
  });
}

WindowHandle ApplicationWindow() noexcept { return applicationWindow; }

bool PostWindowMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                       std::intptr_t lParam) noexcept {
  try {
    const auto owner = Windows().OwnerOf(window);
    if (!owner) return false;
    owner->Post({window, message, wParam, lParam});
    return true;
  } catch (...) {
    return false;
  }
}

void ProcessPendingMessages() {
  const auto queue = ThreadQueue::Current();
  QueuedMessage message;
  while (queue->TryTake(message)) {
    if (const auto procedure = Windows().ProcedureOf(message.window)) {
      procedure(message.window, message.message, message.wParam, message.lParam);
    }
  }
}

void SleepMilliseconds(unsigned milliseconds) noexcept {
  timespec remaining{static_cast<time_t>(milliseconds / 1000),
                     static_cast<long>(milliseconds % 1000) * 1000000L};
  while (::nanosleep(&remaining, &remaining) != 0) {
  }
}

}  // namespace nx::platform
