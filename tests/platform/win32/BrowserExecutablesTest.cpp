// The Windows browsers by their executables, Opera's by its version resource
// too, and the listener slot each one's host takes.
#include "platform/BrowserExecutables.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>

#include "base/Utf8.h"
#include "host/ProjectVersion.h"
#include "platform/ProcessInfo.h"
#include "platform/win32/FileVersion.h"
#include "support/BrowserProcess.h"
#include "support/uProjectFilesLocation.h"

namespace nx::test {
namespace {

using platform::BrowserExecutable;

std::string Utf8Text(std::u16string_view text) { return WideToUtf8String(text); }

// A file beside the test binary, which need not exist.
std::u16string Beside(std::string_view asciiName) {
  std::u16string path(ExtractFilePath(GetExeFileName().View()).View());
  path.append(asciiName.begin(), asciiName.end());
  return path;
}

TEST(WindowsBrowserExecutable, IsToldApartByItsFileName) {
  const std::tuple<const char16_t*, BrowserExecutable, BrowserListenerSlot> cases[] = {
      {u"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
       BrowserExecutable::ChromeFamily, BrowserListenerSlot::GoogleChrome},
      {u"D:\\Any\\Where\\CHROME.EXE", BrowserExecutable::ChromeFamily,
       BrowserListenerSlot::GoogleChrome},
      {u"chrome.exe", BrowserExecutable::ChromeFamily, BrowserListenerSlot::GoogleChrome},
      {u"C:\\Flock\\Flock.exe", BrowserExecutable::ChromeFamily, BrowserListenerSlot::GoogleChrome},
      {u"C:\\Yandex\\Application\\browser.exe", BrowserExecutable::YandexBrowser,
       BrowserListenerSlot::YandexBrowser},
      {u"C:\\Comodo\\Dragon\\dragon.exe", BrowserExecutable::ComodoDragon,
       BrowserListenerSlot::ComodoDragon},
      {u"\\\\?\\C:\\Comodo\\Dragon\\DRAGON.exe", BrowserExecutable::ComodoDragon,
       BrowserListenerSlot::ComodoDragon},
      // Firefox is a browser without a slot.
      {u"C:\\Program Files\\Mozilla Firefox\\firefox.exe", BrowserExecutable::Firefox,
       BrowserListenerSlot::None},
      {u"C:\\Program Files\\Mozilla Firefox\\FIREFOX.EXE", BrowserExecutable::Firefox,
       BrowserListenerSlot::None},
      // The Linux names are no Windows browser's.
      {u"C:\\usr\\lib\\chromium\\chromium", BrowserExecutable::None, BrowserListenerSlot::None},
      {u"C:\\opt\\google\\chrome\\chrome", BrowserExecutable::None, BrowserListenerSlot::None},
      {u"C:\\opt\\yandex\\browser\\yandex_browser", BrowserExecutable::None,
       BrowserListenerSlot::None},
      {u"C:\\usr\\lib\\x86_64-linux-gnu\\opera\\opera", BrowserExecutable::None,
       BrowserListenerSlot::None},
      {u"C:\\opt\\firefox\\firefox", BrowserExecutable::None, BrowserListenerSlot::None},
      // Opera's name without a version resource that says 15 or later.
      {u"C:\\Opera\\opera.exe", BrowserExecutable::None, BrowserListenerSlot::None},
  };
  for (const auto& [path, browser, slot] : cases) {
    EXPECT_EQ(platform::BrowserOfExecutable(path), browser) << Utf8Text(path);
    EXPECT_EQ(ListenerSlotOfExecutable(path), slot) << Utf8Text(path);
    EXPECT_EQ(IsBrowserExeFile(path), browser != BrowserExecutable::None) << Utf8Text(path);
  }
}

TEST(WindowsBrowserExecutable, OperaCountsFromVersionFifteen) {
  const std::pair<std::uint32_t, bool> versions[] = {
      {12, false}, {14, false}, {15, true}, {40, true}, {0, false}};
  for (const auto& [version, chromium] : versions)
    EXPECT_EQ(platform::IsChromiumOperaVersion(version), chromium) << version;
  // An opera.exe without a version resource (here: no file at all) is not
  // taken for the Chromium build; the version is never asked of another name.
  EXPECT_EQ(platform::BrowserOfExecutable(u"C:\\Opera\\opera.exe"), BrowserExecutable::None);
  EXPECT_EQ(platform::BrowserOfExecutable(u"C:\\Opera\\launcher.exe"), BrowserExecutable::None);
}

// The probe beside the test binary carries version 15, as does the host the
// project's own; the test binary has no version resource.
TEST(FileVersion, IsReadFromTheVersionResource) {
  EXPECT_EQ(platform::FileMajorVersion(Beside(NX_PROBE_FILE_NAME)),
            std::uint32_t{NX_PROBE_MAJOR_VERSION});
  EXPECT_EQ(platform::FileMajorVersion(Beside("nxNMHost.exe")), std::uint32_t{NX_VERSION_MAJOR});
  EXPECT_EQ(platform::FileMajorVersion(Beside("no-such-file.exe")), 0u);
  EXPECT_EQ(platform::FileMajorVersion(GetExeFileName().View()), 0u);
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
  EXPECT_TRUE(IsOperaChromiumExeFile(versioned.u16string()));
  EXPECT_EQ(ListenerSlotOfExecutable(versioned.u16string()), BrowserListenerSlot::OperaChromium);
  EXPECT_FALSE(IsOperaChromiumExeFile(unversioned.u16string()));
  EXPECT_FALSE(IsBrowserExeFile(unversioned.u16string()));
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
}

}  // namespace
}  // namespace nx::test
