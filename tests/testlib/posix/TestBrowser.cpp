#include "TestBrowser.h"

namespace nx::test {

// The launcher, copied under a Chromium name, starts the host and waits for it.
TestBrowser::TestBrowser(const std::filesystem::path& directory, const std::string& title)
    : FDirectory(directory), FTitle(title) {
  std::filesystem::copy_file(BinaryDirectory() / "nxBrowserLauncher", FDirectory / "chromium");
}

TestBrowser::~TestBrowser() = default;

std::string ExecutableFileName(const std::string& name) { return name; }

std::unique_ptr<ChildProcess> TestBrowser::StartHost(const std::filesystem::path& host) {
  return std::make_unique<ChildProcess>((FDirectory / "chromium").string(),
                                        std::vector<std::string>{host.string()});
}

}  // namespace nx::test
