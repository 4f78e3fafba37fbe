#pragma once
// The browser window search: the steps that test a window against the
// browser's description and find the page area of the window found. They run
// on a window system (platform/BrowserWindows.h): the system's own in the
// product, a table of windows in the tests.
#include <cstdint>
#include <memory>

#include "platform/BrowserWindows.h"
#include "base/Types.h"
#include "base/WideString.h"

namespace nx {

// The system's windows for this host: its browser is the process that
// started it, when that is a browser (StartingBrowserProcessId).
std::unique_ptr<platform::BrowserWindowSystem> CreatePlatformBrowserWindowSystem();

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
bool FindBrowserWindowEnumProc(platform::BrowserWindowSystem& windows,
                               platform::WindowHandle window, TFindWebBrowserWindowInfo& info);

// The screen rectangle of the browser window's page area: the content child
// window when there is one, otherwise an estimate below the browser's
// toolbars. False when the window does not exist or cannot be read.
bool GetBrowserContentOrigin(platform::BrowserWindowSystem& windows, platform::WindowHandle window,
                             TRect& rect);

// The content child window's class.
inline constexpr std::u16string_view kContentWindowClassName = u"Chrome_RenderWidgetHostHWND";
// How far the page area starts below the client area's top, estimated for a
// browser window without a content child.
inline constexpr std::int32_t kMaximizedToolbarHeight = 61;
inline constexpr std::int32_t kRestoredToolbarHeight = 72;

}  // namespace nx
