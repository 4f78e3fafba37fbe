// The POSIX backend's trust boundaries, tried as a hostile local user would
// (another uid: the tests run as root and drop to "nobody" in a child) and as
// a misbehaving process of the same user.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "Environment.h"
#include "WindowPeer.h"
#include "platform/MappedFile.h"
#include "platform/Messages.h"
#include "platform/SharedMemory.h"
#include "platform/Windows.h"
#include "platform/posix/MappingGuard.h"
#include "platform/posix/Narrow.h"
#include "platform/posix/PrivateDirectory.h"
#include "platform/posix/WindowRegistry.h"
#include "platform/posix/WindowTable.h"

namespace nx::platform::posix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;

constexpr uid_t kNobody = 65534;

// Runs `body` in a child process with the uid and gid of "nobody"; its exit
// code (0 when the body returned true).
int AsAnotherUser(const std::function<bool()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    const bool dropped = ::setgroups(0, nullptr) == 0 &&
                         ::setresgid(kNobody, kNobody, kNobody) == 0 &&
                         ::setresuid(kNobody, kNobody, kNobody) == 0;
    ::_exit(dropped ? (body() ? 0 : 1) : 2);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A directory like /tmp: anyone may make entries, only their makers remove them.
struct SharedTemporaryDirectory {
  fs::path path;
  SharedTemporaryDirectory() {
    char pattern[] = "/tmp/nxTrustXXXXXX";
    path = ::mkdtemp(pattern);
    ::chmod(path.c_str(), 01777);
  }
  ~SharedTemporaryDirectory() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// The handle a window peer announces ("window <handle> ...").
WindowHandle AnnouncedWindow(ChildProcess& peer) {
  if (!peer.WaitForOutput("\n", 10s)) return 0;
  const std::string output = peer.Output();
  const auto at = output.find("window ");
  return at == std::string::npos ? 0 : static_cast<WindowHandle>(std::stoul(output.substr(at + 7)));
}

// Starts a window peer whose private directory lies under `runtime`.
std::unique_ptr<ChildProcess> PeerWithRuntimeDirectory(const fs::path& runtime) {
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  auto peer = std::make_unique<ChildProcess>("nxWindowPeer");
  ::unsetenv("XDG_RUNTIME_DIR");
  return peer;
}

// --- One private place --------------------------------------------------

// What another user (or a careless one) may have left where the host keeps
// its named objects; in every case the host must refuse it and make no window.
struct SquatCase {
  const char* name;
  std::function<void(const fs::path& runtime)> prepare;
};

class SquattedDirectory : public testing::TestWithParam<SquatCase> {};

TEST_P(SquattedDirectory, IsRefusedAndNeverUsed) {
  SharedTemporaryDirectory runtime;
  GetParam().prepare(runtime.path);
  auto peer = PeerWithRuntimeDirectory(runtime.path);
  EXPECT_EQ(AnnouncedWindow(*peer), 0u);
  peer->Wait(10s);
  // Nothing of the victim's went into what was found there.
  const fs::path table = runtime.path / "nxNMHost" / kTableFileName;
  std::error_code error;
  if (fs::is_regular_file(table, error)) {
    EXPECT_EQ(fs::file_size(table), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    TrustBoundaries, SquattedDirectory,
    testing::Values(
        SquatCase{"AnotherUsersOpenDirectoryWithATable",
                  [](const fs::path& runtime) {
                    ASSERT_EQ(AsAnotherUser([&] {
                                const fs::path directory = runtime / "nxNMHost";
                                if (::mkdir(directory.c_str(), 0777) != 0) return false;
                                ::chmod(directory.c_str(), 0777);
                                const int fd = ::open((directory / kTableFileName).c_str(),
                                                      O_CREAT | O_RDWR, 0666);
                                ::fchmod(fd, 0666);
                                return fd >= 0;
                              }),
                              0);
                  }},
        SquatCase{"AnotherUsersDirectoryWithTheRightMode",
                  [](const fs::path& runtime) {
                    ASSERT_EQ(AsAnotherUser([&] {
                                return ::mkdir((runtime / "nxNMHost").c_str(), 0700) == 0;
                              }),
                              0);
                  }},
        SquatCase{"OwnDirectoryOthersCanEnter",
                  [](const fs::path& runtime) {
                    fs::create_directory(runtime / "nxNMHost");
                    ::chmod((runtime / "nxNMHost").c_str(), 0755);
                  }},
        SquatCase{"SymbolicLinkToADirectory",
                  [](const fs::path& runtime) {
                    fs::create_directory(runtime / "elsewhere");
                    ::chmod((runtime / "elsewhere").c_str(), 0700);
                    fs::create_directory_symlink(runtime / "elsewhere", runtime / "nxNMHost");
                  }},
        SquatCase{"TableOthersCanWrite",
                  [](const fs::path& runtime) {
                    fs::create_directory(runtime / "nxNMHost");
                    ::chmod((runtime / "nxNMHost").c_str(), 0700);
                    const int fd = ::open((runtime / "nxNMHost" / kTableFileName).c_str(),
                                          O_CREAT | O_RDWR, 0666);
                    ::fchmod(fd, 0666);
                    ::close(fd);
                  }},
        SquatCase{"TableIsASymbolicLink",
                  [](const fs::path& runtime) {
                    fs::create_directory(runtime / "nxNMHost");
                    ::chmod((runtime / "nxNMHost").c_str(), 0700);
                    const int fd = ::open((runtime / "target").c_str(), O_CREAT | O_RDWR, 0600);
                    ::close(fd);
                    fs::create_symlink(runtime / "target", runtime / "nxNMHost" / kTableFileName);
                  }}),
    [](const testing::TestParamInfo<SquatCase>& each) { return std::string(each.param.name); });

TEST(TrustBoundaries, ACleanRuntimeDirectoryServes) {
  SharedTemporaryDirectory runtime;
  auto peer = PeerWithRuntimeDirectory(runtime.path);
  EXPECT_NE(AnnouncedWindow(*peer), 0u);
  struct stat status;
  ASSERT_EQ(::lstat((runtime.path / "nxNMHost").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  ASSERT_EQ(::lstat((runtime.path / "nxNMHost" / kTableFileName).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  peer->CloseInput();
  peer->Wait(1s);
}

TEST(TrustBoundaries, AnotherUserCannotOpenTheTable) {
  const WindowHandle window = CreateWindowFor({}, {});
  ASSERT_NE(window, 0u);
  const std::string directory = PrivateDirectory::Instance().Path();
  EXPECT_EQ(AsAnotherUser(
                [&] { return ::open((directory + "/" + kTableFileName).c_str(), O_RDONLY) < 0; }),
            0);
  DestroyOwnWindow(window);
}

// A window of a thread of its own, which pumps its messages until the object
// goes.
class PumpingWindow {
 public:
  explicit PumpingWindow(WindowProcedure procedure)
      : FOwner([this, procedure = std::move(procedure)]() mutable {
          FWindow = CreateWindowFor({}, std::move(procedure));
          while (!FStop) {
            WaitForThreadInput(20);
            ProcessPendingMessages();
          }
          DestroyOwnWindow(FWindow);
        }) {
    while (FWindow == 0) std::this_thread::yield();
  }
  ~PumpingWindow() {
    FStop = true;
    FOwner.join();
  }
  PumpingWindow(const PumpingWindow&) = delete;
  PumpingWindow& operator=(const PumpingWindow&) = delete;

  WindowHandle Window() const noexcept { return FWindow; }

 private:
  std::atomic<bool> FStop{false};
  std::atomic<WindowHandle> FWindow{0};
  std::thread FOwner;
};

// A window of another process takes no message: its process talks over the
// peer link. A post, a send and a notification to it fail at once.
TEST(TrustBoundaries, WindowsOfOtherProcessesTakeNoMessages) {
  ChildProcess peer("nxWindowPeer");
  const WindowHandle window = AnnouncedWindow(peer);
  ASSERT_NE(window, 0u);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(PostWindowMessage(window, test::peer::kPosted, 1, 0));
  EXPECT_FALSE(SendNotifyWindowMessage(window, test::peer::kPosted, 1, 0));
  std::intptr_t result = 0;
  EXPECT_FALSE(SendWindowMessageTimeout(window, test::peer::kAdd, 1, 2, 0, 5000, &result));
  EXPECT_EQ(SendWindowMessage(window, test::peer::kAdd, 1, 2), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
  peer.Kill();
}

// --- Races ------------------------------------------------------------------

// A timed send whose time-out races with its answer reports either "not
// handled" or the answer, never "handled" with another result.
TEST(TrustBoundaries, ATimedSendRacingItsAnswerNeverMixesThem) {
  PumpingWindow receiver([](WindowHandle, std::uint32_t message, std::uintptr_t wParam,
                            std::intptr_t lParam) -> std::intptr_t {
    return message == test::peer::kAdd ? static_cast<std::intptr_t>(wParam) + lParam : 0;
  });
  int handled = 0;
  for (int i = 0; i < 400; ++i) {
    std::intptr_t result = -1;
    if (SendWindowMessageTimeout(receiver.Window(), test::peer::kAdd, 3, 4, 0, i % 3, &result)) {
      ++handled;
      ASSERT_EQ(result, 7) << "attempt " << i;
    }
  }
  EXPECT_GE(handled, 0);
}

// A sender whose own queue holds posts still sleeps while it waits for its
// reply: it serves only sends then, and the posts wait for its next look.
TEST(TrustBoundaries, ASenderWithPostsQueuedWaitsWithoutSpinning) {
  PumpingWindow receiver([](WindowHandle, std::uint32_t message, std::uintptr_t wParam,
                            std::intptr_t) -> std::intptr_t {
    if (message == test::peer::kFreeze)
      std::this_thread::sleep_for(std::chrono::milliseconds(wParam));
    return 0;
  });
  const WindowHandle own = CreateWindowFor(
      {}, [](WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t {
        return 0;
      });
  ASSERT_NE(own, 0u);
  ASSERT_TRUE(PostWindowMessage(own, kWmUser + 77, 0, 0));
  const auto threadCpu = [] {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  };
  const auto before = threadCpu();
  std::intptr_t ignored = 0;
  EXPECT_TRUE(
      SendWindowMessageTimeout(receiver.Window(), test::peer::kFreeze, 600, 0, 0, 10000, &ignored));
  // A spin would have taken the whole 600 ms (or its share of a busy machine).
  EXPECT_LT(threadCpu() - before, 200ms);
  ProcessPendingMessages();
  DestroyOwnWindow(own);
}

// --- The table is untrusted input ----------------------------------------

// Maps the table of a private directory of this test's own, so that damage
// done to it reaches no other test.
class DamagedTable : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_RUNTIME_DIR", FRuntime.path.c_str(), 1);
    if (PrivateDirectory::Instance().Path() != (FRuntime.path / "nxNMHost").string()) {
      GTEST_SKIP() << "the process already uses another private directory";
    }
    FWindow = CreateWindowFor({}, {});
    ASSERT_NE(FWindow, 0u);
    ErrorOr<UniqueFd> opened = PrivateDirectory::Instance().OpenOwnFile(kTableFileName);
    ASSERT_TRUE(opened) << ToNarrow(DescribeSystemError(opened.Error()));
    const UniqueFd fd = opened.ReleaseValue();
    void* memory = ::mmap(nullptr, sizeof(WindowRegistry::Layout), PROT_READ | PROT_WRITE,
                          MAP_SHARED, fd.Get(), 0);
    ASSERT_NE(memory, MAP_FAILED);
    FTable = static_cast<WindowRegistry::Layout*>(memory);
  }
  void TearDown() override {
    if (FTable != nullptr) ::munmap(FTable, sizeof(WindowRegistry::Layout));
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  Slot& SlotOf(WindowHandle window) { return FTable->slots[window & (kSlots - 1)]; }

  SharedTemporaryDirectory FRuntime;
  WindowHandle FWindow = 0;
  WindowRegistry::Layout* FTable = nullptr;
};

TEST_F(DamagedTable, CountsAndLengthsAreBounded) {
  FTable->messageCount = 0xFFFFFFFF;
  EXPECT_EQ(RegisterMessageName(u"nxNMHost.test.damaged"), 0u);
  FTable->messageCount = 1;
  FTable->messages[0].length = 0xFFFF;
  EXPECT_NE(RegisterMessageName(u"nxNMHost.test.after"), 0u);

  SlotOf(FWindow).classLength = 0xFFFF;
  EXPECT_EQ(WindowClassName(FWindow), u"");
  SlotOf(FWindow).classLength = 0;
  SlotOf(FWindow).textLength = 257;
  EXPECT_EQ(WindowText(FWindow, 0), u"");
}

TEST_F(DamagedTable, ParentLinksThatLoopEndTheWalk) {
  WindowAttributes child;
  child.parent = FWindow;
  const WindowHandle inner = CreateWindowFor(child, {});
  ASSERT_NE(inner, 0u);
  // The parent's own handle as its parent, and a loop through the child.
  SlotOf(FWindow).parent = inner;
  std::vector<WindowHandle> seen;
  EnumerateChildWindows(FWindow, [&](WindowHandle found) {
    seen.push_back(found);
    return seen.size() < 100;
  });
  EXPECT_EQ(seen, std::vector<WindowHandle>{inner});
  SlotOf(FWindow).parent = FWindow;
  seen.clear();
  EnumerateChildWindows(FWindow, [&](WindowHandle found) {
    seen.push_back(found);
    return seen.size() < 100;
  });
  EXPECT_EQ(seen, std::vector<WindowHandle>{inner});
  DestroyOwnWindow(inner);
}

TEST(TrustBoundaries, AParentMustBeALiveWindow) {
  const WindowHandle window = CreateWindowFor({}, {});
  ASSERT_NE(window, 0u);
  WindowAttributes child;
  child.parent = window;
  const WindowHandle inner = CreateWindowFor(child, {});
  EXPECT_NE(inner, 0u);
  DestroyOwnWindow(inner);
  DestroyOwnWindow(window);
  // Its handle now names no window; nor does a made-up one.
  EXPECT_EQ(CreateWindowFor(child, {}), 0u);
  child.parent = 0x7FFFF;
  EXPECT_EQ(CreateWindowFor(child, {}), 0u);
}

TEST(TrustBoundaries, APostedQueueHoldsTenThousandMessages) {
  const WindowHandle window = CreateWindowFor({}, {});
  ASSERT_NE(window, 0u);
  std::thread other([&] {
    int accepted = 0;
    while (accepted < 10001 && PostWindowMessage(window, kWmUser + 61, 0, 0)) ++accepted;
    EXPECT_EQ(accepted, 10000);
  });
  other.join();
  ProcessPendingMessages();
  EXPECT_TRUE(PostWindowMessage(window, kWmUser + 61, 0, 0));
  ProcessPendingMessages();
  DestroyOwnWindow(window);
}

// --- Full file systems and blocks cut short ---------------------------------

// What a probe on a small tmpfs of its own (a mount namespace nobody else
// sees) says and writes on its error output.
struct FullFileSystemCase {
  const char* name;
  const char* size;
  std::vector<std::string> commands;
  std::vector<std::string> said;
  std::vector<std::string> reported;
};

class FullFileSystem : public testing::TestWithParam<FullFileSystemCase> {};

TEST_P(FullFileSystem, FailsCleanlyAndNamesTheReason) {
  char pattern[] = "/tmp/nxFullXXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  std::vector<std::string> arguments{"--tmpfs", pattern, GetParam().size};
  arguments.insert(arguments.end(), GetParam().commands.begin(), GetParam().commands.end());
  ChildProcess probe("nxMappingProbe", arguments);
  ASSERT_TRUE(probe.Wait(20s));
  ::rmdir(pattern);
  if (probe.ExitCode() == 3) GTEST_SKIP() << "no private tmpfs here: " << probe.Output();
  // Killed by SIGBUS, the probe would end with 128 + 7 and never say so.
  EXPECT_EQ(probe.ExitCode(), 0) << probe.Output() << probe.Errors();
  EXPECT_NE(probe.Output().find("survived"), std::string::npos);
  for (const std::string& line : GetParam().said) {
    EXPECT_NE(probe.Output().find(line), std::string::npos) << "missing \"" << line << "\" in\n"
                                                            << probe.Output();
  }
  for (const std::string& text : GetParam().reported) {
    EXPECT_NE(probe.Errors().find(text), std::string::npos) << "missing \"" << text << "\" in\n"
                                                            << probe.Errors();
  }
}

INSTANTIATE_TEST_SUITE_P(
    TrustBoundaries, FullFileSystem,
    testing::Values(
        // The table (about 1 MB) does not fit: no window, and why.
        FullFileSystemCase{"TableThatDoesNotFit",
                           "256k",
                           {"window"},
                           {"window 0\n"},
                           {"window table", "nxNMHost/windows-v4", "No space left on device"}},
        // The error raised for a window names the table and why it cannot be
        // had.
        FullFileSystemCase{
            "RaisedWhenTheTableDoesNotFit",
            "256k",
            {"try-window"},
            {"window failed: System Error.  Code: 28. | making a window: reserving ",
             " bytes for the window table ", "nxNMHost/windows-v4", ": No space left on device\n"},
            {"bytes for the window table", "No space left on device"}},
        FullFileSystemCase{
            "BlockOnAFullFileSystem",
            "4m",
            {"window", "fill", "block", "Probe", "65536"},
            {"filled", "block refused: No space left on device"},
            {"reserving 65536 bytes for the block", "nxNMHost/b-Probe", "No space left on device"}},
        FullFileSystemCase{"BlockThatFits",
                           "4m",
                           {"window", "block", "Probe", "65536"},
                           {"block written 65536"},
                           {}},
        // Another process of the user cuts the table short under a process
        // that maps it: the process goes on.
        FullFileSystemCase{"TableCutShortWhileMapped",
                           "4m",
                           {"cut-table"},
                           {"table cut", "window after cut"},
                           {}}),
    [](const testing::TestParamInfo<FullFileSystemCase>& each) {
      return std::string(each.param.name);
    });

// A block cut short by a process of the user while it is mapped: reads and
// writes of the cut pages cost their bytes, not the process.
TEST(TrustBoundaries, ABlockCutShortWhileMappedCostsItsBytesNotTheProcess) {
  const std::string text = "nxTrust.cut." + std::to_string(::getpid());
  const std::u16string name(text.begin(), text.end());
  const std::size_t pages = 3;
  const Mapping mapping = CreateOrOpenMapping(
      {name, static_cast<std::uint32_t>(pages * 4096), true, kInvalidFileHandle});
  ASSERT_NE(mapping.handle, 0u);
  const MappedView view = MapWholeMapping(mapping.handle, true);
  ASSERT_NE(view.memory, nullptr);
  std::memset(view.memory, 0x11, view.size);

  std::string entry = "b-";
  entry.append(name.begin(), name.end());
  ASSERT_EQ(::truncate(PrivateDirectory::Instance().PathOf(entry).c_str(), 4096), 0);
  const std::uint64_t before = CutPagesReplaced();
  std::memset(view.memory, 0x22, view.size);
  EXPECT_EQ(static_cast<int>(view.memory[view.size - 1]), 0x22);
  EXPECT_EQ(static_cast<int>(view.memory[0]), 0x22);
  EXPECT_EQ(CutPagesReplaced() - before, pages - 1);
  UnmapMapping(view);
  CloseMapping(mapping.handle);

  // A file cut short under a mapping the backend did not hand out is still
  // nobody's to swallow.
  EXPECT_DEATH(
      {
        char pattern[] = "/tmp/nxUnguardedXXXXXX";
        const int fd = ::mkstemp(pattern);
        ::unlink(pattern);
        if (fd < 0 || ::ftruncate(fd, 4096) != 0) std::_Exit(0);
        auto* memory =
            static_cast<volatile char*>(::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
        if (::ftruncate(fd, 0) != 0) std::_Exit(0);
        std::_Exit(memory[0]);
      },
      "");
}

// A safe read says whether it read the bytes: inside a view the backend
// handed out it copies them directly, and a page cut short under it means
// nothing was read; anywhere else the kernel's copy tells.
TEST(TrustBoundaries, ASafeReadOfABlockCutShortReadsNothing) {
  const std::string text = "nxTrust.safe." + std::to_string(::getpid());
  const std::u16string name(text.begin(), text.end());
  const Mapping mapping =
      CreateOrOpenMapping({name, static_cast<std::uint32_t>(3 * 4096), true, kInvalidFileHandle});
  ASSERT_NE(mapping.handle, 0u);
  const MappedView view = MapWholeMapping(mapping.handle, true);
  ASSERT_NE(view.memory, nullptr);
  std::memset(view.memory, 0x33, view.size);
  std::string entry = "b-";
  entry.append(name.begin(), name.end());
  ASSERT_EQ(::truncate(PrivateDirectory::Instance().PathOf(entry).c_str(), 4096), 0);
  struct ReadCase {
    const char* label;
    const void* from;
    std::size_t size;
    bool read;
  };
  void* unmapped = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(unmapped, MAP_FAILED);
  ASSERT_EQ(::munmap(unmapped, 4096), 0);
  const ReadCase cases[] = {
      {"the page still there", view.memory + 100, 16, true},
      {"a page cut off", view.memory + 2 * 4096 + 100, 16, false},
      {"across the cut", view.memory + 4096 - 8, 16, false},
      {"memory nobody mapped", unmapped, 16, false},
  };
  for (const ReadCase& item : cases) {
    SCOPED_TRACE(item.label);
    unsigned char bytes[16] = {};
    EXPECT_EQ(ReadMappedSafely(item.from, bytes, item.size), item.read);
    if (item.read) {
      EXPECT_EQ(bytes[0], 0x33);
    }
  }
  UnmapMapping(view);
  CloseMapping(mapping.handle);
}

TEST(TrustBoundaries, AMappedFileCutShortReadsAsZeros) {
  char pattern[] = "/tmp/nxCutFileXXXXXX";
  const int fd = ::mkstemp(pattern);
  ASSERT_GE(fd, 0);
  const std::vector<char> bytes(3 * 4096, 'a');
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ReadOnlyFileView view;
  ASSERT_TRUE(view.Open(std::u16string(pattern, pattern + std::strlen(pattern))));
  ASSERT_EQ(::ftruncate(fd, 0), 0);
  ::close(fd);
  ::unlink(pattern);
  const auto* data = static_cast<const volatile char*>(view.Data());
  int sum = 0;
  for (std::size_t i = 0; i < view.Size(); ++i) sum += data[i];
  EXPECT_EQ(sum, 0);
}

// --- The private directory without XDG_RUNTIME_DIR ------------------------

std::string ReadWholeFile(const fs::path& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  char buffer[4096];
  for (ssize_t count; fd >= 0 && (count = ::read(fd, buffer, sizeof(buffer))) > 0;)
    text.append(buffer, count);
  if (fd >= 0) ::close(fd);
  return text;
}

std::string HostName() {
  char name[256] = {};
  ::gethostname(name, sizeof(name) - 1);
  return name;
}

// Another user who makes the old predictable fallback name first (or any
// name in the shared temporary directory) keeps nobody out: the directory's
// name is random and published in the user's own cache, where two processes
// find the same one, and a stale one (after a reboot) is replaced.
TEST(TrustBoundaries, TheFallbackDirectoryCannotBeTakenByAnotherUser) {
  SharedTemporaryDirectory temporary;
  char homePattern[] = "/tmp/nxHomeXXXXXX";
  ASSERT_NE(::mkdtemp(homePattern), nullptr);
  const fs::path home = homePattern;
  ASSERT_EQ(AsAnotherUser([&] {
              return ::mkdir((temporary.path / ("nxNMHost-" + std::to_string(::getuid()))).c_str(),
                             0700) == 0;
            }),
            0);
  const test::ScopedEnvironment noRuntime("XDG_RUNTIME_DIR", std::nullopt);
  const test::ScopedEnvironment noCache("XDG_CACHE_HOME", std::nullopt);
  const test::ScopedEnvironment ownHome("HOME", home.string());
  const test::ScopedEnvironment sharedTemporary("TMPDIR", temporary.path.string());

  const fs::path published = home / ".cache" / "nxNMHost" / ("runtime-" + HostName());
  const auto serve = [&] {
    // Each listens on the link, with a socket in the directory it found.
    ChildProcess first("nxLinkPeer");
    ChildProcess second("nxLinkPeer");
    for (ChildProcess* peer : {&first, &second}) {
      EXPECT_TRUE(peer->WaitForOutput("\n", 10s) &&
                  peer->Output().find("listener ") != std::string::npos)
          << peer->Errors();
    }
    const fs::path directory = ReadWholeFile(published);
    int sockets = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory, error)) {
      sockets += entry.path().extension() == ".sock" ? 1 : 0;
    }
    // Both found the same directory, which is theirs alone.
    EXPECT_EQ(sockets, 2) << directory;
    struct stat status;
    EXPECT_EQ(::lstat(directory.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    for (ChildProcess* peer : {&first, &second}) {
      peer->CloseInput();
      peer->Wait(2s);
    }
    return directory;
  };

  const fs::path directory = serve();
  EXPECT_EQ(directory.parent_path(), temporary.path);
  EXPECT_NE(directory.filename(), "nxNMHost-" + std::to_string(::getuid()));
  EXPECT_EQ(AsAnotherUser([&] { return ::open(published.c_str(), O_RDONLY) < 0; }), 0);

  // After a reboot the temporary directory is empty (the last user's end
  // emptied it already): a new one is made.
  fs::remove_all(directory);
  const fs::path renewed = serve();
  EXPECT_NE(renewed, directory);
  EXPECT_EQ(renewed.parent_path(), temporary.path);
  fs::remove_all(home);
}

// Without XDG_RUNTIME_DIR nothing is left per run: the fallback directory,
// with its window table, goes when the last process that used it ends, and
// not before. Each run once left a directory and its 936 KB table behind.
TEST(TrustBoundaries, TheFallbackDirectoryGoesWithItsLastUser) {
  SharedTemporaryDirectory temporary;
  char homePattern[] = "/tmp/nxHomeXXXXXX";
  ASSERT_NE(::mkdtemp(homePattern), nullptr);
  const fs::path home = homePattern;
  const test::ScopedEnvironment noRuntime("XDG_RUNTIME_DIR", std::nullopt);
  const test::ScopedEnvironment noCache("XDG_CACHE_HOME", std::nullopt);
  const test::ScopedEnvironment ownHome("HOME", home.string());
  const test::ScopedEnvironment sharedTemporary("TMPDIR", temporary.path.string());
  const fs::path published = home / ".cache" / "nxNMHost" / ("runtime-" + HostName());
  const auto leftOver = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temporary.path))
      names.push_back(entry.path().filename().string());
    return names;
  };
  // The link listeners' sockets in the directory.
  const auto listeners = [](const fs::path& directory) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(directory)) {
      const std::string name = entry.path().filename().string();
      if (name.size() == 14 && name.front() == 'l' && name.ends_with(".sock")) ++count;
    }
    return count;
  };

  // The host itself: it listens there (its link's sockets), and ends when
  // its input does.
  const auto started = [](ChildProcess& host) {
    return host.WaitForOutput("HostProtocolVersions", 20s);
  };
  for (int round = 0; round < 3; ++round) {
    ChildProcess first("nxNMHost");
    ASSERT_TRUE(started(first)) << first.Errors();
    const fs::path directory = ReadWholeFile(published);
    ASSERT_FALSE(directory.empty());
    {
      // A second user of the same directory comes and goes: the first still
      // has it.
      ChildProcess second("nxNMHost");
      ASSERT_TRUE(started(second)) << second.Errors();
      EXPECT_EQ(fs::path(ReadWholeFile(published)), directory);
      second.CloseInput();
      ASSERT_TRUE(second.Wait(20s));
    }
    EXPECT_GE(listeners(directory), 1) << directory;
    EXPECT_TRUE(fs::exists(published));
    first.CloseInput();
    ASSERT_TRUE(first.Wait(20s));
    EXPECT_TRUE(leftOver().empty()) << "round " << round << ": " << leftOver().front();
    EXPECT_FALSE(fs::exists(published));
  }
  // Two that end at the same moment: whichever looks last removes it.
  for (int round = 0; round < 5; ++round) {
    ChildProcess first("nxNMHost");
    ChildProcess second("nxNMHost");
    ASSERT_TRUE(started(first)) << first.Errors();
    ASSERT_TRUE(started(second)) << second.Errors();
    first.CloseInput();
    second.CloseInput();
    ASSERT_TRUE(first.Wait(20s));
    ASSERT_TRUE(second.Wait(20s));
    EXPECT_TRUE(leftOver().empty()) << "together, round " << round << ": " << leftOver().front();
    EXPECT_FALSE(fs::exists(published));
  }
  fs::remove_all(home);
}

}  // namespace
}  // namespace nx::platform::posix
