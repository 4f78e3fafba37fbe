// The real host in the places a user or another user may have prepared for
// it: a log setting that names something other than the user's own file, and
// -status in broken environments (no runtime directory, another user's, none
// named), and a host whose private directory is unusable. The tests run as root, as CI runs them,
// and play the other user as "nobody" (65534).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Environment.h"
#include "Frames.h"
#include "TestBrowser.h"
#include "UniqueName.h"

namespace nx::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

class HostPlaces : public ::testing::Test {
 protected:
  void SetUp() override {
    FDirectory = fs::temp_directory_path() / UniqueName("nxhostplaces-");
    fs::create_directories(FDirectory / "runtime");
    fs::permissions(FDirectory / "runtime", fs::perms::owner_all);
    // Like /tmp: anyone may make entries in it.
    fs::create_directories(FDirectory / "shared");
    ::chmod((FDirectory / "shared").c_str(), 01777);
    FRuntime =
        std::make_unique<ScopedEnvironment>("XDG_RUNTIME_DIR", (FDirectory / "runtime").string());
  }
  void TearDown() override {
    FRuntime.reset();
    std::error_code ignored;
    fs::remove_all(FDirectory, ignored);
  }

  fs::path FDirectory;
  std::unique_ptr<ScopedEnvironment> FRuntime;
};

// --- The log file -----------------------------------------------------------

struct LogPlace {
  const char* name;
  // Prepares `log` (in a directory like /tmp); `victim` is a file that must
  // not receive the log's records.
  std::function<void(const fs::path& log, const fs::path& victim)> prepare;
};

void PrintTo(const LogPlace& place, std::ostream* out) { *out << place.name; }

class RefusedLog : public HostPlaces, public ::testing::WithParamInterface<LogPlace> {};

// Whatever the setting names, the host greets the browser, says in one line on
// standard error which file it refused, and serves without a log; nothing is
// written to what was found there.
TEST_P(RefusedLog, IsSaidInOneLineAndTheHostServesWithoutIt) {
  const fs::path log = FDirectory / "shared" / "nxNMHost.log";
  const fs::path victim = FDirectory / "victim";
  {
    const int fd = ::open(victim.c_str(), O_CREAT | O_WRONLY, 0600);
    ::close(fd);
  }
  GetParam().prepare(log, victim);
  ScopedEnvironment setting("NXNMHOST_LOG", log.string());
  ChildProcess host("nxNMHost");
  // A FIFO once held the host before its greeting for as long as nobody read it.
  EXPECT_TRUE(host.WaitForOutput("HostProtocolVersions", 20s)) << host.Errors();
  host.CloseInput();
  ASSERT_TRUE(host.Wait(20s));
  EXPECT_EQ(host.ExitCode(), 0);
  const std::string errors = host.Errors();
  EXPECT_NE(errors.find(log.string()), std::string::npos) << errors;
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  EXPECT_NE(errors.find("without a log"), std::string::npos) << errors;
  EXPECT_EQ(fs::file_size(victim), 0u);
  struct stat status {};
  if (::lstat(log.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
    EXPECT_EQ(status.st_size, 0) << "records went into a refused file";
  }
}

INSTANTIATE_TEST_SUITE_P(
    HostPlaces, RefusedLog,
    ::testing::Values(LogPlace{"AFifoNobodyReads",
                               [](const fs::path& log, const fs::path&) {
                                 ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
                               }},
                      LogPlace{"AnotherUsersFile",
                               [](const fs::path& log, const fs::path&) {
                                 const int fd = ::open(log.c_str(), O_CREAT | O_WRONLY, 0666);
                                 ASSERT_GE(fd, 0);
                                 ::fchmod(fd, 0666);
                                 ASSERT_EQ(::fchown(fd, kNobody, kNobody), 0);
                                 ::close(fd);
                               }},
                      LogPlace{"ASecondNameOfAnotherFile",
                               [](const fs::path& log, const fs::path& victim) {
                                 ASSERT_EQ(::link(victim.c_str(), log.c_str()), 0);
                               }},
                      LogPlace{"ASymbolicLink",
                               [](const fs::path& log, const fs::path& victim) {
                                 fs::create_symlink(victim, log);
                               }},
                      LogPlace{"ADirectory", [](const fs::path& log,
                                                const fs::path&) { fs::create_directory(log); }}),
    [](const ::testing::TestParamInfo<LogPlace>& each) { return std::string(each.param.name); });

// The user's own file is used, and a missing one is made for the user alone.
TEST_F(HostPlaces, TheUsersOwnLogIsUsedAndANewOneIsPrivate) {
  const fs::path log = FDirectory / "shared" / "new.log";
  ScopedEnvironment setting("NXNMHOST_LOG", log.string());
  for (int run = 0; run < 2; ++run) {
    ChildProcess host("nxNMHost");
    host.CloseInput();
    ASSERT_TRUE(host.Wait(20s));
    EXPECT_EQ(host.Errors(), "");
  }
  struct stat status {};
  ASSERT_EQ(::lstat(log.c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_GT(status.st_size, 0);
}

// --- -status in broken environments -----------------------------------------

// Every entry below `path`, the path itself included: what a run made.
std::vector<std::string> Tree(const fs::path& path) {
  std::vector<std::string> entries;
  std::error_code error;
  if (!fs::exists(fs::symlink_status(path, error))) return entries;
  entries.push_back(path.string());
  for (auto it = fs::recursive_directory_iterator(path, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    entries.push_back(it->path().string());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

struct StatusPlace {
  const char* name;
  // Prepares the environment in `root` (runtime/, home/, temporary/ are there,
  // the runtime directory set); returns the value of XDG_RUNTIME_DIR to run
  // with (nullopt: unset).
  std::function<std::optional<std::string>(const fs::path& root)> prepare;
  // What the password-manager line says after "Password manager: ".
  std::string state;
  // Text the output must also hold (a path, a repair command); may be empty.
  std::string alsoSaid;
};

void PrintTo(const StatusPlace& place, std::ostream* out) { *out << place.name; }

class StatusIn : public HostPlaces, public ::testing::WithParamInterface<StatusPlace> {};

// -status answers in every environment, without reading freed memory (a
// missing runtime directory once made it print a destroyed string), and makes
// and changes nothing: neither the private directory nor anything in the home
// or the temporary directory, whoever runs it.
TEST_P(StatusIn, AnswersAndMakesNothing) {
  const fs::path root = FDirectory;
  fs::create_directories(root / "home");
  fs::create_directories(root / "temporary");
  const std::optional<std::string> runtime = GetParam().prepare(root);
  ScopedEnvironment runtimeSetting("XDG_RUNTIME_DIR", runtime);
  ScopedEnvironment home("HOME", (root / "home").string());
  ScopedEnvironment cache("XDG_CACHE_HOME", std::nullopt);
  ScopedEnvironment temporary("TMPDIR", (root / "temporary").string());
  const std::vector<std::string> before = Tree(root);
  ChildProcess host("nxNMHost", {"-status"});
  host.CloseInput();
  ASSERT_TRUE(host.Wait(20s));
  const std::string said = host.Output() + host.Errors();
  EXPECT_EQ(said.find("Sanitizer"), std::string::npos) << said;
  EXPECT_NE(said.find("Password manager: " + GetParam().state), std::string::npos) << said;
  EXPECT_NE(said.find(GetParam().alsoSaid), std::string::npos) << said;
  EXPECT_EQ(Tree(root), before);
}

INSTANTIATE_TEST_SUITE_P(
    HostPlaces, StatusIn,
    ::testing::Values(StatusPlace{"AMissingRuntimeDirectory",
                                  [](const fs::path& root) -> std::optional<std::string> {
                                    return (root / "no-such-runtime").string();
                                  },
                                  "not running", ""},
                      StatusPlace{"AnEmptyRuntimeDirectory",
                                  [](const fs::path& root) -> std::optional<std::string> {
                                    return (root / "runtime").string();
                                  },
                                  "not running", ""},
                      StatusPlace{"AnotherUsersRuntimeDirectory",
                                  [](const fs::path& root) -> std::optional<std::string> {
                                    EXPECT_EQ(::chown((root / "runtime").c_str(), kNobody, kNobody),
                                              0);
                                    return (root / "runtime").string();
                                  },
                                  "unknown: ", "(uid 65534)"},
                      StatusPlace{"APrivateDirectoryOfAnotherUser",
                                  [](const fs::path& root) -> std::optional<std::string> {
                                    const fs::path made = root / "runtime" / "nxNMHost";
                                    fs::create_directory(made);
                                    ::chmod(made.c_str(), 0700);
                                    EXPECT_EQ(::chown(made.c_str(), kNobody, kNobody), 0);
                                    return (root / "runtime").string();
                                  },
                                  "unknown: ", "sudo rm -r '"},
                      StatusPlace{"NoRuntimeDirectoryNamed",
                                  [](const fs::path&) -> std::optional<std::string> {
                                    return std::nullopt;
                                  },
                                  "not running", ""}),
    [](const ::testing::TestParamInfo<StatusPlace>& each) { return std::string(each.param.name); });

// With the password manager running, -status reads its state from the blocks
// as they are, and still makes nothing of its own (no window, no socket).
TEST_F(HostPlaces, StatusReadsARunningPasswordManager) {
  std::ofstream(FDirectory / "credentials.json") << R"({"credentials":[]})";
  for (const bool locked : {false, true}) {
    std::vector<std::string> arguments = {"--credentials",
                                          (FDirectory / "credentials.json").string()};
    if (locked) arguments.push_back("--locked");
    ChildProcess sim((BinaryDirectory() / "nxpass-sim").string(), arguments);
    ASSERT_TRUE(sim.WaitForOutput("\"ready\"", 20s)) << sim.Errors();
    const std::vector<std::string> before = Tree(FDirectory / "runtime");
    ChildProcess host("nxNMHost", {"-status"});
    host.CloseInput();
    ASSERT_TRUE(host.Wait(20s));
    EXPECT_NE(host.Output().find(locked ? "Password manager: running, locked"
                                        : "Password manager: running, unlocked"),
              std::string::npos)
        << host.Output() << host.Errors();
    EXPECT_EQ(Tree(FDirectory / "runtime"), before);
    sim.Write("quit\n");
    ASSERT_TRUE(sim.Wait(20s));
  }
}

// A host whose private directory belongs to another user (root ran it with the
// user's environment, once) says in one line what to run to repair it.
TEST_F(HostPlaces, AHostThatCannotOpenItsDirectorySaysHowToRepairIt) {
  const fs::path made = FDirectory / "runtime" / "nxNMHost";
  fs::create_directory(made);
  ::chmod(made.c_str(), 0700);
  ASSERT_EQ(::chown(made.c_str(), kNobody, kNobody), 0);
  ChildProcess host("nxNMHost");
  host.CloseInput();
  ASSERT_TRUE(host.Wait(20s));
  const std::string errors = host.Errors();
  const std::string repair = "to repair it, run: sudo rm -r '" + made.string() + "'";
  const auto at = errors.find(repair);
  ASSERT_NE(at, std::string::npos) << errors;
  // The reason and the repair in the same line.
  const auto lineStart = errors.rfind('\n', at);
  const std::string line =
      errors.substr(lineStart == std::string::npos ? 0 : lineStart + 1,
                    errors.find('\n', at) - (lineStart == std::string::npos ? 0 : lineStart + 1));
  EXPECT_NE(line.find("belongs to uid 65534"), std::string::npos) << line;
}

// --- A host that cannot serve tells the browser why --------------------------

struct UnusablePlace {
  const char* name;
  // Spoils the private directory `made`; returns the repair the reason names.
  std::function<std::string(const fs::path& made)> prepare;
};

void PrintTo(const UnusablePlace& place, std::ostream* out) { *out << place.name; }

class CannotServe : public HostPlaces, public ::testing::WithParamInterface<UnusablePlace> {};

// Its last frame, "HostError", carries the reason of its report on standard
// error as one line, with the repair command, and its own executable's path;
// nothing else is written, and the report stays as it was.
TEST_P(CannotServe, ItsLastFrameToTheBrowserSaysWhyAndWhereItIs) {
  const fs::path made = FDirectory / "runtime" / "nxNMHost";
  const std::string repair = GetParam().prepare(made);
  ChildProcess host("nxNMHost");
  ASSERT_TRUE(host.Wait(20s));
  EXPECT_EQ(host.ExitCode(), 1);
  const std::string errors = host.Errors();
  // The report: a heading line, then the reason over the lines that follow.
  ASSERT_EQ(errors.rfind("Exception ", 0), 0u) << errors;
  std::string reason = errors.substr(errors.find('\n') + 1);
  reason.erase(std::remove(reason.begin(), reason.end(), '\r'), reason.end());
  while (!reason.empty() && reason.back() == '\n') reason.pop_back();
  std::replace(reason.begin(), reason.end(), '\n', ' ');
  ASSERT_NE(reason.find("to repair it, run: " + repair), std::string::npos) << errors;
  bool complete = false;
  const std::vector<std::string> frames = SplitFrames(host.Output(), &complete);
  EXPECT_TRUE(complete);
  const std::string hostPath = fs::canonical(BinaryDirectory() / "nxNMHost").string();
  // Neither the reason nor the path holds a character that JSON escapes.
  ASSERT_EQ(reason.find_first_of("\"\\"), std::string::npos) << reason;
  EXPECT_EQ(frames, std::vector<std::string>{R"({"Action":"HostError","Reason":")" + reason +
                                             R"(","HostPath":")" + hostPath + R"("})"});
}

INSTANTIATE_TEST_SUITE_P(
    HostPlaces, CannotServe,
    ::testing::Values(UnusablePlace{"ItsDirectoryBelongsToAnotherUser",
                                    [](const fs::path& made) {
                                      fs::create_directory(made);
                                      ::chmod(made.c_str(), 0700);
                                      EXPECT_EQ(::chown(made.c_str(), kNobody, kNobody), 0);
                                      return "sudo rm -r '" + made.string() + "'";
                                    }},
                      UnusablePlace{"AFileStandsInItsPlace",
                                    [](const fs::path& made) {
                                      std::ofstream(made) << "not a directory";
                                      return "rm '" + made.string() + "'";
                                    }}),
    [](const ::testing::TestParamInfo<UnusablePlace>& each) {
      return std::string(each.param.name);
    });

}  // namespace
}  // namespace nx::test
