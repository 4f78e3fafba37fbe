// The window search against a real browser-like window of another process:
// a frame of a browser class with both caption boxes and a visible page-area
// child, made by the peer process.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "ChildProcess.h"
#include "UniqueName.h"
#include "RecordingActionHandler.h"
#include "WindowPeer.h"
#include "platform/Text.h"
#include "platform/Windows.h"
#include "support/BrowserProcess.h"
#include "support/uProjectFilesLocation.h"

namespace nx::test {
namespace {

using namespace std::chrono_literals;
using platform::WindowHandle;

// A title of our own, so that parallel test processes never find each
// other's windows.
std::string UniqueTitle() { return UniqueName("nxNMHost browser "); }

class BrowserPeer {
 public:
  explicit BrowserPeer(const std::string& title) : FProcess("nxWindowPeer", {"--browser", title}) {
    if (!FProcess.WaitForOutput("\n", 20s)) return;
    std::istringstream line(FProcess.Output());
    std::string word;
    line >> word >> frame >> word >> content;
  }
  ~BrowserPeer() {
    if (platform::IsWindowHandle(frame)) platform::PostWindowMessage(frame, peer::kQuit, 0, 0);
    FProcess.Wait(20s);
  }
  BrowserPeer(const BrowserPeer&) = delete;
  BrowserPeer& operator=(const BrowserPeer&) = delete;

  WindowHandle frame = 0;
  WindowHandle content = 0;

 private:
  ChildProcess FProcess;
};

struct PlatformHandler : RecordingActionHandler {
  PlatformHandler() : RecordingActionHandler(CreatePlatformBrowserWindowSystem()) {}
  using TCustomActionHandler::FBrowserPID;
  using TCustomActionHandler::FindBrowserWindow;
};

TEST(RealBrowserWindow, WindowFactsOfAnotherProcess) {
  const std::string title = UniqueTitle();
  BrowserPeer peer(title);
  ASSERT_TRUE(platform::IsWindowHandle(peer.frame));
  ASSERT_TRUE(platform::IsWindowHandle(peer.content));

  EXPECT_EQ(GetWindowClassName(peer.frame), u"Chrome_WidgetWin_1");
  EXPECT_TRUE(IsChromeWindowClassName(GetWindowClassName(peer.frame).View()));
  EXPECT_EQ(GetWindowCaption(peer.frame), WideString(std::u16string(title.begin(), title.end())));
  EXPECT_FALSE(IsWindowOfCurrentProcess(peer.frame));
  EXPECT_FALSE(IsWindowOfCurrentProcess(0));

  WindowHandle found = 0;
  EXPECT_TRUE(FindChildWindow(
      peer.frame,
      [](WindowHandle w) { return GetWindowClassName(w) == u"Chrome_RenderWidgetHostHWND"; },
      found));
  EXPECT_EQ(found, peer.content);
  EXPECT_FALSE(FindChildWindow(
      peer.frame, [](WindowHandle) { return false; }, found));
  EXPECT_EQ(found, 0u);

  const std::u16string exe =
      platform::LowerCase(ExtractFileName(GetWindowProcessFileName(peer.frame).View()).View());
  EXPECT_EQ(exe.rfind(u"nxwindowpeer", 0), 0u) << Utf8(exe);
  EXPECT_TRUE(GetWindowProcessFileName(0).empty());
}

TEST(RealBrowserWindow, AWindowThatDoesNotAnswerForItsTextHasNone) {
  // The peer's hidden window answers no text request.
  const std::string name = UniqueTitle();
  ChildProcess process("nxWindowPeer", {name});
  ASSERT_TRUE(process.WaitForOutput("\n", 20s));
  std::istringstream line(process.Output());
  std::string word;
  WindowHandle window = 0;
  line >> word >> window;
  ASSERT_TRUE(platform::IsWindowHandle(window));
  EXPECT_EQ(GetWindowClassName(window), u"TPUtilWindow");
  EXPECT_TRUE(GetWindowCaption(window).empty());
  // Where a window of another process takes no message, the peer is ended.
  if (!platform::PostWindowMessage(window, peer::kQuit, 0, 0)) process.Kill();
  EXPECT_TRUE(process.Wait(20s));
}

TEST(RealBrowserWindow, OwnWindowsAndDestroyedWindows) {
  platform::WindowAttributes description;
  description.text = u"own caption";
  WindowHandle own = platform::CreateWindowFor(description, {});
  ASSERT_NE(own, 0u);
  EXPECT_TRUE(IsWindowOfCurrentProcess(own));
  EXPECT_EQ(GetWindowCaption(own), u"own caption");
  EXPECT_EQ(GetWindowClassName(own), u"TPUtilWindow");
  platform::DestroyOwnWindow(own);
  EXPECT_FALSE(IsWindowOfCurrentProcess(own));
  EXPECT_TRUE(GetWindowCaption(own).empty());
  EXPECT_TRUE(GetWindowClassName(own).empty());
}

TEST(RealBrowserWindow, SearchFindsTheFrameAndItsPageArea) {
  // Where browsers have no windows of this window system, the search finds
  // only the stand-ins of the host's own browser (tested with them).
  if (platform::BrowserWindowsNeedStandIns()) GTEST_SKIP() << "the search looks at stand-ins only";
  const std::string title = UniqueTitle();
  BrowserPeer peer(title);
  ASSERT_TRUE(platform::IsWindowHandle(peer.frame));
  TRect frameRect;
  TRect contentRect;
  ASSERT_TRUE(platform::WindowRectangle(peer.frame, frameRect));
  ASSERT_TRUE(platform::WindowRectangle(peer.content, contentRect));

  // The title as the browser reports it: a part of the text, in other case.
  const std::string tail = title.substr(title.size() - 8);
  PlatformHandler handler;
  EXPECT_EQ(
      handler.FindBrowserWindow(WideString(std::u16string(tail.begin(), tail.end())), frameRect),
      peer.frame);
  EXPECT_NE(handler.FBrowserPID, 0u);
  EXPECT_NE(handler.FBrowserPID, platform::CurrentProcessId());

  std::u16string upper(title.begin(), title.end());
  for (char16_t& c : upper) c = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
  const TWindowDescription window{
      .WindowTabTitle = WideString(upper),
      .WindowLeft = frameRect.Left,
      .WindowTop = frameRect.Top,
      .WindowWidth = static_cast<std::uint32_t>(frameRect.Right - frameRect.Left),
      .WindowHeight = static_cast<std::uint32_t>(frameRect.Bottom - frameRect.Top)};
  handler.Receive(TBrowserElementFocused{
      .Window = window, .ControlRect = {1, 2, 11, 12}, .Url = u"u", .DOMXml = u"x"});
  const TRect moved{contentRect.Left + 1, contentRect.Top + 2, contentRect.Left + 11,
                    contentRect.Top + 12};
  EXPECT_EQ(handler.calls, std::vector<std::string>{"ElementFocused(" + Hex(peer.frame) + "," +
                                                    Text(moved) + ",u,x)"});
}

}  // namespace
}  // namespace nx::test
