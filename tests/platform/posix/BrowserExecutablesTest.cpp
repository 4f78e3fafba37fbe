// The Linux browsers by their executables (docs/ARCHITECTURE.md has the
// table), and the listener slot each one's host takes.
#include "platform/BrowserExecutables.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "base/Utf8.h"
#include "support/BrowserProcess.h"

namespace nx::test {
namespace {

using platform::BrowserExecutable;

TEST(LinuxBrowserExecutable, IsToldApartByItsFileName) {
  constexpr auto kChrome = BrowserExecutable::ChromeFamily;
  constexpr auto kChromeSlot = BrowserListenerSlot::GoogleChrome;
  const std::tuple<const char16_t*, BrowserExecutable, BrowserListenerSlot> cases[] = {
      // The Chromium family, which has no extension and shares Chrome's slot.
      {u"/usr/lib/chromium/chromium", kChrome, kChromeSlot},
      {u"/opt/google/chrome/chrome", kChrome, kChromeSlot},
      {u"/usr/bin/google-chrome", kChrome, kChromeSlot},
      {u"/usr/lib/chromium-browser/chromium-browser", kChrome, kChromeSlot},
      {u"/opt/brave.com/brave/brave", kChrome, kChromeSlot},
      {u"/opt/microsoft/msedge-beta/msedge", kChrome, kChromeSlot},
      {u"/opt/vivaldi/vivaldi-bin", kChrome, kChromeSlot},
      // Written with the separator both systems know.
      {u"C:\\opt\\google\\chrome\\CHROME", kChrome, kChromeSlot},
      {u"chromium", kChrome, kChromeSlot},
      {u"/opt/yandex/browser/yandex_browser", BrowserExecutable::YandexBrowser,
       BrowserListenerSlot::YandexBrowser},
      {u"/usr/bin/yandex-browser", BrowserExecutable::YandexBrowser,
       BrowserListenerSlot::YandexBrowser},
      // Every Opera for Linux that runs today is the Chromium one.
      {u"/usr/lib/x86_64-linux-gnu/opera/opera", BrowserExecutable::OperaChromium,
       BrowserListenerSlot::OperaChromium},
      // Firefox: Debian's ESR, Mozilla's own builds and a Snap's; no slot.
      {u"/usr/lib/firefox-esr/firefox-esr", BrowserExecutable::Firefox, BrowserListenerSlot::None},
      {u"/opt/firefox/firefox", BrowserExecutable::Firefox, BrowserListenerSlot::None},
      {u"/opt/firefox/firefox-bin", BrowserExecutable::Firefox, BrowserListenerSlot::None},
      // Launcher scripts, and the Windows names, are no Linux browser's.
      {u"/opt/vivaldi/vivaldi", BrowserExecutable::None, BrowserListenerSlot::None},
      {u"/usr/bin/chromium-browser.sh", BrowserExecutable::None, BrowserListenerSlot::None},
      {u"/usr/bin/firefox.sh", BrowserExecutable::None, BrowserListenerSlot::None},
      {u"/opt/chrome/chrome.exe", BrowserExecutable::None, BrowserListenerSlot::None},
      {u"/opt/yandex/browser.exe", BrowserExecutable::None, BrowserListenerSlot::None},
      {u"/opt/opera/opera.exe", BrowserExecutable::None, BrowserListenerSlot::None},
      {u"/opt/firefox/firefox.exe", BrowserExecutable::None, BrowserListenerSlot::None},
  };
  for (const auto& [path, browser, slot] : cases) {
    EXPECT_EQ(platform::BrowserOfExecutable(path), browser) << WideToUtf8String(path);
    EXPECT_EQ(ListenerSlotOfExecutable(path), slot) << WideToUtf8String(path);
    EXPECT_EQ(IsBrowserExeFile(path), browser != BrowserExecutable::None) << WideToUtf8String(path);
  }
}

}  // namespace
}  // namespace nx::test
