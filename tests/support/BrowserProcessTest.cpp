#include "support/BrowserProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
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

// A file beside the test binary, which need not exist.
std::u16string Beside(std::string_view asciiName) {
  std::u16string path(ExtractFilePath(GetExeFileName().View()).View());
  path.append(asciiName.begin(), asciiName.end());
  return path;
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

// Which of the name-only tests accepts a path.
struct ExeCase {
  const char16_t* path;
  bool chrome, yandex, dragon, opera = false, firefox = false;
};

TEST(BrowserExecutable, IsToldApartByItsFileName) {
  const ExeCase cases[] = {
      {u"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe", true, false, false},
      {u"D:\\Any\\Where\\CHROME.EXE", true, false, false},
      {u"chrome.exe", true, false, false},
      {u"C:\\Flock\\Flock.exe", true, false, false},
      {u"C:\\Yandex\\Application\\browser.exe", false, true, false},
      {u"C:\\Comodo\\Dragon\\dragon.exe", false, false, true},
      {u"\\\\?\\C:\\Comodo\\Dragon\\DRAGON.exe", false, false, true},
      // The folder does not count, only the file name.
      {u"C:\\chrome.exe\\other.exe", false, false, false},
      // Linux names of the Chromium family, which have no extension (written
      // with the separator both backends know).
      {u"C:\\usr\\lib\\chromium\\chromium", true, false, false},
      {u"C:\\opt\\google\\chrome\\chrome", true, false, false},
      {u"C:\\usr\\bin\\google-chrome", true, false, false},
      {u"C:\\usr\\bin\\chromium-browser.sh", false, false, false},
      {u"C:\\usr\\lib\\chromium-browser\\chromium-browser", true, false, false},
      {u"C:\\opt\\brave.com\\brave\\brave", true, false, false},
      {u"C:\\opt\\microsoft\\msedge-beta\\msedge", true, false, false},
      {u"C:\\opt\\vivaldi\\vivaldi-bin", true, false, false},
      {u"C:\\opt\\vivaldi\\vivaldi", false, false, false},
      {u"C:\\opt\\yandex\\browser\\yandex_browser", false, true, false},
      {u"C:\\usr\\lib\\x86_64-linux-gnu\\opera\\opera", false, false, false, true},
      // Firefox, which has no listener slot: on Windows, then Debian's ESR,
      // Mozilla's own builds and a Snap's.
      {u"C:\\Program Files\\Mozilla Firefox\\firefox.exe", false, false, false, false, true},
      {u"C:\\Program Files\\Mozilla Firefox\\FIREFOX.EXE", false, false, false, false, true},
      {u"C:\\usr\\lib\\firefox-esr\\firefox-esr", false, false, false, false, true},
      {u"C:\\opt\\firefox\\firefox", false, false, false, false, true},
      {u"C:\\opt\\firefox\\firefox-bin", false, false, false, false, true},
      {u"C:\\usr\\bin\\firefox.sh", false, false, false},
      {u"C:\\Program Files\\Mozilla Firefox\\firefox.exe.sig", false, false, false},
      {u"C:\\Program Files\\Mozilla Firefox\\plugin-container.exe", false, false, false},
      {u"C:\\Opera\\opera.exe.old", false, false, false},
      {u"C:\\Chrome\\chrome.exe.bak", false, false, false},
      {u"", false, false, false},
  };
  for (const ExeCase& c : cases) {
    EXPECT_EQ(IsChromeExeFile(c.path), c.chrome) << Utf8Text(c.path);
    EXPECT_EQ(IsYandexBrowserExeFile(c.path), c.yandex) << Utf8Text(c.path);
    EXPECT_EQ(IsComodoDragonExeFile(c.path), c.dragon) << Utf8Text(c.path);
    // A version of 0 is what a Linux executable reads as.
    EXPECT_EQ(IsOperaChromiumExeFile(c.path, 0), c.opera) << Utf8Text(c.path);
    EXPECT_EQ(IsFirefoxExeFile(c.path), c.firefox) << Utf8Text(c.path);
    // Firefox is a browser without a slot; each of the others has one.
    EXPECT_EQ(IsBrowserExeFile(c.path), c.chrome || c.yandex || c.dragon || c.opera || c.firefox)
        << Utf8Text(c.path);
    EXPECT_EQ(ListenerSlotOfExecutable(c.path) == BrowserListenerSlot::None,
              !(c.chrome || c.yandex || c.dragon || c.opera))
        << Utf8Text(c.path);
  }
}

TEST(BrowserExecutable, OperaCountsFromVersionFifteen) {
  const std::tuple<const char16_t*, std::uint32_t, bool> cases[] = {
      {u"C:\\Opera\\opera.exe", 12, false}, {u"C:\\Opera\\opera.exe", 14, false},
      {u"C:\\Opera\\Opera.EXE", 15, true},  {u"C:\\Opera\\opera.exe", 40, true},
      {u"C:\\Opera\\opera.exe", 0, false},  {u"C:\\Opera\\launcher.exe", 40, false},
  };
  for (const auto& [path, version, expected] : cases) {
    EXPECT_EQ(IsOperaChromiumExeFile(path, version), expected) << Utf8Text(path) << " " << version;
  }
}

// The probe beside the test binary carries version 15 on Windows; POSIX files
// have no version resource.
TEST(FileVersion, IsReadFromTheVersionResource) {
  EXPECT_EQ(GetFileMajorVersion(Beside(NX_PROBE_FILE_NAME)), std::uint32_t{NX_PROBE_MAJOR_VERSION});
  EXPECT_EQ(GetFileMajorVersion(Beside("no-such-file.exe")), 0u);
  // The test binary itself has no version resource.
  EXPECT_EQ(GetFileMajorVersion(GetExeFileName().View()), 0u);
}

TEST(FileVersion, DecidesWhetherAnOperaExecutableIsTheChromiumOne) {
  const std::filesystem::path probe(Beside(NX_PROBE_FILE_NAME));
  const std::filesystem::path scratch =
      std::filesystem::temp_directory_path() /
      ("nx opera test " + std::to_string(platform::CurrentProcessId()));
  std::filesystem::create_directories(scratch);
  const std::filesystem::path versioned = scratch / "opera.exe";
  const std::filesystem::path unversioned = scratch / "Old" / "OPERA.exe";
  std::filesystem::create_directories(unversioned.parent_path());
  std::filesystem::copy_file(probe, versioned, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(std::filesystem::path(std::u16string(GetExeFileName().View())),
                             unversioned, std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(IsOperaChromiumExeFile(versioned.u16string()), NX_PROBE_MAJOR_VERSION >= 15);
  EXPECT_FALSE(IsOperaChromiumExeFile(unversioned.u16string()));
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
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
