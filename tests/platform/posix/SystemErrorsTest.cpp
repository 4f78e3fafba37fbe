// The POSIX backend's failures as values: each names the failed call and its
// path, and the error raised above the platform carries them.
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "ChildProcess.h"
#include "Environment.h"
#include "ScratchDirectory.h"
#include "UniqueName.h"
#include "platform/FileOperations.h"
#include "platform/SystemError.h"
#include "platform/posix/Narrow.h"
#include "platform/posix/PrivateDirectory.h"
#include "support/OsError.h"

namespace nx::platform::posix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using ScratchDirectory = test::ScratchDirectory;

// Only the file's existence matters to the cases that use it; the text just keeps it from being
// empty.
void WriteFile(const fs::path& path) { std::ofstream(path) << "taken"; }

// --- File operations ----------------------------------------------------------

struct FileCase {
  const char* name;
  // Prepares the scratch directory; returns the path to act on.
  std::function<fs::path(const fs::path& root)> prepare;
  std::function<ErrorOr<void>(const fs::path& target)> act;
  // The errno value the failure must carry; it also picks the strerror text expected at the end of
  // the description.
  int code;
  // The verb the error must name as its call, such as "creating" or "removing", compared after
  // narrowing.
  const char* call;
  // The object named, relative to the scratch directory.
  const char* object;
  // Set where the failure depends only on permission bits, which the superuser passes; such cases
  // are then run as kNobody in a child.
  bool refusedToTheSuperuser = false;
};

ErrorOr<void> CreateWithContent(const fs::path& target) {
  // Writes one byte, "x", so a failure can only come from making or opening the file.
  return CreateFileWithContent(target.u16string(), "x", 1);
}
ErrorOr<void> CreateDirectories(const fs::path& target) {
  return CreateDirectoryPath(target.u16string());
}
ErrorOr<void> Remove(const fs::path& target) { return RemoveFile(target.u16string()); }

// Used as uid and gid alike when the child drops its rights.
constexpr uid_t kNobody = 65534;

// The operation's error, from a child process running as "nobody" (whom the
// directories of root refuse what they never refuse root).
std::optional<SystemError> ErrorAsAnotherUser(const std::function<ErrorOr<void>()>& act) {
  int channel[2];
  if (::pipe(channel) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    // The order matters: supplementary groups and the gid can only be changed while the process
    // still has the superuser's rights, so the uid goes last. Exit code 2 means the rights could
    // not be dropped.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
      ::_exit(2);
    }
    // Exit code 1 means the operation succeeded where it had to fail; otherwise the error goes
    // through the pipe as code, call and object on three lines.
    const ErrorOr<void> result = act();
    if (!result.IsError()) ::_exit(1);
    const std::string text = std::to_string(result.Error().code) + "\n" +
                             ToNarrow(result.Error().call) + "\n" + ToNarrow(result.Error().object);
    ::_exit(::write(channel[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0
                                                                                               : 3);
  }
  ::close(channel[1]);
  // The parent closed its write end first, so read sees end of file once the child has exited
  // instead of blocking forever.
  std::string text;
  char buffer[512];
  for (ssize_t got; (got = ::read(channel[0], buffer, sizeof(buffer))) > 0;)
    text.append(buffer, static_cast<std::size_t>(got));
  ::close(channel[0]);
  // Reaped only after the pipe is drained, so a child blocked on a full pipe cannot stall the
  // wait.
  int status = 0;
  ::waitpid(child, &status, 0);
  // Any failure in the child (exit 1, 2 or 3, or a signal) yields nullopt, which the ASSERT in the
  // test then reports.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  // For "13\ncreating\n/s/a.json", first is 2 and second is 11: the code is "13", the call is the
  // 8 characters from 3, and the object is the rest, so only the object may hold a newline.
  const std::size_t first = text.find('\n'), second = text.find('\n', first + 1);
  return SystemError{static_cast<std::uint32_t>(std::stoul(text.substr(0, first))),
                     FromNarrow(text.substr(first + 1, second - first - 1)),
                     FromNarrow(text.substr(second + 1))};
}

class FileOperationFailure : public testing::TestWithParam<FileCase> {};

TEST_P(FileOperationFailure, NamesTheCallAndThePath) {
  const FileCase& each = GetParam();
  const ScratchDirectory scratch;
  const fs::path target = each.prepare(scratch.Path());
  // Stays empty if the operation succeeded, which fails the ASSERT below.
  std::optional<SystemError> failed;
  // Refusal cases run in a child as kNobody only when the test itself is the superuser; otherwise
  // the operation runs in this process.
  if (each.refusedToTheSuperuser && ::geteuid() == 0) {
    failed = ErrorAsAnotherUser([&] { return each.act(target); });
  } else if (ErrorOr<void> result = each.act(target); result.IsError()) {
    failed = result.ReleaseError();
  }
  ASSERT_TRUE(failed.has_value());
  const SystemError& error = *failed;
  // The expected object is the scratch root joined with the case's relative path, so it is
  // absolute, matching how prepare built the target.
  const std::string object = (scratch.Path() / each.object).string();
  EXPECT_EQ(error.code, static_cast<std::uint32_t>(each.code))
      << std::strerror(static_cast<int>(error.code));
  EXPECT_EQ(ToNarrow(error.call), each.call);
  EXPECT_EQ(ToNarrow(error.object), object);
  // The description is the call, a space, the object, ": " and the strerror text, e.g. "removing
  // <scratch>/gone.json: " followed by ENOENT's message.
  EXPECT_EQ(ToNarrow(DescribeSystemError(error)),
            std::string(each.call) + " " + object + ": " + std::strerror(each.code));
}

INSTANTIATE_TEST_SUITE_P(
    SystemErrors, FileOperationFailure,
    testing::Values(
        FileCase{"AFileNameTakenByAnotherFile",
                 [](const fs::path& root) {
                   WriteFile(root / "a.json");
                   return root / "a.json";
                 },
                 CreateWithContent, EEXIST, "creating", "a.json"},
        FileCase{"AFileInAMissingDirectory",
                 [](const fs::path& root) { return root / "missing" / "a.json"; },
                 CreateWithContent, ENOENT, "creating", "missing/a.json"},
        FileCase{"AFileInADirectoryWithoutRights",
                 [](const fs::path& root) {
                   fs::create_directory(root / "locked");
                   fs::permissions(root / "locked", fs::perms::owner_read | fs::perms::owner_exec);
                   return root / "locked" / "a.json";
                 },
                 CreateWithContent, EACCES, "creating", "locked/a.json", true},
        FileCase{"ADirectoryWhereAFileIs",
                 [](const fs::path& root) {
                   WriteFile(root / "plain");
                   return root / "plain";
                 },
                 CreateDirectories, EEXIST, "creating", "plain"},
        // The first directory that cannot be made is named, not the last.
        FileCase{"ADirectoryUnderAFile",
                 [](const fs::path& root) {
                   WriteFile(root / "plain");
                   // Because "plain" is a file, making "plain/sub" already fails with ENOTDIR, so
                   // "leaf" is never tried.
                   return root / "plain" / "sub" / "leaf";
                 },
                 CreateDirectories, ENOTDIR, "creating", "plain/sub"},
        FileCase{"ADirectoryInADirectoryWithoutRights",
                 [](const fs::path& root) {
                   fs::create_directory(root / "locked");
                   fs::permissions(root / "locked", fs::perms::owner_read | fs::perms::owner_exec);
                   // With only read and execute for the owner, "locked/sub" cannot be made, and
                   // that is the path the error must name.
                   return root / "locked" / "sub" / "leaf";
                 },
                 CreateDirectories, EACCES, "creating", "locked/sub", true},
        FileCase{"RemovingAMissingFile", [](const fs::path& root) { return root / "gone.json"; },
                 Remove, ENOENT, "removing", "gone.json"},
        FileCase{"RemovingAFileFromADirectoryWithoutRights",
                 [](const fs::path& root) {
                   fs::create_directory(root / "locked");
                   WriteFile(root / "locked" / "a.json");
                   // The file is written before the rights are taken away, so only its removal is
                   // refused.
                   fs::permissions(root / "locked", fs::perms::owner_read | fs::perms::owner_exec);
                   return root / "locked" / "a.json";
                 },
                 Remove, EACCES, "removing", "locked/a.json", true}),
    [](const testing::TestParamInfo<FileCase>& each) { return std::string(each.param.name); });

// --- A link that cannot be made -------------------------------------------------

// The error raised for the link to the password manager (its sockets live in
// the private directory) names what was being done, the call and the path,
// after the code of the failed call. Each case runs in a process of its own (nxMappingProbe): a
// process makes its private directory once.
struct PlaceCase {
  const char* name;
  // The probe's command and what it says, and what the host was doing.
  const char* command;
  // The text the probe prints before " failed:" in its report.
  const char* what;
  // What the host was doing, printed after the " | " separator.
  const char* doing;
  // Prepares the runtime directory; returns XDG_RUNTIME_DIR for the probe.
  std::function<fs::path(const fs::path& scratch)> prepare;
  // Its number appears after "Code:" and its strerror text ends the line.
  int code;
  const char* call;
  // The object named, relative to the runtime directory.
  std::string object;
  bool refusedToTheSuperuser = false;
  // What follows the object's path: how to repair what was found there, with
  // "@" standing for the path.
  std::string advice;
};

class WithoutItsPlace : public testing::TestWithParam<PlaceCase> {};

TEST_P(WithoutItsPlace, RaisesTheCallAndThePath) {
  const PlaceCase& each = GetParam();
  // The probe runs as the test's own user and cannot drop rights, so a superuser would meet no
  // refusal here.
  if (each.refusedToTheSuperuser && ::geteuid() == 0)
    GTEST_SKIP() << "the superuser is refused nothing here";
  const ScratchDirectory scratch;
  const fs::path runtime = each.prepare(scratch.Path());
  std::optional<test::ChildProcess> probe;
  {
    // XDG_RUNTIME_DIR is set only while the probe is constructed and restored when the block ends,
    // leaving the test process's environment as it was.
    const test::ScopedEnvironment environment("XDG_RUNTIME_DIR", runtime.string());
    probe.emplace("nxMappingProbe", std::vector<std::string>{each.command});
  }
  // The probe must finish within twenty seconds; its output is only read afterwards.
  ASSERT_TRUE(probe->Wait(20s));
  const std::string object = (runtime / each.object).string();
  std::string advice = each.advice;
  // Only the first "@" is replaced; e.g. "chmod 700 '@'" becomes "chmod 700 '<runtime>/nxNMHost'".
  if (const auto at = advice.find('@'); at != std::string::npos) advice.replace(at, 1, object);
  // For the missing directory: "link failed: System Error.  Code: " + ENOENT + ". | opening the
  // link to the password manager: creating the private directory <runtime>/nxNMHost: " +
  // strerror(ENOENT) + newline.
  const std::string expected = std::string(each.what) +
                               " failed: System Error.  Code: " + std::to_string(each.code) +
                               ". | " + each.doing + ": " + each.call + " " + object + advice +
                               ": " + std::strerror(each.code) + "\n";
  // A substring search, so other lines the probe prints do not matter.
  EXPECT_NE(probe->Output().find(expected), std::string::npos) << "expected " << expected << "in\n"
                                                               << probe->Output();
}

// Makes the directory, then sets its mode; create_directory returns without error when the
// directory exists, and the path is returned so a prepare lambda can hand it back.
fs::path OwnDirectory(const fs::path& path, fs::perms mode) {
  fs::create_directory(path);
  fs::permissions(path, mode);
  return path;
}

// Owner read, write and execute only, i.e. 0700.
constexpr fs::perms kPrivate = fs::perms::owner_all;
constexpr char kOpeningTheLink[] = "opening the link to the password manager";

INSTANTIATE_TEST_SUITE_P(
    SystemErrors, WithoutItsPlace,
    testing::Values(
        PlaceCase{"ARuntimeDirectoryThatIsMissing", "link", "link", kOpeningTheLink,
                  [](const fs::path& scratch) { return scratch / "missing"; }, ENOENT,
                  "creating the private directory", "nxNMHost", false, ""},
        PlaceCase{"AFileWhereThePrivateDirectoryBelongs", "link", "link", kOpeningTheLink,
                  [](const fs::path& scratch) {
                    // A plain file takes the private directory's name, so opening it fails with
                    // ENOTDIR and the advice is to remove it.
                    WriteFile(scratch / "nxNMHost");
                    return scratch;
                  },
                  ENOTDIR, "opening the private directory", "nxNMHost", false,
                  " (it is no directory; to repair it, run: rm '@')"},
        PlaceCase{"APrivateDirectoryOthersCanEnter", "link", "link", kOpeningTheLink,
                  [](const fs::path& scratch) {
                    // 0700 plus read and execute for group and others is 0755, the mode the
                    // expected advice quotes.
                    OwnDirectory(scratch / "nxNMHost",
                                 kPrivate | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
                    return scratch;
                  },
                  EPERM,
                  "checking the owner and mode (the user's own, 0700) of the private directory",
                  "nxNMHost", false, " (its mode is 0755; to repair it, run: chmod 700 '@')"},
        PlaceCase{"ARuntimeDirectoryWithoutRights", "link", "link", kOpeningTheLink,
                  [](const fs::path& scratch) {
                    // Read and execute without write lets the probe look into the runtime
                    // directory but not make nxNMHost in it, hence EACCES.
                    return OwnDirectory(scratch / "locked",
                                        fs::perms::owner_read | fs::perms::owner_exec);
                  },
                  EACCES, "creating the private directory", "nxNMHost", true, ""}),
    [](const testing::TestParamInfo<PlaceCase>& each) { return std::string(each.param.name); });

}  // namespace
}  // namespace nx::platform::posix
