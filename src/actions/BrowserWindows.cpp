/*
 * Decides, window by window, whether a visible browser frame matches a described tab title and
 * rectangle, and finds the page area inside a found window. FindBrowserWindowEnumProc is the
 * callback of a window enumeration. It records weaker candidates in the shared
 * TFindWebBrowserWindowInfo and stops the enumeration only on an exact match.
 * GetBrowserContentOrigin then turns the chosen window into a screen rectangle. All window facts
 * come from the BrowserWindowSystem passed in, so both functions run against any implementation of
 * it.
 */
#include "actions/BrowserWindows.h"

#include "platform/Text.h"
#include "support/BrowserProcess.h"

namespace nx {
namespace {

bool ContainsTitle(std::u16string_view text, std::u16string_view title) {
  // An empty title names no window.
  if (title.empty()) return false;
  // The test ignores case and matches anywhere in the caption: a caption "Inbox - Mail" contains
  // the title "inbox".
  return platform::LowerCase(text).find(platform::LowerCase(title)) != std::u16string::npos;
}

}  // namespace

std::unique_ptr<platform::BrowserWindowSystem> CreatePlatformBrowserWindowSystem() {
  return platform::CreateBrowserWindowSystem(StartingBrowserProcessId());
}

bool FindBrowserWindowEnumProc(platform::BrowserWindowSystem& windows,
                               platform::WindowHandle window, TFindWebBrowserWindowInfo& info) {
  if (!windows.IsWindowVisible(window)) return true;
  constexpr std::uint32_t kCaptionBoxes = platform::kWsMaximizeBox | platform::kWsMinimizeBox;
  // Both the maximize and minimize boxes must be present; a window with only one of them is
  // skipped.
  if ((windows.WindowStyle(window) & kCaptionBoxes) != kCaptionBoxes) return true;
  if (!IsChromeWindowClassName(windows.ClassName(window).View())) return true;
  TRect rect;
  if (!windows.WindowRect(window, rect)) return true;
  // A frame at another position is only a last-resort candidate, and each later such frame
  // overwrites the one before.
  if (rect != info.rcWindow) {
    info.PossibleOtherRectWnd = window;
    return true;
  }
  if (ContainsTitle(windows.Caption(window).View(), info.WindowTabTitle.View())) {
    *info.lpWnd = window;
    // Returning false ends the enumeration, so no later window can overwrite the match.
    return false;
  }
  info.PossibleWnd = window;
  return true;
}

bool GetBrowserContentOrigin(platform::BrowserWindowSystem& windows, platform::WindowHandle window,
                             TRect& rect) {
  rect = {};
  if (window == 0 || !windows.IsWindow(window)) return false;
  platform::WindowHandle content = 0;
  // The first visible child of the content class wins; the callback returns false to stop there.
  windows.EnumerateChildWindows(window, [&](platform::WindowHandle child) {
    if (!windows.IsWindowVisible(child) ||
        windows.ClassName(child).View() != kContentWindowClassName) {
      return true;
    }
    content = child;
    return false;
  });
  if (content != 0) return windows.WindowRect(content, rect);
  platform::WindowInformation information;
  // Without window information, the whole window rectangle is returned unchanged.
  if (!windows.WindowInformation(window, information)) return windows.WindowRect(window, rect);
  rect = information.client;
  // A maximized window gets only the toolbar offset; a restored one also loses its border on each
  // side.
  if (information.maximized) {
    rect.Top += kMaximizedToolbarHeight;
  } else {
    rect.Top += kRestoredToolbarHeight;
    rect.Left += information.borderWidth;
    rect.Right -= information.borderWidth;
    rect.Top += information.borderHeight;
    rect.Bottom -= information.borderHeight;
  }
  return true;
}

}  // namespace nx
