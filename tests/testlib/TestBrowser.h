#pragma once
// The browser that starts the host, as the host's system knows browsers. On
// Linux it is the host's parent process under a Chromium name (a launcher
// copied as "chromium"); on Windows a process named chrome.exe that owns a
// browser frame window, whose title and rectangle the test's frames describe.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "ChildProcess.h"
#include "base/Types.h"

namespace nx::test {

class TestBrowser {
 public:
  // `directory`: a scratch directory of the test's own, for the browser's copy.
  TestBrowser(const std::filesystem::path& directory, const std::string& title);
  ~TestBrowser();
  TestBrowser(const TestBrowser&) = delete;
  TestBrowser& operator=(const TestBrowser&) = delete;

  // Starts `host` as this browser would start it: the pipes are the browser's channel.
  std::unique_ptr<ChildProcess> StartHost(const std::filesystem::path& host);
  // The fields that describe the browser window in a frame, without braces:
  // "WindowTabTitle":...,"WindowLeft":...,"WindowTop":...,"WindowWidth":...,"WindowHeight":...
  std::string WindowFields() const;
  // The same with another title: the window's rectangle with `title`.
  std::string WindowFields(std::string_view title) const;

 private:
  std::filesystem::path FDirectory;
  std::string FTitle;
  TRect FRect{10, 20, 810, 620};
  std::unique_ptr<ChildProcess> FWindow;
};

// The directory of the running test binary, where the other binaries lie.
std::filesystem::path BinaryDirectory();
// An executable's file name on this system ("name", or "name.exe" on Windows).
std::string ExecutableFileName(const std::string& name);

}  // namespace nx::test
