#pragma once
// The browser's windows as the browser window search sees them: the
// foreground window, the top-level windows (all, or a thread's), a window's
// descendants, and each window's class, text, style, rectangle, placement
// and owner.
//
// Windows: the system's own windows, any process's.
//
// POSIX: a browser's windows are not windows of any system the host can ask,
// so the browser window a description names, when the search found none, gets
// a stand-in: a record this object keeps (no other process sees it) with a
// handle of its own, the browser frame class, the description's title and
// rectangle, the style of a visible browser frame, and the browser (the
// process that started the host) as its owner. Later descriptions find it
// like a real window.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/Messages.h"
#include "platform/ProcessInfo.h"
#include "base/Types.h"
#include "base/WideString.h"

namespace nx::platform {

// Window styles, as the system's windows have them.
inline constexpr std::uint32_t kWsMaximizeBox = 0x00010000;
inline constexpr std::uint32_t kWsMinimizeBox = 0x00020000;
inline constexpr std::uint32_t kWsMaximize = 0x01000000;
inline constexpr std::uint32_t kWsVisible = 0x10000000;
inline constexpr std::uint32_t kWsChild = 0x40000000;
inline constexpr std::uint32_t kWsPopup = 0x80000000;

// The class of the frame window of Chromium-based browsers.
inline constexpr std::u16string_view kBrowserFrameClassName = u"Chrome_WidgetWin_1";

// How long reading another process's window text may take.
inline constexpr unsigned kWindowCaptionTimeoutMs = 13000;
// The longest class name and window text read.
inline constexpr std::size_t kMaxClassNameLength = 255;
inline constexpr std::size_t kMaxCaptionLength = 1023;

struct WindowInformation {
  TRect client;  // in screen coordinates
  std::int32_t borderWidth = 0;
  std::int32_t borderHeight = 0;
  bool maximized = false;
};

// Each enumeration stops when the callback returns false.
using WindowVisitor = std::function<bool(WindowHandle)>;

class BrowserWindowSystem {
 public:
  virtual ~BrowserWindowSystem() = default;

  virtual WindowHandle ForegroundWindow() = 0;
  virtual void EnumerateThreadWindows(ThreadId thread, const WindowVisitor& visit) = 0;
  virtual void EnumerateTopLevelWindows(const WindowVisitor& visit) = 0;
  // Every descendant, depth first.
  virtual void EnumerateChildWindows(WindowHandle parent, const WindowVisitor& visit) = 0;

  virtual bool IsWindow(WindowHandle window) = 0;
  virtual bool IsWindowVisible(WindowHandle window) = 0;
  virtual std::uint32_t WindowStyle(WindowHandle window) = 0;
  // At most kMaxClassNameLength characters; empty when the handle is no
  // window or the name cannot be read.
  virtual WideString ClassName(WindowHandle window) = 0;
  // At most kMaxCaptionLength characters, up to the first NUL; empty when
  // the handle is no window or the text cannot be read. Another process's
  // window is asked with a timed message, so a hung process blocks the
  // caller for at most kWindowCaptionTimeoutMs.
  virtual WideString Caption(WindowHandle window) = 0;
  virtual bool WindowRect(WindowHandle window, TRect& rect) = 0;
  virtual bool WindowInformation(WindowHandle window, platform::WindowInformation& information) = 0;
  // The owning thread (0 when it is no window) and, through `process`, its
  // process.
  virtual ThreadId WindowThreadProcess(WindowHandle window, ProcessId& process) = 0;

  // The window for a description the search found no window for: a stand-in
  // where the system has none of the browser's windows, 0 where it has them
  // (so none was described) or where the host has no browser.
  virtual WindowHandle StandInFor(const WideString& title, const TRect& rect) = 0;

  // Lets the programs of the browser's desktop see that a host serves the
  // extension with the id `extension`; called before the host announces its
  // listener. Windows adds the id to the global atom table (its count grows
  // with every call), where the password manager looks for it. The stand-ins
  // have nobody to tell: the password manager learns of the host from its
  // listener slot alone.
  virtual void AnnounceExtensionHost(std::u16string_view extension) noexcept = 0;
};

// The system's windows for a host started by `browser` (0: by no browser,
// as far as the host can tell).
std::unique_ptr<BrowserWindowSystem> CreateBrowserWindowSystem(ProcessId browser);

}  // namespace nx::platform
