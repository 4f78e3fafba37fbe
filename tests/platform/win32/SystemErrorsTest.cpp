// The Win32 backend's failures as values: the API call, its object and
// GetLastError's code, the same values the POSIX backend returns.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "ScratchDirectory.h"
#include "UniqueName.h"
#include "platform/FileOperations.h"
#include "platform/SystemError.h"
#include "platform/win32/Windows.h"
#include "support/OsError.h"

namespace nx::platform {
namespace {

namespace fs = std::filesystem;

using ScratchDirectory = test::ScratchDirectory;

// Writes a regular file so that the name is taken; its text is never read back.
void WriteFile(const fs::path& path) { std::ofstream(path) << "taken"; }

// One failure: prepare lays out the scratch directory, act runs a backend call on the returned
// target, and code, call and object are what the returned SystemError must hold; name becomes the
// test's suffix through the generator at the end of INSTANTIATE_TEST_SUITE_P.
struct FileCase {
  const char* name;
  // Prepares the scratch directory; returns the path to act on.
  std::function<fs::path(const fs::path& root)> prepare;
  std::function<ErrorOr<void>(const fs::path& target)> act;
  std::uint32_t code;
  const char16_t* call;
  // The object named, relative to the scratch directory.
  const char* object;
};

// Adapters that give each backend call the single signature FileCase::act takes, turning the
// std::filesystem path into the UTF-16 string the call expects; this one writes one byte, "x".
ErrorOr<void> CreateWithContent(const fs::path& target) {
  return CreateFileWithContent(target.u16string(), "x", 1);
}
ErrorOr<void> CreateDirectories(const fs::path& target) {
  return CreateDirectoryPath(target.u16string());
}
ErrorOr<void> Remove(const fs::path& target) { return RemoveFile(target.u16string()); }

class FileOperationFailure : public testing::TestWithParam<FileCase> {};

TEST_P(FileOperationFailure, NamesTheCallAndThePath) {
  const FileCase& each = GetParam();
  const ScratchDirectory scratch;
  const fs::path target = each.prepare(scratch.Path());
  const ErrorOr<void> result = each.act(target);
  ASSERT_TRUE(result.IsError());
  const SystemError& error = result.Error();
  // The expected object is the full path. make_preferred turns the '/' in a relative name such as
  // "missing/a.json" into the separator the backend reports, so the strings compare equal.
  const std::u16string object = (scratch.Path() / each.object).make_preferred().u16string();
  EXPECT_EQ(error.code, each.code);
  EXPECT_EQ(error.call, each.call);
  EXPECT_EQ(error.object, object);
  // The described form is the call, a space, the object, ": " and the system's message for the
  // code, e.g. "DeleteFileW <scratch>\gone.json: " followed by the text for ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(DescribeSystemError(error),
            std::u16string(each.call) + u" " + object + u": " + SystemErrorMessage(each.code));
}

INSTANTIATE_TEST_SUITE_P(
    SystemErrors, FileOperationFailure,
    testing::Values(FileCase{"AFileInAMissingDirectory",
                             [](const fs::path& root) { return root / "missing" / "a.json"; },
                             CreateWithContent, ERROR_PATH_NOT_FOUND, u"CreateFileW",
                             "missing/a.json"},
                    FileCase{"AFileWhereADirectoryIs",
                             [](const fs::path& root) {
                               // The target is an existing directory, so creating a file there
                               // fails with ERROR_ACCESS_DENIED instead of replacing it.
                               fs::create_directory(root / "folder");
                               return root / "folder";
                             },
                             CreateWithContent, ERROR_ACCESS_DENIED, u"CreateFileW", "folder"},
                    FileCase{"ADirectoryWhereAFileIs",
                             [](const fs::path& root) {
                               // The target is an existing regular file, so CreateDirectoryW
                               // reports ERROR_ALREADY_EXISTS for that same name.
                               WriteFile(root / "plain");
                               return root / "plain";
                             },
                             CreateDirectories, ERROR_ALREADY_EXISTS, u"CreateDirectoryW", "plain"},
                    // The first directory that cannot be made is named, not the last.
                    FileCase{"ADirectoryUnderAFile",
                             [](const fs::path& root) {
                               // Only "plain" exists, as a file; the expected object is "plain",
                               // not "plain/sub/leaf".
                               WriteFile(root / "plain");
                               return root / "plain" / "sub" / "leaf";
                             },
                             CreateDirectories, ERROR_ALREADY_EXISTS, u"CreateDirectoryW", "plain"},
                    FileCase{"RemovingAMissingFile",
                             [](const fs::path& root) { return root / "gone.json"; }, Remove,
                             ERROR_FILE_NOT_FOUND, u"DeleteFileW", "gone.json"}),
    [](const testing::TestParamInfo<FileCase>& each) { return std::string(each.param.name); });

// A window under a parent that is no window: CreateWindowExW's error, naming
// the class, and the raised error built from it.
TEST(SystemErrors, AWindowUnderAParentThatIsNoWindowNamesTheCallAndTheClass) {
  // A child window needs a parent. The handle 0x7FFFFFF0 must name no window, as the expected
  // ERROR_INVALID_WINDOW_HANDLE requires. No class name is set here, yet the error names
  // TPUtilWindow.
  WindowAttributes attributes;
  attributes.style = kWsChild;
  attributes.parent = 0x7FFFFFF0;
  const ErrorOr<WindowHandle> window = TryCreateWindowFor(attributes, {});
  ASSERT_TRUE(window.IsError());
  const SystemError& error = window.Error();
  EXPECT_EQ(error.code, static_cast<std::uint32_t>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_EQ(error.call, u"CreateWindowExW");
  EXPECT_EQ(error.object, u"TPUtilWindow");
  try {
    // RaiseOSError must throw. The message is "System Error.  Code: " with the decimal code, a
    // CRLF, the context text, ": ", then the call, object and system message.
    RaiseOSError(error, u"making a window");
    ADD_FAILURE() << "nothing raised";
  } catch (const EOSError& raised) {
    EXPECT_EQ(raised.ErrorCode(), error.code);
    EXPECT_EQ(std::u16string(raised.Message().View()),
              u"System Error.  Code: 1400.\r\nmaking a window: CreateWindowExW TPUtilWindow: " +
                  SystemErrorMessage(ERROR_INVALID_WINDOW_HANDLE));
  }
  // The form that only checks for 0 still leaves the code for GetLastError.
  EXPECT_EQ(CreateWindowFor(attributes, {}), 0u);
  // GetLastError is read at once, before any other Win32 call can overwrite the thread's
  // last-error value.
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

}  // namespace
}  // namespace nx::platform
