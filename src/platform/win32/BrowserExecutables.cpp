#include "platform/BrowserExecutables.h"

#include "platform/win32/FileVersion.h"

namespace nx::platform {
namespace {

// Opera's executable kept its name when Opera moved to Chromium: only its
// version tells the Chromium build.
bool IsChromiumOperaFile(std::u16string_view path) {
  return IsChromiumOperaVersion(FileMajorVersion(path));
}

// The browsers the password manager knows, and Firefox.
constexpr BrowserExecutableName kBrowsers[] = {
    {u"chrome.exe", BrowserExecutable::ChromeFamily},
    {u"flock.exe", BrowserExecutable::ChromeFamily},
    {u"browser.exe", BrowserExecutable::YandexBrowser},
    {u"opera.exe", BrowserExecutable::OperaChromium, &IsChromiumOperaFile},
    {u"dragon.exe", BrowserExecutable::ComodoDragon},
    {u"firefox.exe", BrowserExecutable::Firefox},
};

}  // namespace

bool IsChromiumOperaVersion(std::uint32_t majorVersion) noexcept {
  constexpr std::uint32_t kFirstChromiumOperaVersion = 15;
  return majorVersion >= kFirstChromiumOperaVersion;
}

std::span<const BrowserExecutableName> BrowserExecutableNames() noexcept { return kBrowsers; }

}  // namespace nx::platform
