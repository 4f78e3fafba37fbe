// A browser on Linux has no window the host can ask about, so the browser
// windows the host is told about are stood in for by records of its own:
// nothing is made in any window system and no other process sees them.
#include "platform/BrowserWindows.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Diagnostics.h"

namespace nx::platform {
namespace {

// A visible browser frame with both caption boxes, as the search wants it.
constexpr std::uint32_t kStandInStyle = kWsPopup | kWsVisible | kWsMaximizeBox | kWsMinimizeBox;

// More stand-ins than a browser has windows; the handler makes one per
// window description the search found nothing for.
constexpr std::size_t kMaxStandIns = 64;

// Handles are unique within the process, whichever object made them: they
// travel to the password manager as the browser window and come back in its
// messages.
std::atomic<std::uint32_t> gLastStandInHandle{0};

WindowHandle NewStandInHandle() noexcept {
  WindowHandle handle = 0;
  while (handle == 0) handle = gLastStandInHandle.fetch_add(1) + 1;
  return handle;
}

struct StandIn {
  WindowHandle handle = 0;
  std::u16string title;
  TRect rect{};
};

class StandInBrowserWindows final : public BrowserWindowSystem {
 public:
  explicit StandInBrowserWindows(ProcessId browser) : FBrowser(browser) {}

  // Which browser window is in front cannot be told.
  WindowHandle ForegroundWindow() override { return 0; }

  // The browser's main thread has its process's id (Linux), and owns them all.
  void EnumerateThreadWindows(ThreadId thread, const WindowVisitor& visit) override {
    if (thread == 0 || thread != FBrowser) return;
    EnumerateTopLevelWindows(visit);
  }
  void EnumerateTopLevelWindows(const WindowVisitor& visit) override {
    for (const WindowHandle window : Handles()) {
      if (!visit(window)) return;
    }
  }
  // A stand-in has no children.
  void EnumerateChildWindows(WindowHandle /*parent*/, const WindowVisitor& /*visit*/) override {}

  bool IsWindow(WindowHandle window) override { return Find(window).has_value(); }
  bool IsWindowVisible(WindowHandle window) override { return IsWindow(window); }
  std::uint32_t WindowStyle(WindowHandle window) override {
    return IsWindow(window) ? kStandInStyle : 0;
  }
  WideString ClassName(WindowHandle window) override {
    return IsWindow(window) ? WideString(kBrowserFrameClassName) : WideString();
  }
  WideString Caption(WindowHandle window) override {
    const std::optional<StandIn> standIn = Find(window);
    return standIn ? WideString(standIn->title) : WideString();
  }
  bool WindowRect(WindowHandle window, TRect& rect) override {
    const std::optional<StandIn> standIn = Find(window);
    if (standIn) rect = standIn->rect;
    return standIn.has_value();
  }
  // A frame without borders, never maximized: the client area is the window.
  bool WindowInformation(WindowHandle window, platform::WindowInformation& information) override {
    const std::optional<StandIn> standIn = Find(window);
    if (!standIn) return false;
    information.client = standIn->rect;
    information.borderWidth = 0;
    information.borderHeight = 0;
    information.maximized = false;
    return true;
  }
  ThreadId WindowThreadProcess(WindowHandle window, ProcessId& process) override {
    process = IsWindow(window) ? FBrowser : 0;
    return process;
  }

  WindowHandle StandInFor(const WideString& title, const TRect& rect) override {
    if (FBrowser == 0) return 0;
    StandIn standIn;
    // As a window's text is read: up to a NUL, and no longer than a caption.
    standIn.title = std::u16string(title.View().substr(0, title.View().find(u'\0')));
    if (standIn.title.size() > kMaxCaptionLength) standIn.title.resize(kMaxCaptionLength);
    standIn.rect = rect;
    const std::lock_guard lock(FMutex);
    if (FStandIns.size() >= kMaxStandIns) {
      RecordError(u"standing in for a browser window",
                  u"the browser's windows have all the stand-ins there may be");
      return 0;
    }
    standIn.handle = NewStandInHandle();
    FStandIns.push_back(std::move(standIn));
    return FStandIns.back().handle;
  }

  void AnnounceExtensionHost(std::u16string_view /*extension*/) noexcept override {}

 private:
  std::optional<StandIn> Find(WindowHandle window) {
    if (window == 0) return std::nullopt;
    const std::lock_guard lock(FMutex);
    for (const StandIn& standIn : FStandIns) {
      if (standIn.handle == window) return standIn;
    }
    return std::nullopt;
  }
  // The visitors call back into this object, so they run on a copy.
  std::vector<WindowHandle> Handles() {
    const std::lock_guard lock(FMutex);
    std::vector<WindowHandle> handles;
    handles.reserve(FStandIns.size());
    for (const StandIn& standIn : FStandIns) handles.push_back(standIn.handle);
    return handles;
  }

  const ProcessId FBrowser;
  std::mutex FMutex;
  std::vector<StandIn> FStandIns;
};

}  // namespace

std::unique_ptr<BrowserWindowSystem> CreateBrowserWindowSystem(ProcessId browser) {
  return std::make_unique<StandInBrowserWindows>(browser);
}

}  // namespace nx::platform
