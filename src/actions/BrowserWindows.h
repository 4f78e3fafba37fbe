#pragma once
// The window-system calls the browser window search rests on, behind an
// interface so that the search rules can run against a table of windows,
// and the search steps themselves.
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/Windows.h"
#include "base/Types.h"
#include "base/WideString.h"

namespace nx {

class TBrowserWindowSystem {
 public:
  using TWindow = platform::WindowHandle;
  // Returns false to stop the enumeration.
  using TWindowVisitor = std::function<bool(TWindow)>;

  virtual ~TBrowserWindowSystem() = default;

  virtual TWindow ForegroundWindow() = 0;
  virtual void EnumerateThreadWindows(platform::ThreadId thread, const TWindowVisitor& visit) = 0;
  virtual void EnumerateTopLevelWindows(const TWindowVisitor& visit) = 0;
  // Every descendant, depth first.
  virtual void EnumerateChildWindows(TWindow parent, const TWindowVisitor& visit) = 0;

  virtual bool IsWindow(TWindow window) = 0;
  virtual bool IsWindowVisible(TWindow window) = 0;
  virtual std::uint32_t WindowStyle(TWindow window) = 0;
  virtual WideString ClassName(TWindow window) = 0;
  virtual WideString Caption(TWindow window) = 0;
  virtual bool WindowRect(TWindow window, TRect& rect) = 0;
  virtual bool WindowInformation(TWindow window, platform::WindowInformation& information) = 0;
  // The owning thread (0 when it is no window) and, through `process`, its process.
  virtual platform::ThreadId WindowThreadProcess(TWindow window, std::uint32_t& process) = 0;

  // Where the browser's windows are not in this window system (Linux): a
  // window of the host's that stands in for the described browser window,
  // with the browser's frame class, the title and rectangle, and the
  // browser's process as its owner. 0 where windows are found, not made.
  virtual TWindow CreateBrowserStandIn(const WideString& /*title*/, const TRect& /*rect*/) {
    return 0;
  }
};

// The system's own windows.
std::unique_ptr<TBrowserWindowSystem> CreatePlatformBrowserWindowSystem();

// What the window search carries from window to window.
struct TFindWebBrowserWindowInfo {
  WideString WindowTabTitle;
  TRect rcWindow;
  platform::WindowHandle* lpWnd = nullptr;
  // The last window with the reported rectangle whose text lacks the title.
  platform::WindowHandle PossibleWnd = 0;
  // The last browser frame with another rectangle.
  platform::WindowHandle PossibleOtherRectWnd = 0;
};

// Tests one window against the browser's description: true to go on, false
// when the window is the exact match (stored through lpWnd).
bool FindBrowserWindowEnumProc(TBrowserWindowSystem& windows, platform::WindowHandle window,
                               TFindWebBrowserWindowInfo& info);

// The screen rectangle of the browser window's page area: the content child
// window when there is one, otherwise an estimate below the browser's
// toolbars. False when the window does not exist or cannot be read.
bool GetBrowserContentOrigin(TBrowserWindowSystem& windows, platform::WindowHandle window,
                             TRect& rect);

// The content child window's class.
inline constexpr std::u16string_view kContentWindowClassName = u"Chrome_RenderWidgetHostHWND";
// How far the page area starts below the client area's top, estimated for a
// browser window without a content child.
inline constexpr std::int32_t kMaximizedToolbarHeight = 61;
inline constexpr std::int32_t kRestoredToolbarHeight = 72;

}  // namespace nx
