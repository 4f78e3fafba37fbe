/*
 * Recognises browsers by executable name or window class. Every executable test, the listener-slot
 * choice and StartingBrowserProcessId go through one call, platform::BrowserOfExecutable, and
 * compare its single result with a browser kind. So a path that counts as one browser never counts
 * as another. StartingBrowserProcessId runs ParentProcessId, GetProcessFileName and
 * IsBrowserExeFile in turn and gives 0 at the first step that fails.
 */
#include "support/BrowserProcess.h"

#include <array>

#include "platform/BrowserExecutables.h"
#include "platform/ProcessInfo.h"
#include "support/uProjectFilesLocation.h"

namespace nx {
namespace {

// Matched exactly, letter case included; a class name differing only in case is not a Chromium
// frame.
constexpr std::array<std::u16string_view, 4> kChromeWindowClasses = {
    u"Chrome_WindowImpl_0", u"Chrome_WidgetWin_0", u"Chrome_WidgetWin_1",
    u"YandexBrowser_WidgetWin_1"};

bool IsBrowser(std::u16string_view path, platform::BrowserExecutable browser) {
  return platform::BrowserOfExecutable(path) == browser;
}

}  // namespace

bool IsChromeWindowClassName(std::u16string_view className) {
  for (const std::u16string_view candidate : kChromeWindowClasses) {
    if (className == candidate) return true;
  }
  return false;
}

WideString GetProcessFileName(std::uint32_t processId) {
  return NormalizeModuleFileName(platform::ProcessImagePath(processId));
}

bool IsChromeExeFile(std::u16string_view path) {
  return IsBrowser(path, platform::BrowserExecutable::ChromeFamily);
}

// Firefox and None both end at BrowserListenerSlot::None. For example, a Firefox executable passes
// IsBrowserExeFile but gets no slot, while a Yandex executable gets YandexBrowser.
BrowserListenerSlot ListenerSlotOfExecutable(std::u16string_view path) {
  switch (platform::BrowserOfExecutable(path)) {
    case platform::BrowserExecutable::ChromeFamily:
      return BrowserListenerSlot::GoogleChrome;
    case platform::BrowserExecutable::YandexBrowser:
      return BrowserListenerSlot::YandexBrowser;
    case platform::BrowserExecutable::OperaChromium:
      return BrowserListenerSlot::OperaChromium;
    case platform::BrowserExecutable::ComodoDragon:
      return BrowserListenerSlot::ComodoDragon;
    case platform::BrowserExecutable::Firefox:
    case platform::BrowserExecutable::None:
      break;
  }
  return BrowserListenerSlot::None;
}

bool IsFirefoxExeFile(std::u16string_view path) {
  return IsBrowser(path, platform::BrowserExecutable::Firefox);
}

bool IsBrowserExeFile(std::u16string_view path) {
  return platform::BrowserOfExecutable(path) != platform::BrowserExecutable::None;
}

// A parent id of 0 or an unreadable parent path both give 0, as does a parent that is no browser.
// For example, a Firefox parent returns its id, since it counts as a browser even without a slot.
std::uint32_t StartingBrowserProcessId() {
  const std::uint32_t parent = platform::ParentProcessId();
  if (parent == 0) return 0;
  const WideString path = GetProcessFileName(parent);
  if (path.empty()) return 0;
  return IsBrowserExeFile(path.View()) ? parent : 0;
}

bool IsYandexBrowserExeFile(std::u16string_view path) {
  return IsBrowser(path, platform::BrowserExecutable::YandexBrowser);
}

bool IsComodoDragonExeFile(std::u16string_view path) {
  return IsBrowser(path, platform::BrowserExecutable::ComodoDragon);
}

bool IsOperaChromiumExeFile(std::u16string_view path) {
  return IsBrowser(path, platform::BrowserExecutable::OperaChromium);
}

}  // namespace nx
