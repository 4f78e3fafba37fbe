#include "actions/BrowserWindows.h"

#include "platform/Text.h"
#include "support/BrowserProcess.h"

namespace nx {
namespace {

class TPlatformBrowserWindowSystem final : public TBrowserWindowSystem {
 public:
  TPlatformBrowserWindowSystem()
      : FStandIns(platform::BrowserWindowsNeedStandIns()),
        FBrowser(FStandIns ? StartingBrowserProcessId() : 0) {}

  TWindow ForegroundWindow() override {
    const TWindow window = platform::ForegroundWindowHandle();
    return IsOfOurBrowser(window) ? window : 0;
  }
  void EnumerateThreadWindows(platform::ThreadId thread, const TWindowVisitor& visit) override {
    platform::EnumerateThreadWindows(
        thread, [&](TWindow window) { return !IsOfOurBrowser(window) || visit(window); });
  }
  void EnumerateTopLevelWindows(const TWindowVisitor& visit) override {
    platform::EnumerateTopLevelWindows(
        [&](TWindow window) { return !IsOfOurBrowser(window) || visit(window); });
  }
  void EnumerateChildWindows(TWindow parent, const TWindowVisitor& visit) override {
    platform::EnumerateChildWindows(parent, visit);
  }
  bool IsWindow(TWindow window) override { return platform::IsWindowHandle(window); }
  bool IsWindowVisible(TWindow window) override { return platform::IsWindowVisibleHandle(window); }
  std::uint32_t WindowStyle(TWindow window) override { return platform::WindowStyle(window); }
  WideString ClassName(TWindow window) override { return GetWindowClassName(window); }
  WideString Caption(TWindow window) override { return GetWindowCaption(window); }
  bool WindowRect(TWindow window, TRect& rect) override {
    return platform::WindowRectangle(window, rect);
  }
  bool WindowInformation(TWindow window, platform::WindowInformation& information) override {
    return platform::GetWindowInformation(window, information);
  }
  platform::ThreadId WindowThreadProcess(TWindow window, std::uint32_t& process) override {
    platform::ProcessId id = 0;
    const platform::ThreadId thread = platform::WindowThreadProcess(window, &id);
    process = id;
    return thread;
  }

  TWindow CreateBrowserStandIn(const WideString& title, const TRect& rect) override {
    if (!FStandIns || FBrowser == 0) return 0;
    platform::WindowAttributes frame;
    frame.className = u"Chrome_WidgetWin_1";
    frame.text = std::u16string(title.View());
    frame.style = platform::kWsPopup | platform::kWsVisible | platform::kWsMaximizeBox |
                  platform::kWsMinimizeBox;
    frame.exStyle = 0;
    frame.rect = rect;
    // Its process and main thread are the browser's (a main thread's id is
    // its process's id on Linux).
    frame.standInFor = FBrowser;
    frame.standInThread = FBrowser;
    return platform::CreateWindowFor(frame, {});
  }

 private:
  // Where browser windows are stood in, only the stand-ins of the browser that
  // started this host count: other hosts' stand-ins name other browsers.
  bool IsOfOurBrowser(TWindow window) {
    if (!FStandIns || window == 0) return true;
    platform::ProcessId process = 0;
    platform::WindowThreadProcess(window, &process);
    return FBrowser != 0 && process == FBrowser;
  }

  bool FStandIns;
  std::uint32_t FBrowser;
};

bool ContainsTitle(std::u16string_view text, std::u16string_view title) {
  // An empty title names no window.
  if (title.empty()) return false;
  return platform::LowerCase(text).find(platform::LowerCase(title)) != std::u16string::npos;
}

}  // namespace

std::unique_ptr<TBrowserWindowSystem> CreatePlatformBrowserWindowSystem() {
  return std::make_unique<TPlatformBrowserWindowSystem>();
}

bool FindBrowserWindowEnumProc(TBrowserWindowSystem& windows, platform::WindowHandle window,
                               TFindWebBrowserWindowInfo& info) {
  if (!windows.IsWindowVisible(window)) return true;
  constexpr std::uint32_t kCaptionBoxes = platform::kWsMaximizeBox | platform::kWsMinimizeBox;
  if ((windows.WindowStyle(window) & kCaptionBoxes) != kCaptionBoxes) return true;
  if (!IsChromeWindowClassName(windows.ClassName(window).View())) return true;
  TRect rect;
  if (!windows.WindowRect(window, rect)) return true;
  if (rect != info.rcWindow) {
    info.PossibleOtherRectWnd = window;
    return true;
  }
  if (ContainsTitle(windows.Caption(window).View(), info.WindowTabTitle.View())) {
    *info.lpWnd = window;
    return false;
  }
  info.PossibleWnd = window;
  return true;
}

bool GetBrowserContentOrigin(TBrowserWindowSystem& windows, platform::WindowHandle window,
                             TRect& rect) {
  rect = {};
  if (window == 0 || !windows.IsWindow(window)) return false;
  platform::WindowHandle content = 0;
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
  if (!windows.WindowInformation(window, information)) return windows.WindowRect(window, rect);
  rect = information.client;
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
