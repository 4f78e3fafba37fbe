// The POSIX browser windows: stand-ins kept by the window system object, with
// the facts the browser window search reads, and nothing else.
#include "platform/BrowserWindows.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "actions/BrowserWindows.h"

namespace nx::platform {
namespace {

constexpr ProcessId kBrowser = 4321;
const TRect kRect{10, 20, 810, 620};

std::vector<WindowHandle> TopLevel(BrowserWindowSystem& windows) {
  std::vector<WindowHandle> handles;
  windows.EnumerateTopLevelWindows([&](WindowHandle window) {
    handles.push_back(window);
    return true;
  });
  return handles;
}

TEST(PosixBrowserWindows, AStandInHasTheFactsOfAVisibleBrowserFrameOfTheBrowser) {
  const auto windows = CreateBrowserWindowSystem(kBrowser);
  const WindowHandle window = windows->StandInFor(u"Login - Example", kRect);
  ASSERT_NE(window, 0u);
  EXPECT_TRUE(windows->IsWindow(window));
  EXPECT_TRUE(windows->IsWindowVisible(window));
  EXPECT_EQ(windows->WindowStyle(window), kWsPopup | kWsVisible | kWsMaximizeBox | kWsMinimizeBox);
  EXPECT_EQ(windows->ClassName(window), u"Chrome_WidgetWin_1");
  EXPECT_EQ(windows->Caption(window), u"Login - Example");
  TRect rect;
  ASSERT_TRUE(windows->WindowRect(window, rect));
  EXPECT_EQ(rect, kRect);
  WindowInformation information;
  information.borderWidth = information.borderHeight = 9;
  information.maximized = true;
  ASSERT_TRUE(windows->WindowInformation(window, information));
  EXPECT_EQ(information.client, kRect);
  EXPECT_EQ(information.borderWidth, 0);
  EXPECT_EQ(information.borderHeight, 0);
  EXPECT_FALSE(information.maximized);
  // The browser's main thread, whose id is its process's, owns it.
  ProcessId process = 0;
  EXPECT_EQ(windows->WindowThreadProcess(window, process), kBrowser);
  EXPECT_EQ(process, kBrowser);
  bool anyChild = false;
  windows->EnumerateChildWindows(window, [&](WindowHandle) { return anyChild = true; });
  EXPECT_FALSE(anyChild);
  // Which browser window is in front cannot be told.
  EXPECT_EQ(windows->ForegroundWindow(), 0u);

  // The search's own steps take it for the browser window it stands for.
  WindowHandle found = 0;
  TFindWebBrowserWindowInfo info;
  info.WindowTabTitle = u"login";
  info.rcWindow = kRect;
  info.lpWnd = &found;
  EXPECT_FALSE(FindBrowserWindowEnumProc(*windows, window, info));
  EXPECT_EQ(found, window);
  TRect page;
  ASSERT_TRUE(GetBrowserContentOrigin(*windows, window, page));
  EXPECT_EQ(page, (TRect{10, 20 + kRestoredToolbarHeight, 810, 620}));
}

TEST(PosixBrowserWindows, HandlesAndFactsOfNoStandIn) {
  const auto windows = CreateBrowserWindowSystem(kBrowser);
  const WindowHandle window = windows->StandInFor(u"t", kRect);
  for (const WindowHandle other : {WindowHandle{0}, window + 1, ~WindowHandle{0}}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(windows->IsWindow(other));
    EXPECT_FALSE(windows->IsWindowVisible(other));
    EXPECT_EQ(windows->WindowStyle(other), 0u);
    EXPECT_TRUE(windows->ClassName(other).empty());
    EXPECT_TRUE(windows->Caption(other).empty());
    TRect rect{1, 2, 3, 4};
    EXPECT_FALSE(windows->WindowRect(other, rect));
    WindowInformation information;
    EXPECT_FALSE(windows->WindowInformation(other, information));
    ProcessId process = 7;
    EXPECT_EQ(windows->WindowThreadProcess(other, process), 0u);
    EXPECT_EQ(process, 0u);
  }
}

// Handles are unique within the process and never 0; each object sees only
// its own stand-ins (no other object, let alone another process, sees them),
// in the order they were made.
TEST(PosixBrowserWindows, EachObjectEnumeratesItsOwnStandIns) {
  const auto first = CreateBrowserWindowSystem(kBrowser);
  const auto second = CreateBrowserWindowSystem(kBrowser);
  const WindowHandle a = first->StandInFor(u"a", kRect);
  const WindowHandle b = second->StandInFor(u"b", kRect);
  const WindowHandle c = first->StandInFor(u"c", {0, 0, 1, 1});
  EXPECT_EQ((std::set<WindowHandle>{0, a, b, c}).size(), 4u);
  EXPECT_EQ(TopLevel(*first), (std::vector<WindowHandle>{a, c}));
  EXPECT_EQ(TopLevel(*second), std::vector<WindowHandle>{b});
  EXPECT_FALSE(first->IsWindow(b));
  EXPECT_FALSE(second->IsWindow(a));

  // A visitor that stops the enumeration; one that calls back into the object.
  std::vector<WindowHandle> visited;
  first->EnumerateTopLevelWindows([&](WindowHandle window) {
    visited.push_back(window);
    return false;
  });
  EXPECT_EQ(visited, std::vector<WindowHandle>{a});
  std::vector<std::u16string> captions;
  first->EnumerateTopLevelWindows([&](WindowHandle window) {
    captions.emplace_back(first->Caption(window).View());
    return true;
  });
  EXPECT_EQ(captions, (std::vector<std::u16string>{u"a", u"c"}));

  // The browser's thread has them all; any other thread none.
  for (const auto& [thread, expected] : {std::pair{ThreadId{kBrowser}, std::size_t{2}},
                                         std::pair{ThreadId{kBrowser + 1}, std::size_t{0}},
                                         std::pair{ThreadId{0}, std::size_t{0}}}) {
    std::size_t count = 0;
    first->EnumerateThreadWindows(thread, [&](WindowHandle) {
      ++count;
      return true;
    });
    EXPECT_EQ(count, expected) << thread;
  }
}

TEST(PosixBrowserWindows, TitlesAreKeptAsAWindowTextIsRead) {
  const auto windows = CreateBrowserWindowSystem(kBrowser);
  struct Case {
    const char* what;
    std::u16string title;
    std::u16string caption;
  };
  const Case cases[] = {
      {"empty (a tab still loading)", u"", u""},
      {"up to a NUL", std::u16string(u"Tab\0hidden", 10), u"Tab"},
      {"at most a caption's length", std::u16string(5000, u'x'),
       std::u16string(kMaxCaptionLength, u'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WindowHandle window = windows->StandInFor(WideString(c.title), kRect);
    ASSERT_NE(window, 0u);
    EXPECT_EQ(windows->Caption(window), WideString(c.caption));
  }
}

TEST(PosixBrowserWindows, NoStandInsWithoutABrowserOrBeyondTheBound) {
  const auto none = CreateBrowserWindowSystem(0);
  EXPECT_EQ(none->StandInFor(u"Tab", kRect), 0u);
  EXPECT_TRUE(TopLevel(*none).empty());

  // The browser describes its windows: their number is bounded.
  const auto windows = CreateBrowserWindowSystem(kBrowser);
  std::size_t made = 0;
  while (made < 1000 && windows->StandInFor(u"Tab", kRect) != 0) ++made;
  EXPECT_GE(made, 16u);
  EXPECT_LT(made, 1000u);
  EXPECT_EQ(TopLevel(*windows).size(), made);
}

}  // namespace
}  // namespace nx::platform
