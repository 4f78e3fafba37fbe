#include "platform/BrowserExecutables.h"

#include <string>

#include "platform/Text.h"

namespace nx::platform {
namespace {

struct NamedBrowser {
  std::u16string_view fileName;
  BrowserExecutable browser;
};

// The executables have no extension. Opera for Linux has been
// Chromium-based since its first release there that runs today, and its
// executable carries no version to read.
constexpr NamedBrowser kBrowsers[] = {
    {u"chrome", BrowserExecutable::ChromeFamily},
    {u"google-chrome", BrowserExecutable::ChromeFamily},
    {u"chromium", BrowserExecutable::ChromeFamily},
    {u"chromium-browser", BrowserExecutable::ChromeFamily},
    {u"brave", BrowserExecutable::ChromeFamily},
    {u"msedge", BrowserExecutable::ChromeFamily},
    {u"vivaldi-bin", BrowserExecutable::ChromeFamily},
    {u"yandex_browser", BrowserExecutable::YandexBrowser},
    {u"yandex-browser", BrowserExecutable::YandexBrowser},
    {u"opera", BrowserExecutable::OperaChromium},
    {u"firefox", BrowserExecutable::Firefox},
    {u"firefox-esr", BrowserExecutable::Firefox},
    {u"firefox-bin", BrowserExecutable::Firefox},
};

}  // namespace

BrowserExecutable BrowserOfExecutable(std::u16string_view path) {
  // The file name follows the last separator (a backslash or a colon as on
  // Windows, so that the same paths split on both systems).
  const std::size_t separator = path.find_last_of(u"/\\:");
  const std::u16string name =
      LowerCase(separator == std::u16string_view::npos ? path : path.substr(separator + 1));
  for (const NamedBrowser& entry : kBrowsers) {
    if (name == entry.fileName) return entry.browser;
  }
  return BrowserExecutable::None;
}

}  // namespace nx::platform
