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
  return FileNameIsOneOf(path, {u"chrome.exe", u"flock.exe"});
}

bool IsYandexBrowserExeFile(std::u16string_view path) {
  return FileNameIsOneOf(path, {u"browser.exe"});
}

bool IsComodoDragonExeFile(std::u16string_view path) {
  return FileNameIsOneOf(path, {u"dragon.exe"});
}

bool IsOperaChromiumExeFile(std::u16string_view path, std::uint32_t majorVersion) {
  return FileNameIsOneOf(path, {u"opera.exe"}) && majorVersion >= kFirstChromiumOperaVersion;
}

bool IsOperaChromiumExeFile(std::u16string_view path) {
  // The version is read only for a file of the right name.
  return FileNameIsOneOf(path, {u"opera.exe"}) &&
         IsOperaChromiumExeFile(path, GetFileMajorVersion(path));
}

}  // namespace nx
