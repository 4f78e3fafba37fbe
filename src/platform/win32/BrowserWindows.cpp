// The browser's windows are the system's own: every call asks the window
// manager, and a window of any process is read as it is.
#include "platform/BrowserWindows.h"

#include <windows.h>

#include <string>

#include "platform/Diagnostics.h"
#include "platform/win32/Wide.h"
#include "platform/win32/Windows.h"

namespace nx::platform {
namespace {

// Implements the browser window interface by handing each query to this platform's window
// functions; nothing is kept between calls.
class SystemBrowserWindows final : public BrowserWindowSystem {
 public:
  WindowHandle ForegroundWindow() override { return ForegroundWindowHandle(); }
  void EnumerateThreadWindows(ThreadId thread, const WindowVisitor& visit) override {
    platform::EnumerateThreadWindows(thread, visit);
  }
  void EnumerateTopLevelWindows(const WindowVisitor& visit) override {
    platform::EnumerateTopLevelWindows(visit);
  }
  void EnumerateChildWindows(WindowHandle parent, const WindowVisitor& visit) override {
    platform::EnumerateChildWindows(parent, visit);
  }
  bool IsWindow(WindowHandle window) override { return IsWindowHandle(window); }
  bool IsWindowVisible(WindowHandle window) override { return IsWindowVisibleHandle(window); }
  std::uint32_t WindowStyle(WindowHandle window) override { return platform::WindowStyle(window); }

  WideString ClassName(WindowHandle window) override {
    try {
      // A dead handle gives an empty name without asking further.
      if (!IsWindowHandle(window)) return {};
      std::u16string name = WindowClassName(window);
      // Cut to kMaxClassNameLength UTF-16 units; a longer name loses its tail.
      if (name.size() > kMaxClassNameLength) name.resize(kMaxClassNameLength);
      return WideString(name);
    } catch (...) {
      RecordCurrentError(u"reading a window's class name");
      return {};
    }
  }

  WideString Caption(WindowHandle window) override {
    try {
      if (!IsWindowHandle(window)) return {};
      std::u16string text = WindowText(window, kWindowCaptionTimeoutMs);
      // Cut at the first NUL, then to kMaxCaptionLength units: a text of "ab", a NUL and "c"
      // becomes "ab".
      const std::size_t end = text.find(u'\0');
      if (end != std::u16string::npos) text.resize(end);
      if (text.size() > kMaxCaptionLength) text.resize(kMaxCaptionLength);
      return WideString(text);
    } catch (...) {
      RecordCurrentError(u"reading a window's text");
      return {};
    }
  }

  bool WindowRect(WindowHandle window, TRect& rect) override {
    return WindowRectangle(window, rect);
  }
  bool WindowInformation(WindowHandle window, platform::WindowInformation& information) override {
    return GetWindowInformation(window, information);
  }
  ThreadId WindowThreadProcess(WindowHandle window, ProcessId& process) override {
    // Zeroed first so the caller's value is defined whatever the call does.
    process = 0;
    return platform::WindowThreadProcess(window, &process);
  }

  // The browser's windows are found, never made.
  WindowHandle StandInFor(const WideString& /*title*/, const TRect& /*rect*/) override { return 0; }

  // Adds the extension's name as a global atom for other processes to find; a failed conversion is
  // recorded, and the atom call's result is not looked at.
  void AnnounceExtensionHost(std::u16string_view extension) noexcept override {
    try {
      ::GlobalAddAtomW(ToWide(extension).c_str());
    } catch (...) {
      RecordCurrentError(u"adding a global atom");
    }
  }
};

}  // namespace

// The browser's process id goes unused: every window of the system is reached the same way.
std::unique_ptr<BrowserWindowSystem> CreateBrowserWindowSystem(ProcessId /*browser*/) {
  return std::make_unique<SystemBrowserWindows>();
}

}  // namespace nx::platform
