// A peer process for the window-messaging tests: it makes one window, tells
// its handle on standard output, and answers the test's messages until told
// to quit.
#include <cstdio>
#include <string>

#include "platform/Messages.h"
#include "platform/win32/Windows.h"
#include "WindowPeer.h"

namespace {

using namespace nx::platform;
using namespace nx::test::peer;

bool quit = false;
std::intptr_t counted = 0;

void Say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::intptr_t Procedure(WindowHandle, std::uint32_t message, std::uintptr_t wParam,
                        std::intptr_t lParam) {
  switch (message) {
    case kPosted:
      Say("posted " + std::to_string(wParam));
      return 0;
    case kAdd:
      return static_cast<std::intptr_t>(wParam) + lParam;
    case kNotified:
      Say("notified " + std::to_string(wParam));
      return 0;
    case kCallBack:
      // Sends back to the caller's window while the caller waits for us.
      return SendWindowMessage(static_cast<WindowHandle>(wParam), kAnswerBack,
                               static_cast<std::uintptr_t>(lParam), 0) +
             1;
    case kFreeze:
      SleepMilliseconds(static_cast<unsigned>(wParam));
      return 0;
    case kQuit:
      quit = true;
      return 0;
    case kCounted:
      ++counted;
      return 0;
    case kCount:
      return counted;
    default:
      return 0;
  }
}

// A visible frame must leave painting and its text to the default
// procedure: an unpainted window would ask for painting forever.
std::intptr_t BrowserProcedure(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                               std::intptr_t lParam) {
  if (message == kQuit) {
    quit = true;
    return 0;
  }
  return DefaultWindowProcedure(window, message, wParam, lParam);
}

int RunBrowserWindow(const std::string& title) {
  WindowAttributes frame;
  frame.className = u"Chrome_WidgetWin_1";
  frame.text = std::u16string(title.begin(), title.end());
  frame.style = kWsPopup | kWsVisible | kWsMaximizeBox | kWsMinimizeBox;
  frame.exStyle = 0;
  frame.rect = kBrowserFrameRect;
  const WindowHandle window = CreateWindowFor(frame, &BrowserProcedure);
  WindowAttributes content;
  content.className = u"Chrome_RenderWidgetHostHWND";
  content.style = kWsChild | kWsVisible;
  content.exStyle = 0;
  content.rect = kBrowserContentRect;
  content.parent = window;
  const WindowHandle page = window == 0 ? 0 : CreateWindowFor(content, {});
  Say("browser " + std::to_string(window) + " content " + std::to_string(page));
  while (!quit) {
    WaitForThreadInput(100);
    ProcessPendingMessages();
  }
  DestroyOwnWindow(page);
  DestroyOwnWindow(window);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // "--hold": make one window, say so, and keep it until the process is
  // ended. Under Wine the first window of a session starts the desktop
  // process, which keeps the standard handles of the program that caused it,
  // and the desktop closes a second after its last user has gone: the next
  // program then starts it anew and, while it closes, may fail to start at
  // all. A test run starts one holder first, with no handles worth keeping,
  // and ends it with the Wine server, so the desktop lives as long as the run.
  if (argc > 1 && std::string(argv[1]) == "--hold") {
    const WindowHandle window = CreateWindowFor({}, {});
    Say("held " + std::to_string(window));
    if (window == 0) return 1;
    for (;;) {
      WaitForThreadInput(1000);
      ProcessPendingMessages();
    }
  }
  // "--browser TITLE": a browser frame with that text and a page-area child
  // instead of the hidden window.
  if (argc > 2 && std::string(argv[1]) == "--browser") return RunBrowserWindow(argv[2]);
  const std::string name = argc > 1 ? argv[1] : "nxNMHost.test.message";
  const std::uint32_t registered = RegisterMessageName(std::u16string(name.begin(), name.end()));
  const WindowHandle window = CreateWindowFor({}, &Procedure);
  Say("window " + std::to_string(window) + " message " + std::to_string(registered));
  if (window == 0) return 1;
  while (!quit) {
    WaitForThreadInput(100);
    ProcessPendingMessages();
  }
  DestroyOwnWindow(window);
  return 0;
}
