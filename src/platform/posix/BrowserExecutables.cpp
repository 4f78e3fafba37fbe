#include "platform/BrowserExecutables.h"

namespace nx::platform {
namespace {

// The executables have no extension. Opera for Linux has been
// Chromium-based since its first release there that runs today, and its
// executable carries no version to read.
constexpr BrowserExecutableName kBrowsers[] = {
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

std::span<const BrowserExecutableName> BrowserExecutableNames() noexcept { return kBrowsers; }

}  // namespace nx::platform
