#include "TestBrowser.h"

#include <chrono>
#include <sstream>

#include "WindowPeer.h"
#include "platform/win32/Windows.h"

namespace nx::test {

// The window peer, copied as chrome.exe, owns a browser frame with the title;
// the host finds it by the title and rectangle the frames give.
TestBrowser::TestBrowser(const std::filesystem::path& directory, const std::string& title)
    : FDirectory(directory), FTitle(title) {
  std::filesystem::copy_file(BinaryDirectory() / "nxWindowPeer.exe", FDirectory / "chrome.exe");
  FWindow = std::make_unique<ChildProcess>((FDirectory / "chrome").string(),
                                           std::vector<std::string>{"--browser", title});
  if (!FWindow->WaitForOutput("\n", std::chrono::seconds(20))) return;
  std::istringstream line(FWindow->Output());
  std::string word;
  platform::WindowHandle frame = 0;
  line >> word >> frame;
  TRect rect;
  if (frame != 0 && platform::WindowRectangle(frame, rect)) FRect = rect;
}

TestBrowser::~TestBrowser() = default;

std::string ExecutableFileName(const std::string& name) { return name + ".exe"; }

std::unique_ptr<ChildProcess> TestBrowser::StartHost(const std::filesystem::path& host) {
  return std::make_unique<ChildProcess>(host.string());
}

}  // namespace nx::test
