#include "support/BrowserProcess.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/ProcessInfo.h"
#include "base/Utf8.h"
#include "support/uProjectFilesLocation.h"

namespace nx {
namespace {

std::string Utf8Text(std::u16string_view text) {
  const Utf8Bytes bytes = WideToUtf8(text);
  return std::string(bytes.data(), bytes.size());
}

TEST(ChromeWindowClass, MatchesExactlyTheFourFrameClasses) {
  const std::pair<const char16_t*, bool> cases[] = {
      {u"Chrome_WindowImpl_0", true},
      {u"Chrome_WidgetWin_0", true},
      {u"Chrome_WidgetWin_1", true},
      {u"YandexBrowser_WidgetWin_1", true},
      {u"chrome_widgetwin_1", false},
      {u"Chrome_WidgetWin_2", false},
      {u"Chrome_WidgetWin_1 ", false},
      {u"Chrome_RenderWidgetHostHWND", false},
      {u"", false},
  };
  for (const auto& [className, expected] : cases) {
    EXPECT_EQ(IsChromeWindowClassName(className), expected) << Utf8Text(className);
  }
}

// Each system's browsers by their names, and Opera's version on Windows:
// tests/platform/win32 and tests/platform/posix, BrowserExecutablesTest.cpp.
// Here, what holds on both: each name-only test answers for the slot it
// stands for, and only a whole file name counts.
TEST(BrowserExecutable, EachTestAnswersForItsSlot) {
  const char16_t* const paths[] = {
      u"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
      u"C:\\Yandex\\Application\\browser.exe",
      u"C:\\Comodo\\Dragon\\dragon.exe",
      u"C:\\Program Files\\Mozilla Firefox\\firefox.exe",
      u"C:\\Opera\\opera.exe",
      u"C:\\usr\\lib\\chromium\\chromium",
      u"C:\\opt\\yandex\\browser\\yandex_browser",
      u"C:\\usr\\lib\\x86_64-linux-gnu\\opera\\opera",
      u"C:\\usr\\lib\\firefox-esr\\firefox-esr",
      u"C:\\opt\\vivaldi\\vivaldi",
  };
  for (const char16_t* path : paths) {
    const BrowserListenerSlot slot = ListenerSlotOfExecutable(path);
    EXPECT_EQ(IsChromeExeFile(path), slot == BrowserListenerSlot::GoogleChrome) << Utf8Text(path);
    EXPECT_EQ(IsYandexBrowserExeFile(path), slot == BrowserListenerSlot::YandexBrowser)
        << Utf8Text(path);
    EXPECT_EQ(IsOperaChromiumExeFile(path), slot == BrowserListenerSlot::OperaChromium)
        << Utf8Text(path);
    EXPECT_EQ(IsComodoDragonExeFile(path), slot == BrowserListenerSlot::ComodoDragon)
        << Utf8Text(path);
    // Firefox is the one browser without a slot.
    EXPECT_EQ(IsFirefoxExeFile(path), IsBrowserExeFile(path) && slot == BrowserListenerSlot::None)
        << Utf8Text(path);
  }
}

TEST(BrowserExecutable, OnlyAWholeFileNameCounts) {
  const char16_t* const paths[] = {
      // The folder does not count, only the file name.
      u"C:\\chrome.exe\\other.exe",
      u"C:\\chromium\\other",
      u"C:\\Program Files\\Mozilla Firefox\\firefox.exe.sig",
      u"C:\\Program Files\\Mozilla Firefox\\plugin-container.exe",
      u"C:\\Opera\\opera.exe.old",
      u"C:\\Chrome\\chrome.exe.bak",
      u"C:\\opt\\firefox\\firefox.sh",
      u"C:\\opt\\google\\chrome\\chrome.bak",
      u"",
  };
  for (const char16_t* path : paths) {
    EXPECT_FALSE(IsBrowserExeFile(path)) << Utf8Text(path);
    EXPECT_EQ(ListenerSlotOfExecutable(path), BrowserListenerSlot::None) << Utf8Text(path);
  }
}

TEST(ProcessFileName, OfTheRunningProcessIsItsExecutable) {
  EXPECT_EQ(GetProcessFileName(platform::CurrentProcessId()), GetExeFileName());
}

TEST(ProcessFileName, IsEmptyForAProcessThatCannotBeOpened) {
  EXPECT_EQ(GetProcessFileName(0), u"");
  // Process ids are multiples of four on Windows and stay below this on
  // Linux, so no such process exists.
  EXPECT_EQ(GetProcessFileName(0xFFFFFFF1u), u"");
  EXPECT_FALSE(IsChromeExeFile(GetProcessFileName(0xFFFFFFF1u).View()));
}

}  // namespace
}  // namespace nx
