// The system's browser windows and the window search against a real
// browser-like window of another process: a frame of a browser class with
// both caption boxes and a visible page-area child, made by the peer process.
// Windows only: elsewhere the browser's windows are stood in for
// (tests/platform/posix/BrowserWindowsTest.cpp).
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <sstream>
#include <vector>

#include "ChildProcess.h"
#include "UniqueName.h"
#include "RecordingActionHandler.h"
#include "WindowPeer.h"
#include "platform/Text.h"
#include "platform/BrowserWindows.h"
#include "platform/win32/Windows.h"
#include "support/BrowserProcess.h"
#include "support/uProjectFilesLocation.h"

namespace nx::test {
namespace {

using namespace std::chrono_literals;
using platform::ProcessId;
using platform::WindowHandle;

// A title of our own, so that parallel test processes never find each
// other's windows.
std::string UniqueTitle() { return UniqueName("nxNMHost browser "); }

// Starts the peer with "--browser" and the title, then reads its first output line as two
// word-and-handle pairs into frame and content. If no line arrives within 20 seconds, both stay 0
// and the tests' IsWindowHandle assertions fail.
class BrowserPeer {
 public:
  explicit BrowserPeer(const std::string& title) : FProcess("nxWindowPeer", {"--browser", title}) {
    if (!FProcess.WaitForOutput("\n", 20s)) return;
    std::istringstream line(FProcess.Output());
    std::string word;
    line >> word >> frame >> word >> content;
  }
  // Asks the peer to quit by posting kQuit to its frame, only while that frame is still a window,
  // then waits up to 20 seconds for the process to end.
  ~BrowserPeer() {
    if (platform::IsWindowHandle(frame)) platform::PostWindowMessage(frame, peer::kQuit, 0, 0);
    FProcess.Wait(20s);
  }
  // Copies are deleted: two copies would each post the quit and wait on one child process.
  BrowserPeer(const BrowserPeer&) = delete;
  BrowserPeer& operator=(const BrowserPeer&) = delete;

  WindowHandle frame = 0;
  WindowHandle content = 0;

 private:
  ChildProcess FProcess;
};

// Exposes the protected FindBrowserWindow and FBrowserPID so the search test can call the search
// directly on the platform's window system and check the process it recorded.
struct PlatformHandler : RecordingActionHandler {
  PlatformHandler() : RecordingActionHandler(CreatePlatformBrowserWindowSystem()) {}
  using TCustomActionHandler::FBrowserPID;
  using TCustomActionHandler::FindBrowserWindow;
};

// The owner of a window as the window system tells it.
ProcessId OwnerProcess(platform::BrowserWindowSystem& windows, WindowHandle window) {
  platform::ProcessId process = 0;
  // WindowThreadProcess returns 0 for a window it cannot resolve. In that case 0 is reported as
  // the owner, whatever was written into `process`.
  return windows.WindowThreadProcess(window, process) == 0 ? 0 : process;
}

// A host is announced in the global atom table, where any program of the
// desktop finds it by the extension's id.
TEST(RealBrowserWindow, AnnouncingAHostAddsItsAtom) {
  // The name is checked absent first, so finding it afterwards shows the announcement added it.
  const std::string name = UniqueName("nxNMHost extension ");
  const std::wstring atomName(name.begin(), name.end());
  ASSERT_EQ(::GlobalFindAtomW(atomName.c_str()), 0);
  platform::CreateBrowserWindowSystem(0)->AnnounceExtensionHost(
      std::u16string(name.begin(), name.end()));
  const ATOM atom = ::GlobalFindAtomW(atomName.c_str());
  // A global atom stays in the table after this process ends, so the test deletes it once checked.
  EXPECT_NE(atom, 0);
  ::GlobalDeleteAtom(atom);
}

TEST(RealBrowserWindow, WindowFactsOfAnotherProcess) {
  const std::string title = UniqueTitle();
  BrowserPeer peer(title);
  ASSERT_TRUE(platform::IsWindowHandle(peer.frame));
  ASSERT_TRUE(platform::IsWindowHandle(peer.content));
  const auto windows = platform::CreateBrowserWindowSystem(0);

  EXPECT_EQ(windows->ClassName(peer.frame), u"Chrome_WidgetWin_1");
  EXPECT_TRUE(IsChromeWindowClassName(windows->ClassName(peer.frame).View()));
  EXPECT_EQ(windows->Caption(peer.frame), WideString(std::u16string(title.begin(), title.end())));
  EXPECT_TRUE(windows->IsWindowVisible(peer.frame));
  // Masking keeps the frame's other style bits out of the check that both caption boxes are set.
  const std::uint32_t boxes = platform::kWsMaximizeBox | platform::kWsMinimizeBox;
  EXPECT_EQ(windows->WindowStyle(peer.frame) & boxes, boxes);
  // A real platform window is found directly: StandInFor must give 0 even for the peer's own title
  // and frame rectangle.
  EXPECT_EQ(windows->StandInFor(WideString(std::u16string(title.begin(), title.end())),
                                peer::kBrowserFrameRect),
            0u);

  // Its owner is the peer, whose windows are those of its thread.
  const ProcessId owner = OwnerProcess(*windows, peer.frame);
  EXPECT_NE(owner, 0u);
  EXPECT_NE(owner, platform::CurrentProcessId());
  const std::u16string exe =
      platform::LowerCase(ExtractFileName(GetProcessFileName(owner).View()).View());
  EXPECT_EQ(exe.rfind(u"nxwindowpeer", 0), 0u) << Utf8(exe);
  platform::ProcessId process = 0;
  const platform::ThreadId thread = windows->WindowThreadProcess(peer.frame, process);
  bool onItsThread = false;
  // Each callback returns false to stop once the frame is seen, so the flag ends true only when
  // the frame was among the windows enumerated.
  windows->EnumerateThreadWindows(thread, [&](WindowHandle w) {
    onItsThread = w == peer.frame;
    return !onItsThread;
  });
  EXPECT_TRUE(onItsThread);
  bool onTheDesktop = false;
  windows->EnumerateTopLevelWindows([&](WindowHandle w) {
    onTheDesktop = w == peer.frame;
    return !onTheDesktop;
  });
  EXPECT_TRUE(onTheDesktop);

  // The callback always returns true, so every child is collected, and the page area must be the
  // frame's only child.
  std::vector<WindowHandle> children;
  windows->EnumerateChildWindows(peer.frame, [&](WindowHandle w) {
    children.push_back(w);
    return true;
  });
  EXPECT_EQ(children, std::vector<WindowHandle>{peer.content});
  EXPECT_EQ(windows->ClassName(peer.content), u"Chrome_RenderWidgetHostHWND");
}

TEST(RealBrowserWindow, AWindowThatDoesNotAnswerForItsTextHasNone) {
  // The peer's hidden window answers no text request.
  const std::string name = UniqueTitle();
  // Started with only a name, without "--browser", the peer makes the hidden window this test
  // reads.
  ChildProcess process("nxWindowPeer", {name});
  ASSERT_TRUE(process.WaitForOutput("\n", 20s));
  std::istringstream line(process.Output());
  std::string word;
  WindowHandle window = 0;
  line >> word >> window;
  ASSERT_TRUE(platform::IsWindowHandle(window));
  const auto windows = platform::CreateBrowserWindowSystem(0);
  EXPECT_EQ(windows->ClassName(window), u"TPUtilWindow");
  EXPECT_TRUE(windows->Caption(window).empty());
  // If the quit cannot be posted, the peer is killed so that Wait does not sit out its full
  // timeout.
  if (!platform::PostWindowMessage(window, peer::kQuit, 0, 0)) process.Kill();
  EXPECT_TRUE(process.Wait(20s));
}

TEST(RealBrowserWindow, OwnWindowsAndDestroyedWindows) {
  platform::WindowAttributes description;
  description.text = u"own caption";
  WindowHandle own = platform::CreateWindowFor(description, {});
  ASSERT_NE(own, 0u);
  const auto windows = platform::CreateBrowserWindowSystem(0);
  EXPECT_TRUE(windows->IsWindow(own));
  EXPECT_EQ(OwnerProcess(*windows, own), platform::CurrentProcessId());
  EXPECT_EQ(windows->Caption(own), u"own caption");
  EXPECT_EQ(windows->ClassName(own), u"TPUtilWindow");
  // Once destroyed, the handle is no longer a window: the owner reads as 0, and the caption and
  // class come back empty.
  platform::DestroyOwnWindow(own);
  EXPECT_FALSE(windows->IsWindow(own));
  EXPECT_EQ(OwnerProcess(*windows, own), 0u);
  EXPECT_TRUE(windows->Caption(own).empty());
  EXPECT_TRUE(windows->ClassName(own).empty());
}

// The search must accept the last 8 characters of the title with the frame's rectangle, return the
// frame and record the peer's process as the browser. A focus message with the full title
// upper-cased is then matched to the same frame. Its control rectangle {1,2,11,12} is reported
// moved by the page-area child's top-left corner, to left+1, top+2, left+11 and top+12.
TEST(RealBrowserWindow, SearchFindsTheFrameAndItsPageArea) {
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
  // Only ASCII lower-case letters are raised, by subtracting 32. The title was widened from ASCII
  // bytes, so this is enough for the case-insensitive match.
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
