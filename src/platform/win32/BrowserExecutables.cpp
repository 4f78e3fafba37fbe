#include "platform/BrowserExecutables.h"

#include <cstdint>
#include <string>

#include "platform/Text.h"
#include "platform/win32/FileVersion.h"

namespace nx::platform {
namespace {

struct NamedBrowser {
  std::u16string_view fileName;
  BrowserExecutable browser;
};

// The browsers the password manager knows, and Firefox.
constexpr NamedBrowser kBrowsers[] = {
    {u"chrome.exe", BrowserExecutable::ChromeFamily},
    {u"flock.exe", BrowserExecutable::ChromeFamily},
    {u"browser.exe", BrowserExecutable::YandexBrowser},
    {u"dragon.exe", BrowserExecutable::ComodoDragon},
    {u"firefox.exe", BrowserExecutable::Firefox},
};

// Opera's executable kept its name when Opera moved to Chromium: only its
// version (15 and later) tells the Chromium build.
constexpr std::u16string_view kOperaName = u"opera.exe";
constexpr std::uint32_t kFirstChromiumOperaVersion = 15;

std::u16string LowerCaseFileName(std::u16string_view path) {
  const std::size_t separator = path.find_last_of(u"\\:");
  return LowerCase(separator == std::u16string_view::npos ? path : path.substr(separator + 1));
}

}  // namespace

BrowserExecutable BrowserOfExecutable(std::u16string_view path, std::uint32_t majorVersion) {
  const std::u16string name = LowerCaseFileName(path);
  for (const NamedBrowser& entry : kBrowsers) {
    if (name == entry.fileName) return entry.browser;
  }
  if (name == kOperaName && majorVersion >= kFirstChromiumOperaVersion)
    return BrowserExecutable::OperaChromium;
  return BrowserExecutable::None;
}

BrowserExecutable BrowserOfExecutable(std::u16string_view path) {
  // The version is read only for a file of Opera's name.
  const bool opera = LowerCaseFileName(path) == kOperaName;
  return BrowserOfExecutable(path, opera ? FileMajorVersion(path) : 0);
}

}  // namespace nx::platform
