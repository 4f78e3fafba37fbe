// Plays both sides of the Linux browser stand-in: copied under a browser's
// executable name and started without arguments, it starts itself again with
// "--host" as a browser starts its host, and waits for it. The "--host" side
// looks for its browser and stands in for the window the extension would
// describe, then reports what it found:
//   parent <pid>                                       (the browser side)
//   browser <pid> window <handle> owner <pid> thread <tid> class <name> again <handle> slot <n>
// where slot is the listener slot the browser's executable gives (0 none,
// 1 Chrome, 2 Yandex, 3 Opera, 4 Dragon).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "actions/BrowserWindows.h"
#include "platform/Messages.h"
#include "support/BrowserProcess.h"

extern char** environ;

namespace {

using namespace nx;

int RunHost() {
  const auto windows = CreatePlatformBrowserWindowSystem();
  const TRect rect{10, 20, 810, 620};
  const WideString title(u"Login - Example");
  const platform::WindowHandle window = windows->StandInFor(title, rect);
  platform::ProcessId owner = 0;
  const platform::ThreadId thread = windows->WindowThreadProcess(window, owner);
  // A second description of the same window finds the stand-in.
  platform::WindowHandle again = 0;
  TFindWebBrowserWindowInfo info;
  info.WindowTabTitle = u"Login";
  info.rcWindow = rect;
  info.lpWnd = &again;
  windows->EnumerateTopLevelWindows(
      [&](platform::WindowHandle each) { return FindBrowserWindowEnumProc(*windows, each, info); });
  const WideString className = windows->ClassName(window);
  const unsigned browser = StartingBrowserProcessId();
  const auto slot =
      static_cast<unsigned>(ListenerSlotOfExecutable(GetProcessFileName(browser).View()));
  std::printf("browser %u window %u owner %u thread %u class %s again %u slot %u\n", browser,
              window, owner, thread, std::string(className.begin(), className.end()).c_str(), again,
              slot);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--host") return RunHost();
  std::printf("parent %d\n", ::getpid());
  std::fflush(stdout);
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length <= 0) return 2;
  self[length] = 0;
  char host[] = "--host";
  char* arguments[] = {self, host, nullptr};
  pid_t child = 0;
  if (posix_spawn(&child, self, nullptr, nullptr, arguments, environ) != 0) return 3;
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 4;
}
