#pragma once
// A window system made of a table of windows, for the browser window search.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/BrowserWindows.h"
#include "base/Types.h"
#include "base/WideString.h"

namespace nx::test {

struct FakeWindow {
  platform::WindowHandle handle = 0;
  platform::WindowHandle parent = 0;  // 0: top-level
  std::u16string className;
  std::u16string text;
  std::uint32_t style = 0;
  TRect rect;
  platform::ThreadId thread = 1;
  std::uint32_t process = 100;
  // The window information; readable unless `noInformation`.
  platform::WindowInformation information{};
  bool noInformation = false;
};

inline constexpr std::uint32_t kBrowserFrameStyle =
    platform::kWsVisible | platform::kWsMaximizeBox | platform::kWsMinimizeBox;

// A visible top-level browser frame with both caption boxes.
inline FakeWindow BrowserFrame(platform::WindowHandle handle, TRect rect,
                               std::u16string text = {}) {
  FakeWindow window;
  window.handle = handle;
  window.className = u"Chrome_WidgetWin_1";
  window.text = std::move(text);
  window.style = kBrowserFrameStyle;
  window.rect = rect;
  return window;
}

// A visible child window.
inline FakeWindow ChildWindow(platform::WindowHandle handle, platform::WindowHandle parent,
                              std::u16string className, TRect rect) {
  FakeWindow window;
  window.handle = handle;
  window.parent = parent;
  window.className = std::move(className);
  window.style = platform::kWsVisible | platform::kWsChild;
  window.rect = rect;
  return window;
}

// Windows are enumerated in table order, children depth first; the calls
// that enumerate are counted so that tests can tell which stages ran. With
// `standInOwner` set, a window the search found none for gets a stand-in:
// a browser frame (handles from 1000 on) owned by that process and its
// thread of the same id, added to the table.
class FakeBrowserWindows : public platform::BrowserWindowSystem {
 public:
  using TWindow = platform::WindowHandle;
  using TWindowVisitor = platform::WindowVisitor;

  std::vector<FakeWindow> windows;
  TWindow foreground = 0;
  int topLevelEnumerations = 0;
  std::vector<platform::ThreadId> threadEnumerations;
  platform::ProcessId standInOwner = 0;
  int standInsAsked = 0;
  // The extensions whose host was announced, in order.
  std::vector<std::u16string> announcedHosts;

  TWindow ForegroundWindow() override { return foreground; }
  void EnumerateThreadWindows(platform::ThreadId thread, const TWindowVisitor& visit) override {
    threadEnumerations.push_back(thread);
    for (const FakeWindow& w : Snapshot()) {
      if (w.parent == 0 && w.thread == thread && !visit(w.handle)) return;
    }
  }
  void EnumerateTopLevelWindows(const TWindowVisitor& visit) override {
    ++topLevelEnumerations;
    for (const FakeWindow& w : Snapshot()) {
      if (w.parent == 0 && !visit(w.handle)) return;
    }
  }
  void EnumerateChildWindows(TWindow parent, const TWindowVisitor& visit) override {
    VisitChildren(parent, visit);
  }
  bool IsWindow(TWindow window) override { return Find(window) != nullptr; }
  bool IsWindowVisible(TWindow window) override {
    return (WindowStyle(window) & platform::kWsVisible) != 0;
  }
  std::uint32_t WindowStyle(TWindow window) override {
    const FakeWindow* w = Find(window);
    return w ? w->style : 0;
  }
  WideString ClassName(TWindow window) override {
    const FakeWindow* w = Find(window);
    return w ? WideString(w->className) : WideString();
  }
  WideString Caption(TWindow window) override {
    const FakeWindow* w = Find(window);
    return w ? WideString(w->text) : WideString();
  }
  bool WindowRect(TWindow window, TRect& rect) override {
    const FakeWindow* w = Find(window);
    if (w) rect = w->rect;
    return w != nullptr;
  }
  bool WindowInformation(TWindow window, platform::WindowInformation& information) override {
    const FakeWindow* w = Find(window);
    if (!w || w->noInformation) return false;
    information = w->information;
    return true;
  }
  platform::ThreadId WindowThreadProcess(TWindow window, platform::ProcessId& process) override {
    const FakeWindow* w = Find(window);
    process = w ? w->process : 0;
    return w ? w->thread : 0;
  }
  TWindow StandInFor(const WideString& title, const TRect& rect) override {
    ++standInsAsked;
    if (standInOwner == 0) return 0;
    FakeWindow standIn = BrowserFrame(static_cast<TWindow>(1000 + windows.size()), rect,
                                      std::u16string(title.View()));
    standIn.process = standInOwner;
    standIn.thread = standInOwner;
    windows.push_back(standIn);
    return standIn.handle;
  }

  void AnnounceExtensionHost(std::u16string_view extension) noexcept override {
    announcedHosts.emplace_back(extension);
  }

 private:
  const FakeWindow* Find(TWindow window) const {
    for (const FakeWindow& w : windows) {
      if (w.handle == window && window != 0) return &w;
    }
    return nullptr;
  }
  std::vector<FakeWindow> Snapshot() const { return windows; }
  bool VisitChildren(TWindow parent, const TWindowVisitor& visit) {
    for (const FakeWindow& w : Snapshot()) {
      if (w.parent != parent || parent == 0) continue;
      if (!visit(w.handle) || !VisitChildren(w.handle, visit)) return false;
    }
    return true;
  }
};

}  // namespace nx::test
