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

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "OwnedObjects.h"
#include "Environment.h"
#include "platform/MappedFile.h"
#include "platform/SharedMemory.h"
#include "platform/posix/MappingGuard.h"
#include "platform/posix/Narrow.h"
#include "platform/posix/PrivateDirectory.h"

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

// Whether a link peer announced its listener ("listener <address>").
bool Listens(ChildProcess& peer) {
  return peer.WaitForOutput("\n", 10s) && peer.Output().find("listener ") != std::string::npos;
}

// Starts a link peer whose private directory lies under `runtime`.
std::unique_ptr<ChildProcess> PeerWithRuntimeDirectory(const fs::path& runtime) {
  const test::ScopedEnvironment environment("XDG_RUNTIME_DIR", runtime.string());
  return std::make_unique<ChildProcess>("nxLinkPeer");
}

// The listeners' sockets in a directory.
std::vector<fs::path> SocketsIn(const fs::path& directory) {
  std::vector<fs::path> sockets;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(directory, error)) {
    if (entry.path().extension() == ".sock") sockets.push_back(entry.path());
  }
  return sockets;
}

// --- One private place --------------------------------------------------

// What another user (or a careless one) may have left where the host keeps
// its sockets and named objects; in every case the host must refuse it and
// listen nowhere.
struct SquatCase {
  const char* name;
  std::function<void(const fs::path& runtime)> prepare;
};

class SquattedDirectory : public testing::TestWithParam<SquatCase> {};

TEST_P(SquattedDirectory, IsRefusedAndNeverUsed) {
  SharedTemporaryDirectory runtime;
  GetParam().prepare(runtime.path);
  auto peer = PeerWithRuntimeDirectory(runtime.path);
  // The peer gives up at once, listening nowhere.
  ASSERT_TRUE(peer->Wait(10s));
  EXPECT_NE(peer->ExitCode(), 0);
  EXPECT_EQ(peer->Output().find("listener "), std::string::npos) << peer->Output();
  // Nothing of the victim's went into what was found there.
  EXPECT_TRUE(SocketsIn(runtime.path / "nxNMHost").empty());
  EXPECT_TRUE(SocketsIn(runtime.path / "elsewhere").empty());
}

INSTANTIATE_TEST_SUITE_P(
    TrustBoundaries, SquattedDirectory,
    testing::Values(SquatCase{"AnotherUsersOpenDirectory",
                              [](const fs::path& runtime) {
                                ASSERT_EQ(AsAnotherUser([&] {
                                            const fs::path directory = runtime / "nxNMHost";
                                            if (::mkdir(directory.c_str(), 0777) != 0) return false;
                                            return ::chmod(directory.c_str(), 0777) == 0;
                                          }),
                                          0);
                              }},
                    SquatCase{"AnotherUsersDirectoryWithTheRightMode",
                              [](const fs::path& runtime) {
                                ASSERT_EQ(AsAnotherUser([&] {
                                            return ::mkdir((runtime / "nxNMHost").c_str(), 0700) ==
                                                   0;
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
                                fs::create_directory_symlink(runtime / "elsewhere",
                                                             runtime / "nxNMHost");
                              }}),
    [](const testing::TestParamInfo<SquatCase>& each) { return std::string(each.param.name); });

// A clean runtime directory serves: the private directory is the user's
// alone, and another user can neither reach the listener in it nor remove,
// replace or add anything there; the listener serves on.
TEST(TrustBoundaries, AnotherUserCannotReachOrDamageTheListener) {
  SharedTemporaryDirectory runtime;
  auto peer = PeerWithRuntimeDirectory(runtime.path);
  ASSERT_TRUE(Listens(*peer)) << peer->Errors();
  const fs::path directory = runtime.path / "nxNMHost";
  struct stat status;
  ASSERT_EQ(::lstat(directory.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  EXPECT_EQ(status.st_uid, ::getuid());
  const std::vector<fs::path> sockets = SocketsIn(directory);
  ASSERT_EQ(sockets.size(), 1u);
  const std::string socket = sockets.front().string();

  struct Attempt {
    const char* label;
    std::function<bool()> refused;
  };
  const Attempt attempts[] = {
      {"connecting to the listener",
       [&] {
         const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
         return fd >= 0 &&
                ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0;
       }},
      {"removing the listener's socket", [&] { return ::unlink(socket.c_str()) != 0; }},
      {"listing the directory",
       [&] { return ::open(directory.c_str(), O_RDONLY | O_DIRECTORY) < 0; }},
      {"adding to the directory",
       [&] { return ::open((directory / "planted").c_str(), O_CREAT | O_WRONLY, 0666) < 0; }},
      {"replacing the directory",
       [&] { return ::rename(directory.c_str(), (runtime.path / "moved").c_str()) != 0; }},
  };
  for (const Attempt& attempt : attempts) {
    SCOPED_TRACE(attempt.label);
    EXPECT_EQ(AsAnotherUser(attempt.refused), 0);
  }
  EXPECT_EQ(SocketsIn(directory), sockets);
  EXPECT_FALSE(fs::exists(directory / "planted"));
  // Still listening: a process of the user reaches it.
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
  EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0)
      << std::strerror(errno);
  ::close(fd);
  peer->CloseInput();
  peer->Wait(2s);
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
        // A socket takes no room: the link opens on a full file system.
        FullFileSystemCase{
            "LinkOnAFullFileSystem", "256k", {"fill", "link"}, {"filled", "link made"}, {}},
        FullFileSystemCase{
            "BlockOnAFullFileSystem",
            "4m",
            {"link", "fill", "block", "Probe", "65536"},
            {"filled", "block refused: No space left on device"},
            {"reserving 65536 bytes for the block", "nxNMHost/b-Probe", "No space left on device"}},
        FullFileSystemCase{"BlockThatFits",
                           "4m",
                           {"link", "block", "Probe", "65536"},
                           {"block written 65536"},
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
  test::OwnedObjects owner;
  const Mapping mapping = owner.Block(name, static_cast<std::uint32_t>(pages * 4096));
  ASSERT_NE(mapping.handle, 0u);
  const MappedView view = MapWholeMapping(mapping.handle, true);
  ASSERT_NE(view.memory, nullptr);
  std::memset(view.memory, 0x11, view.size);

  ASSERT_EQ(::truncate(owner.PathOf('b', name).c_str(), 4096), 0);
  const std::uint64_t before = CutPagesReplaced();
  std::memset(view.memory, 0x22, view.size);
  EXPECT_EQ(static_cast<int>(view.memory[view.size - 1]), 0x22);
  EXPECT_EQ(static_cast<int>(view.memory[0]), 0x22);
  EXPECT_EQ(CutPagesReplaced() - before, pages - 1);
  UnmapMapping(view);
  owner.objects.CloseBlock(mapping.handle);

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
  test::OwnedObjects owner;
  const Mapping mapping = owner.Block(name, static_cast<std::uint32_t>(3 * 4096));
  ASSERT_NE(mapping.handle, 0u);
  const MappedView view = MapWholeMapping(mapping.handle, true);
  ASSERT_NE(view.memory, nullptr);
  std::memset(view.memory, 0x33, view.size);
  ASSERT_EQ(::truncate(owner.PathOf('b', name).c_str(), 4096), 0);
  struct ReadCase {
    const char* label;
    const void* from;
    std::size_t size;
    bool read;
  };
  // Kept reserved, unreadable, for the whole test: a page unmapped at once
  // could be mapped again by the allocator before the read.
  void* unreadable = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(unreadable, MAP_FAILED);
  const ReadCase cases[] = {
      {"the page still there", view.memory + 100, 16, true},
      {"a page cut off", view.memory + 2 * 4096 + 100, 16, false},
      {"across the cut", view.memory + 4096 - 8, 16, false},
      {"memory nobody may read", unreadable, 16, false},
  };
  for (const ReadCase& item : cases) {
    SCOPED_TRACE(item.label);
    unsigned char bytes[16] = {};
    EXPECT_EQ(ReadMappedSafely(item.from, bytes, item.size), item.read);
    if (item.read) {
      EXPECT_EQ(bytes[0], 0x33);
    }
  }
  ::munmap(unreadable, 4096);
  UnmapMapping(view);
  owner.objects.CloseBlock(mapping.handle);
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

// Without XDG_RUNTIME_DIR nothing is left per run: the fallback directory
// goes when the last process that used it ends, and not before.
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
