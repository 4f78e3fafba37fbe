// The browser window search and the page-area origin, against a table of
// windows.
#include "actions/BrowserWindows.h"

#include <gtest/gtest.h>

#include <limits>

#include "FakeBrowserWindows.h"
#include "RecordingActionHandler.h"

namespace nx::test {
namespace {

using platform::WindowHandle;

// The rectangle the description reports; the "other rectangle" case shows that widening Right by
// one already breaks the match.
const TRect kReported{10, 20, 810, 620};

// One window, handle 7, against the description. Exact means the title occurs in the window text
// ignoring case and the rectangle is the reported one; Possible means the rectangle matches but
// the title does not, an empty title included; OtherRect means the rectangle differs. A window
// without visibility, a maximize box or a minimize box, or whose class name differs in a digit or
// in letter case, is ignored.
TEST(BrowserWindowTest, OneWindowAgainstTheDescription) {
  enum class Outcome { Exact, Possible, OtherRect, Ignored };
  struct Case {
    const char* what;
    FakeWindow window;
    const char16_t* title;
    Outcome outcome;
  };
  const auto with = [](FakeWindow w, auto change) {
    change(w);
    return w;
  };
  const FakeWindow frame = BrowserFrame(7, kReported, u"Mail - My Tab - Browser");
  const Case cases[] = {
      {"title inside the text, any letter case", frame, u"my TAB", Outcome::Exact},
      {"text without the title", frame, u"Other", Outcome::Possible},
      {"empty title never matches", frame, u"", Outcome::Possible},
      {"other rectangle", with(frame, [](FakeWindow& w) { w.rect.Right += 1; }), u"My Tab",
       Outcome::OtherRect},
      {"invisible", with(frame, [](FakeWindow& w) { w.style &= ~platform::kWsVisible; }), u"My Tab",
       Outcome::Ignored},
      {"no maximize box", with(frame, [](FakeWindow& w) { w.style &= ~platform::kWsMaximizeBox; }),
       u"My Tab", Outcome::Ignored},
      {"no minimize box", with(frame, [](FakeWindow& w) { w.style &= ~platform::kWsMinimizeBox; }),
       u"My Tab", Outcome::Ignored},
      {"Yandex frame",
       with(frame, [](FakeWindow& w) { w.className = u"YandexBrowser_WidgetWin_1"; }), u"My Tab",
       Outcome::Exact},
      {"other final digit", with(frame, [](FakeWindow& w) { w.className = u"Chrome_WidgetWin_2"; }),
       u"My Tab", Outcome::Ignored},
      {"other letter case", with(frame, [](FakeWindow& w) { w.className = u"chrome_widgetwin_1"; }),
       u"My Tab", Outcome::Ignored},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeBrowserWindows windows;
    windows.windows = {c.window};
    WindowHandle found = 0;
    TFindWebBrowserWindowInfo info;
    info.WindowTabTitle = c.title;
    info.rcWindow = kReported;
    info.lpWnd = &found;
    // The return value says whether enumeration goes on: false only for an exact match, which is
    // also stored through lpWnd, while candidates are kept in the info.
    const bool goOn = FindBrowserWindowEnumProc(windows, 7, info);
    EXPECT_EQ(goOn, c.outcome != Outcome::Exact);
    EXPECT_EQ(found, c.outcome == Outcome::Exact ? 7u : 0u);
    EXPECT_EQ(info.PossibleWnd, c.outcome == Outcome::Possible ? 7u : 0u);
    EXPECT_EQ(info.PossibleOtherRectWnd, c.outcome == Outcome::OtherRect ? 7u : 0u);
  }
}

// A handler whose search state the tests can see.
struct SearchingHandler : RecordingActionHandler {
  // The fixture's table is emptied so each case sees only its own windows and no foreground
  // window.
  SearchingHandler() {
    browserWindows->windows.clear();
    browserWindows->foreground = 0;
  }
  using TCustomActionHandler::FBrowserPID;
  using TCustomActionHandler::FBrowserThreadID;
  using TCustomActionHandler::FindBrowserWindow;
};

// The process id is ten times the thread, so both remembered values can be told apart: thread 7
// gives process 70.
FakeWindow OnThread(FakeWindow w, platform::ThreadId thread) {
  w.thread = thread;
  w.process = thread * 10;
  return w;
}

TEST(BrowserWindowTest, SearchStagesAndCandidates) {
  const TRect other{0, 0, 100, 100};
  struct Case {
    const char* what;
    std::vector<FakeWindow> windows;
    WindowHandle foreground;
    WindowHandle expected;
    int desktopSearches;
  };
  // The foreground window is tried first, and if it has the reported rectangle the desktop is not
  // enumerated. Otherwise one desktop enumeration decides: an exact match, else the last window
  // with the rectangle, else the last frame with another rectangle; the child window in the fifth
  // case is passed over even with the reported rectangle.
  const Case cases[] = {
      {"exact foreground window: nothing else is searched",
       {BrowserFrame(2, kReported, u"Tab"), BrowserFrame(1, kReported, u"Tab")},
       1,
       1,
       0},
      {"foreground with the rectangle but another title: the desktop is not searched",
       {BrowserFrame(2, kReported, u"Tab"), BrowserFrame(1, kReported, u"News")},
       1,
       1,
       0},
      {"exact match anywhere beats candidates",
       {BrowserFrame(1, other, u"Tab"), BrowserFrame(3, kReported, u"News"),
        BrowserFrame(2, kReported, u"My Tab")},
       0,
       2,
       1},
      {"the last window with the rectangle",
       {BrowserFrame(1, kReported, u"A"), BrowserFrame(2, kReported, u"B"),
        BrowserFrame(3, other, u"Tab")},
       0,
       2,
       1},
      {"the last frame with another rectangle is the last resort",
       {BrowserFrame(1, other, u"Tab"), BrowserFrame(2, other, u"Tab"),
        ChildWindow(3, 2, u"Chrome_WidgetWin_1", kReported)},
       0,
       2,
       1},
      {"foreground candidate of another rectangle does not stop the search",
       {BrowserFrame(1, other, u"Tab"), BrowserFrame(2, kReported, u"x")},
       1,
       2,
       1},
      {"nothing", {ChildWindow(1, 0, u"Chrome_WidgetWin_9", kReported)}, 1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SearchingHandler handler;
    handler.browserWindows->windows = c.windows;
    handler.browserWindows->foreground = c.foreground;
    EXPECT_EQ(handler.FindBrowserWindow(u"tab", kReported), c.expected);
    EXPECT_EQ(handler.browserWindows->topLevelEnumerations, c.desktopSearches);
    // A fresh handler knows no browser thread, so no thread is enumerated.
    EXPECT_TRUE(handler.browserWindows->threadEnumerations.empty());
  }
}

// Only a candidate of another rectangle is found, yet it still fixes thread 7 and process 70.
TEST(BrowserWindowTest, TheFirstResultFixesTheBrowserThreadForLaterSearches) {
  SearchingHandler handler;
  handler.browserWindows->windows = {OnThread(BrowserFrame(1, {0, 0, 5, 5}, u"Tab"), 7)};
  EXPECT_EQ(handler.FindBrowserWindow(u"Tab", kReported), 1u);
  EXPECT_EQ(handler.FBrowserThreadID, 7u);
  EXPECT_EQ(handler.FBrowserPID, 70u);

  // The browser's thread is searched before the desktop; a window there with
  // the rectangle spares the desktop search even though the desktop holds
  // an exact match.
  handler.browserWindows->windows = {OnThread(BrowserFrame(3, kReported, u"Tab"), 8),
                                     OnThread(BrowserFrame(2, kReported, u"News"), 7)};
  handler.browserWindows->topLevelEnumerations = 0;
  // Window 2 on thread 7 has the rectangle under the title "News" and wins over the exact match 3
  // on thread 8, because the remembered thread is enumerated first.
  EXPECT_EQ(handler.FindBrowserWindow(u"Tab", kReported), 2u);
  EXPECT_EQ(handler.browserWindows->threadEnumerations, std::vector<platform::ThreadId>{7});
  EXPECT_EQ(handler.browserWindows->topLevelEnumerations, 0);

  // Without a candidate on that thread the desktop decides; the remembered
  // thread and process stay.
  handler.browserWindows->windows = {OnThread(BrowserFrame(3, kReported, u"Tab"), 8)};
  // Nothing is on thread 7 now, so the desktop finds window 3, and its thread 8 and process 80 do
  // not replace the remembered ones.
  EXPECT_EQ(handler.FindBrowserWindow(u"Tab", kReported), 3u);
  EXPECT_EQ(handler.browserWindows->topLevelEnumerations, 1);
  EXPECT_EQ(handler.FBrowserThreadID, 7u);
  EXPECT_EQ(handler.FBrowserPID, 70u);
}

TEST(BrowserWindowTest, NothingFoundLeavesTheBrowserUnknown) {
  SearchingHandler handler;
  EXPECT_EQ(handler.FindBrowserWindow(u"Tab", kReported), 0u);
  EXPECT_EQ(handler.FBrowserThreadID, 0u);
  EXPECT_EQ(handler.FBrowserPID, 0u);
  EXPECT_TRUE(handler.browserWindows->threadEnumerations.empty());
}

// Where the system has none of the browser's windows, a description the
// search found nothing for gets the system's stand-in, which then is the
// browser window like a found one: it names the browser's thread and
// process, and the next description finds it without another stand-in.
TEST(BrowserWindowTest, AStandInOnlyWhenNothingIsFound) {
  SearchingHandler handler;
  handler.browserWindows->standInOwner = 4321;
  const WindowHandle standIn = handler.FindBrowserWindow(u"", kReported);
  ASSERT_NE(standIn, 0u);
  EXPECT_EQ(handler.browserWindows->standInsAsked, 1);
  EXPECT_EQ(handler.FBrowserThreadID, 4321u);
  EXPECT_EQ(handler.FBrowserPID, 4321u);
  EXPECT_EQ(handler.FindBrowserWindow(u"Later Title", {0, 0, 640, 480}), standIn);
  EXPECT_EQ(handler.browserWindows->threadEnumerations, std::vector<platform::ThreadId>{4321});
  EXPECT_EQ(handler.browserWindows->standInsAsked, 1);

  // A found window, even a candidate of another rectangle, is never stood in for.
  SearchingHandler found;
  found.browserWindows->standInOwner = 4321;
  found.browserWindows->windows = {BrowserFrame(1, {0, 0, 5, 5}, u"Tab")};
  EXPECT_EQ(found.FindBrowserWindow(u"Tab", kReported), 1u);
  EXPECT_EQ(found.browserWindows->standInsAsked, 0);
}

TEST(BrowserWindowTest, PageAreaOrigin) {
  struct Case {
    const char* what;
    std::vector<FakeWindow> windows;
    bool result;
    TRect origin;
  };
  FakeWindow restored = BrowserFrame(1, {0, 0, 900, 700});
  // A client rectangle and the two border sizes, 4 and 5, that the estimates below use.
  restored.information = {{10, 20, 810, 620}, 4, 5, false};
  FakeWindow maximized = restored;
  maximized.information.maximized = true;
  FakeWindow unreadable = restored;
  unreadable.noInformation = true;
  FakeWindow hiddenContent = ChildWindow(3, 1, u"Chrome_RenderWidgetHostHWND", {1, 2, 3, 4});
  hiddenContent.style = platform::kWsChild;
  // The first visible content window, found through nested children, gives the origin; a hidden
  // one is skipped. Without one, a restored window gives left 10+4=14, right 810-4=806, top
  // 20+72+5=97 and bottom 620-5=615; when maximized only the top moves, to 20+61=81. Unreadable
  // information falls back to the window rectangle.
  const Case cases[] = {
      {"content window deep down",
       {restored, ChildWindow(2, 1, u"Intermediate D3D Window", {0, 0, 9, 9}),
        ChildWindow(3, 2, u"Chrome_RenderWidgetHostHWND", {30, 140, 800, 600})},
       true,
       {30, 140, 800, 600}},
      {"the first visible content window",
       {restored, hiddenContent, ChildWindow(4, 1, u"Chrome_RenderWidgetHostHWND", {5, 6, 7, 8}),
        ChildWindow(5, 1, u"Chrome_RenderWidgetHostHWND", {9, 9, 9, 9})},
       true,
       {5, 6, 7, 8}},
      {"restored, estimated below the toolbars and inside the borders",
       {restored, hiddenContent},
       true,
       {14, 20 + 72 + 5, 806, 615}},
      {"maximized, estimated below the toolbars", {maximized}, true, {10, 20 + 61, 810, 620}},
      {"without window information: the window rectangle", {unreadable}, true, {0, 0, 900, 700}},
      {"no window", {}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeBrowserWindows windows;
    windows.windows = c.windows;
    // The -1 fill shows that a failed lookup still writes the origin: the "no window" case expects
    // an all-zero rectangle.
    TRect origin{-1, -1, -1, -1};
    EXPECT_EQ(GetBrowserContentOrigin(windows, 1, origin), c.result);
    EXPECT_EQ(origin, c.origin);
  }
}

TEST(BrowserWindowTest, PageRectanglesMoveByThePageOriginUnlessEmpty) {
  struct Case {
    TRect page;
    TRect screen;
  };
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  // The expected values show a page origin of (100, 200): {1,2,11,12} becomes {101,202,111,212}
  // and {-20,-30,-10,-5} becomes {80,170,90,195}. A rectangle without area stays put. Near the top
  // each coordinate is capped at kMax, so kMax-150 plus 100 gives kMax-50 and right and bottom
  // stay kMax.
  const Case cases[] = {
      {{1, 2, 11, 12}, {101, 202, 111, 212}},
      {{5, 5, 5, 50}, {5, 5, 5, 50}},  // no area
      {{0, 0, 0, 0}, {0, 0, 0, 0}},
      {{-20, -30, -10, -5}, {80, 170, 90, 195}},
      // A hostile rectangle stops at the coordinate range.
      {{kMax - 150, kMax - 250, kMax, kMax}, {kMax - 50, kMax - 50, kMax, kMax}},
  };
  for (const Case& c : cases) {
    RecordingActionHandler handler;
    handler.Receive(TBrowserElementFocused{
        .Window = {.WindowTabTitle = u"t"}, .ControlRect = c.page, .Url = u"u", .DOMXml = u"x"});
    EXPECT_EQ(handler.calls,
              std::vector<std::string>{"ElementFocused(0x1234," + Text(c.screen) + ",u,x)"})
        << Text(c.page);
  }
  // Without a browser window the rectangle stays where it is.
  RecordingActionHandler handler;
  // With the table empty no window is found, so the call names window 0 and the element rectangle
  // is passed on unmoved.
  handler.browserWindows->windows.clear();
  handler.Receive(TBrowserGetActiveElementScreenRect{
      .Window = {.WindowTabTitle = u"t"}, .MessageID = 3, .ElementRect = {1, 2, 11, 12}});
  EXPECT_EQ(handler.calls, std::vector<std::string>{"GetActiveElementScreenRect(0,3,(1,2,11,12))"});
}

}  // namespace
}  // namespace nx::test
