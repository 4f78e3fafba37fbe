#include "platform/Messages.h"

#include <time.h>

#include <atomic>
#include <mutex>

#include "platform/Windows.h"

namespace nx::platform {
namespace {

std::atomic<WindowHandle> applicationWindow{0};
std::once_flag applicationWindowOnce;

}  // namespace

void CreateApplicationWindow() {
  std::call_once(applicationWindowOnce, [] {
    WindowAttributes description;
    description.className = u"nxNMHostApplicationWindow";
    description.text = u"nxNMHost";
    applicationWindow = CreateWindowFor(description, {});
  });
}

WindowHandle ApplicationWindow() noexcept { return applicationWindow; }

void ProcessPendingMessages() {
  ThreadMessage message;
  while (PeekThreadMessage(message, true)) {
    TranslateThreadMessage(message);
    DispatchThreadMessage(message);
  }
}

void SleepMilliseconds(unsigned milliseconds) noexcept {
  timespec remaining{static_cast<time_t>(milliseconds / 1000),
                     static_cast<long>(milliseconds % 1000) * 1000000L};
  while (::nanosleep(&remaining, &remaining) != 0) {
  }
}

}  // namespace nx::platform
