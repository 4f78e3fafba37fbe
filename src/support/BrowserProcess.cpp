#include "support/BrowserProcess.h"

#include <array>
#include <initializer_list>

#include "platform/FileSystem.h"
#include "platform/ProcessInfo.h"
#include "platform/Text.h"
#include "support/uProjectFilesLocation.h"

namespace nx {
namespace {

constexpr std::array<std::u16string_view, 4> kChromeWindowClasses = {
    u"Chrome_WindowImpl_0", u"Chrome_WidgetWin_0", u"Chrome_WidgetWin_1",
    u"YandexBrowser_WidgetWin_1"};

constexpr std::uint32_t kFirstChromiumOperaVersion = 15;

bool FileNameIsOneOf(std::u16string_view path, std::initializer_list<std::u16string_view> names) {
  const std::u16string name = platform::LowerCase(ExtractFileName(path).View());
  for (const std::u16string_view candidate : names) {
    if (name == candidate) return true;
  }
  return false;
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

std::uint32_t GetFileMajorVersion(std::u16string_view path) {
  return platform::FileMajorVersion(path);
}

bool IsChromeExeFile(std::u16string_view path) {
  // On Linux the executables have no extension, and the Chromium family
  // without a slot of its own in the password manager's block (Chromium,
  // Brave, Edge, Vivaldi) counts as Chrome: docs/ARCHITECTURE.md has the table.
  return FileNameIsOneOf(path,
                         {u"chrome.exe", u"flock.exe", u"chrome", u"google-chrome", u"chromium",
                          u"chromium-browser", u"brave", u"msedge", u"vivaldi-bin"});
}

BrowserListenerSlot ListenerSlotOfExecutable(std::u16string_view path) {
  if (IsChromeExeFile(path)) return BrowserListenerSlot::GoogleChrome;
  if (IsYandexBrowserExeFile(path)) return BrowserListenerSlot::YandexBrowser;
  if (IsOperaChromiumExeFile(path)) return BrowserListenerSlot::OperaChromium;
  if (IsComodoDragonExeFile(path)) return BrowserListenerSlot::ComodoDragon;
  return BrowserListenerSlot::None;
}

bool IsFirefoxExeFile(std::u16string_view path) {
  return FileNameIsOneOf(path, {u"firefox.exe", u"firefox", u"firefox-esr", u"firefox-bin"});
}

bool IsBrowserExeFile(std::u16string_view path) {
  return ListenerSlotOfExecutable(path) != BrowserListenerSlot::None || IsFirefoxExeFile(path);
}

std::uint32_t StartingBrowserProcessId() {
  const std::uint32_t parent = platform::ParentProcessId();
  if (parent == 0) return 0;
  const WideString path = GetProcessFileName(parent);
  if (path.empty()) return 0;
  return IsBrowserExeFile(path.View()) ? parent : 0;
}

bool IsYandexBrowserExeFile(std::u16string_view path) {
  return FileNameIsOneOf(path, {u"browser.exe", u"yandex_browser", u"yandex-browser"});
}

bool IsComodoDragonExeFile(std::u16string_view path) {
  return FileNameIsOneOf(path, {u"dragon.exe"});
}

// Opera for Linux has been Chromium-based since its first release there that
// runs today, and its executable carries no version to read.
constexpr std::u16string_view kLinuxOperaName = u"opera";

bool IsOperaChromiumExeFile(std::u16string_view path, std::uint32_t majorVersion) {
  if (FileNameIsOneOf(path, {kLinuxOperaName})) return true;
  return FileNameIsOneOf(path, {u"opera.exe"}) && majorVersion >= kFirstChromiumOperaVersion;
}

bool IsOperaChromiumExeFile(std::u16string_view path) {
  if (FileNameIsOneOf(path, {kLinuxOperaName})) return true;
  // The version is read only for a file of the right name.
  return FileNameIsOneOf(path, {u"opera.exe"}) &&
         IsOperaChromiumExeFile(path, GetFileMajorVersion(path));
}

}  // namespace nx
