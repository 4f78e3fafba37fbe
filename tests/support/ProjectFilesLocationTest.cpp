/*
 * Tests the path helpers on fixed strings: splitting a path into its directory and name, adding or
 * removing one trailing backslash, and normalizing a module file name. Further tests check the
 * live process against the platform layer: the password manager's path beside the module, the
 * running executable's path and the user profile folder. Utf8Text turns a UTF-16 path into text
 * that a failing assertion can print.
 */
#include "support/uProjectFilesLocation.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "base/Utf8.h"

namespace nx {
namespace {

// Gives gtest printable text for the path that failed, since the expectations compare UTF-16
// strings.
std::string Utf8Text(std::u16string_view text) {
  const Utf8Bytes bytes = WideToUtf8(text);
  return std::string(bytes.data(), bytes.size());
}

// The module-name test reuses this struct: `directory` holds the expected normalized path and
// `name` stays nullptr.
struct SplitCase {
  const char16_t* path;
  const char16_t* directory;
  const char16_t* name;
};

// A colon after the last backslash also ends the directory, so "D:\\Dir\\Sub:stream" gives
// "D:\\Dir\\Sub:" and "stream". A bare name has an empty directory, and an empty path gives two
// empty parts.
TEST(PathSplitting, EndsTheDirectoryAtTheLastBackslashOrColon) {
  const SplitCase cases[] = {
      {u"D:\\Dir\\Host.exe", u"D:\\Dir\\", u"Host.exe"},
      {u"D:Host.exe", u"D:", u"Host.exe"},
      {u"D:\\", u"D:\\", u""},
      {u"\\\\Server\\Share\\Host.exe", u"\\\\Server\\Share\\", u"Host.exe"},
      {u"Host.exe", u"", u"Host.exe"},
      {u"", u"", u""},
      {u"D:\\Dir\\Sub:stream", u"D:\\Dir\\Sub:", u"stream"},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(ExtractFilePath(c.path), c.directory) << Utf8Text(c.path);
    EXPECT_EQ(ExtractFileName(c.path), c.name) << Utf8Text(c.path);
  }
}

TEST(PathSplitting, AlsoSplitsAtTheSystemsOwnSeparator) {
  // "/" on POSIX, where the executable's own path uses it; the backslash
  // again on Windows.
  const char16_t separator = platform::PathSeparator();
  const std::u16string path = std::u16string(1, separator) + u"opt" + separator + u"host";
  // With "/" the path is "/opt/host", and substr(0, 5) is "/opt/", so the directory keeps its
  // trailing separator.
  EXPECT_EQ(ExtractFilePath(path).View(), path.substr(0, 5));
  EXPECT_EQ(ExtractFileName(path), u"host");
}

TEST(PathSplitting, TrailingBackslashIsAddedOrRemovedOnce) {
  EXPECT_EQ(IncludeTrailingBackslash(u"D:\\Dir"), u"D:\\Dir\\");
  EXPECT_EQ(IncludeTrailingBackslash(u"D:\\Dir\\"), u"D:\\Dir\\");
  // An empty string becomes a lone backslash rather than staying empty.
  EXPECT_EQ(IncludeTrailingBackslash(u""), u"\\");
  EXPECT_EQ(ExcludeTrailingBackslash(u"D:\\Dir\\"), u"D:\\Dir");
  // Only one backslash is removed, so a doubled one leaves a single backslash behind.
  EXPECT_EQ(ExcludeTrailingBackslash(u"D:\\Dir\\\\"), u"D:\\Dir\\");
  EXPECT_EQ(ExcludeTrailingBackslash(u"D:\\Dir"), u"D:\\Dir");
  EXPECT_EQ(ExcludeTrailingBackslash(u""), u"");
}

TEST(ModuleFileName, ExtendedLengthFormBecomesAPlainDrivePath) {
  // Only "\\\\?\\" followed by a drive path is stripped. The extended UNC form, POSIX paths and
  // ":\\x", which has no drive letter, pass through unchanged.
  const SplitCase cases[] = {
      {u"\\\\?\\D:\\Dir\\Host.exe", u"D:\\Dir\\Host.exe", nullptr},
      {u"D:\\Dir\\Host.exe", u"D:\\Dir\\Host.exe", nullptr},
      {u"\\\\Server\\Share\\Host.exe", u"\\\\Server\\Share\\Host.exe", nullptr},
      {u"\\\\?\\UNC\\Server\\Share\\Host.exe", u"\\\\?\\UNC\\Server\\Share\\Host.exe", nullptr},
      {u"/opt/host/nxNMHost", u"/opt/host/nxNMHost", nullptr},
      {u":\\x", u":\\x", nullptr},
      {u"", u"", nullptr},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(NormalizeModuleFileName(c.path), c.directory) << Utf8Text(c.path);
  }
}

TEST(PasswordManagerLocation, LiesBesideTheModuleWhetherOrNotItExists) {
  EXPECT_EQ(PasswordManagerExeFileNameBeside(u"D:\\Dir\\Host.exe"), u"D:\\Dir\\nxpass.exe");
  // The extended-length prefix is not normalized here; it stays in the directory.
  EXPECT_EQ(PasswordManagerExeFileNameBeside(u"\\\\?\\D:\\Dir\\Host.exe"),
            u"\\\\?\\D:\\Dir\\nxpass.exe");
  EXPECT_EQ(PasswordManagerExeFileNameBeside(u"Host.exe"), u"nxpass.exe");
  const WideString real = GetPasswordManagerExeFileName();
  EXPECT_EQ(real, ExtractFilePath(GetThisModuleFileName().View()) + WideString(u"nxpass.exe"));
  // The live module path must have a directory, or the password manager would be looked up
  // relative to the current directory.
  EXPECT_NE(ExtractFilePath(real.View()), u"") << Utf8Text(real.View());
}

TEST(ExecutableLocation, IsTheRunningTestBinary) {
  const WideString exe = GetExeFileName();
  EXPECT_EQ(exe, NormalizeModuleFileName(platform::ExecutablePath()));
  EXPECT_FALSE(exe.empty());
  EXPECT_TRUE(ExtractFileName(exe.View()).View().starts_with(u"nx_tests")) << Utf8Text(exe.View());
  // Statically linked: the running code lives in the executable.
  EXPECT_EQ(GetThisModuleFileName(), exe);
  EXPECT_EQ(GetExeFileName(), exe);  // cached, and the same
}

TEST(UserProfileFolder, EndsWithTheSystemsSeparator) {
  const WideString folder = GetUserProfileFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), platform::PathSeparator()) << Utf8Text(folder.View());
  // The folder ends in exactly one separator: the character before the last one is not a
  // separator.
  EXPECT_NE(folder.View().substr(0, folder.size() - 1).back(), platform::PathSeparator())
      << Utf8Text(folder.View());
}

}  // namespace
}  // namespace nx
