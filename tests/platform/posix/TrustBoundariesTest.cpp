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
#include "posix/RawPeer.h"
#include "platform/MappedFile.h"
#include "platform/Messages.h"
#include "platform/SharedMemory.h"
#include "platform/Windows.h"
#include "platform/posix/MappingGuard.h"
#include "platform/posix/Narrow.h"
#include "platform/posix/PeerChannel.h"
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

TEST(TrustBoundaries, AnotherUserReachesNeitherTableNorSockets) {
  const WindowHandle window = CreateWindowFor({}, {});
  ASSERT_NE(window, 0u);
  const std::string directory = PrivateDirectory::Instance().Path();
  const std::string socketPath =
      PrivateDirectory::Instance().PathOf("t" + std::to_string(CurrentThreadId()) + ".sock");
  EXPECT_EQ(AsAnotherUser([&] {
              const bool tableRefused =
                  ::open((directory + "/" + kTableFileName).c_str(), O_RDONLY) < 0;
              sockaddr_un address{};
              address.sun_family = AF_UNIX;
              std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
              const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
              const bool socketRefused =
                  ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0;
              return tableRefused && socketRefused;
            }),
            0);
  DestroyOwnWindow(window);
}

// A thread whose socket name is taken makes no window; once the taker is gone
// (its socket file stays behind, as after a crash) the name is taken over.
TEST(TrustBoundaries, AThreadThatCannotListenMakesNoWindow) {
  std::atomic<ThreadId> id{0};
  std::atomic<int> step{0};
  WindowHandle whileTaken = 1, afterwards = 0;
  std::thread owner([&] {
    id = CurrentThreadId();
    while (step != 1) std::this_thread::yield();
    whileTaken = CreateWindowFor({}, {});
    step = 2;
    while (step != 3) std::this_thread::yield();
    afterwards = CreateWindowFor({}, {});
    if (afterwards != 0) DestroyOwnWindow(afterwards);
  });
  while (id == 0) std::this_thread::yield();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = PrivateDirectory::Instance().PathOf("t" + std::to_string(id) + ".sock");
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  const int squatter = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
  ASSERT_EQ(::bind(squatter, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(squatter, 4), 0);
  step = 1;
  while (step != 2) std::this_thread::yield();
  ::close(squatter);
  step = 3;
  owner.join();
  EXPECT_EQ(whileTaken, 0u);
  EXPECT_NE(afterwards, 0u);
}

// --- Checked peers and replies -------------------------------------------

TEST(TrustBoundaries, ForgedRepliesCompleteNoOtherSend) {
  ChildProcess honest("nxWindowPeer");
  ChildProcess rogue("nxRoguePeer");
  const WindowHandle honestWindow = AnnouncedWindow(honest);
  const WindowHandle rogueWindow = AnnouncedWindow(rogue);
  ASSERT_NE(honestWindow, 0u);
  ASSERT_NE(rogueWindow, 0u);

  std::atomic<bool> handled{false};
  std::intptr_t result = -1;
  std::thread waiting([&] {
    // The honest peer answers after 600 ms with 0.
    handled = SendWindowMessageTimeout(honestWindow, test::peer::kFreeze, 600, 0, 0, 5000, &result);
  });
  std::this_thread::sleep_for(150ms);
  std::intptr_t rogueResult = 0;
  EXPECT_FALSE(SendWindowMessageTimeout(rogueWindow, test::peer::kAdd, 1, 2, 0, 300, &rogueResult));
  EXPECT_TRUE(rogue.WaitForOutput("forged around", 5s));
  waiting.join();
  EXPECT_TRUE(handled);
  EXPECT_EQ(result, 0);
  honest.CloseInput();
  SendNotifyWindowMessage(honestWindow, test::peer::kQuit, 0, 0);
  honest.Wait(5s);
}

// A message that arrives on one thread's socket for another thread's window
// is not run there: a send gets "not handled" back, a post is dropped.
TEST(TrustBoundaries, MessagesForAnotherThreadsWindowAreRefused) {
  std::atomic<ThreadId> ranOn{0};
  std::atomic<bool> stop{false};
  std::atomic<WindowHandle> first{0}, second{0};
  std::atomic<ThreadId> firstThread{0};
  const auto pump = [&](std::atomic<WindowHandle>& window, bool record) {
    window = CreateWindowFor({},
                             [&, record](WindowHandle, std::uint32_t message, std::uintptr_t,
                                         std::intptr_t) -> std::intptr_t {
                               if (record && message == kWmUser + 40) ranOn = CurrentThreadId();
                               return 0;
                             });
    while (!stop) {
      WaitForThreadInput(20);
      ProcessPendingMessages();
    }
    DestroyOwnWindow(window);
  };
  std::thread a([&] {
    firstThread = CurrentThreadId();
    pump(first, false);
  });
  std::thread b([&] { pump(second, true); });
  while (first == 0 || second == 0) std::this_thread::yield();

  const int fd = RawConnect(firstThread);
  ASSERT_GE(fd, 0);
  WireMessage post;
  post.kind = kWirePost;
  post.window = second;
  post.message = kWmUser + 40;
  ASSERT_EQ(::send(fd, &post, sizeof(post), 0), static_cast<ssize_t>(sizeof(post)));
  WireMessage send = post;
  send.kind = kWireSend;
  send.id = 77;
  ASSERT_EQ(::send(fd, &send, sizeof(send), 0), static_cast<ssize_t>(sizeof(send)));
  WireMessage answer;
  bool answered = false;
  for (int i = 0; i < 500 && !answered; ++i) {
    answered =
        ::recv(fd, &answer, sizeof(answer), MSG_DONTWAIT) == static_cast<ssize_t>(sizeof(answer));
    if (!answered) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(answered);
  EXPECT_EQ(answer.kind, static_cast<std::uint32_t>(kWireFailed));
  EXPECT_EQ(answer.id, 77u);
  EXPECT_EQ(ranOn, 0u);
  ::close(fd);
  stop = true;
  a.join();
  b.join();
}

// A packet is a message only when it has exactly a message's size. A longer
// one was once read as its first 48 bytes (the socket cuts a packet to the
// buffer silently), so a peer's malformed packet was served as a message; a
// shorter one always dropped the peer. Either now drops the peer unserved.
TEST(TrustBoundaries, APacketOfAnyOtherSizeThanAMessageDropsThePeer) {
  for (const std::size_t size :
       {sizeof(WireMessage) - 1, sizeof(WireMessage) + 1, 2 * sizeof(WireMessage)}) {
    SCOPED_TRACE(size);
    std::atomic<bool> ran{false}, stop{false};
    std::atomic<WindowHandle> window{0};
    std::atomic<ThreadId> thread{0};
    std::thread owner([&] {
      thread = CurrentThreadId();
      window = CreateWindowFor(
          {},
          [&](WindowHandle, std::uint32_t message, std::uintptr_t, std::intptr_t) -> std::intptr_t {
            if (message == kWmUser + 41) ran = true;
            return 1;
          });
      while (!stop) {
        WaitForThreadInput(20);
        ProcessPendingMessages();
      }
      DestroyOwnWindow(window);
    });
    while (window == 0) std::this_thread::yield();

    const int fd = RawConnect(thread);
    ASSERT_GE(fd, 0);
    // A whole send to the thread's own window, with bytes after it (or cut).
    WireMessage send;
    send.kind = kWireSend;
    send.window = window;
    send.message = kWmUser + 41;
    send.id = 91;
    std::vector<char> packet(size, 0);
    std::memcpy(packet.data(), &send, std::min(size, sizeof(send)));
    ASSERT_EQ(::send(fd, packet.data(), packet.size(), 0), static_cast<ssize_t>(packet.size()));
    // The thread closes its end: no answer comes, only the end of the connection.
    ssize_t received = -1;
    WireMessage answer;
    for (int i = 0; i < 500 && received < 0; ++i) {
      received = ::recv(fd, &answer, sizeof(answer), MSG_DONTWAIT);
      if (received < 0) std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(received, 0);
    EXPECT_FALSE(ran);
    ::close(fd);
    stop = true;
    owner.join();
  }
}

// Several packets are read with one call; what a peer writes after a packet
// that is no message is not taken, and no descriptor it sent stays open.
struct ReadSomeCase {
  const char* label;
  std::vector<std::size_t> sizes;  // 0: a message with a descriptor along
  int messages;                    // read before the end or the bad packet
  bool gone;
};

TEST(TrustBoundaries, PacketsReadTogetherStopAtTheFirstThatIsNoMessage) {
  const auto openDescriptors = [] {
    std::error_code error;
    return std::distance(fs::directory_iterator("/proc/self/fd", error), fs::directory_iterator());
  };
  const ReadSomeCase cases[] = {
      {"three messages", {sizeof(WireMessage), kWireWithBlock, sizeof(WirePacket)}, 3, false},
      {"a message that brings a descriptor", {0, sizeof(WireMessage)}, 2, false},
      {"a cut packet after two messages", {sizeof(WireMessage), 0, 7, 0}, 2, true},
      {"nothing waiting", {}, 0, false},
  };
  for (const ReadSomeCase& item : cases) {
    SCOPED_TRACE(item.label);
    const auto before = openDescriptors();
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair), 0);
    for (const std::size_t size : item.sizes) {
      WirePacket packet;
      packet.message.kind = kWirePost;
      std::vector<char> bytes(size == 0 ? sizeof(WireMessage) : size, 0);
      std::memcpy(bytes.data(), &packet, std::min(bytes.size(), sizeof(packet)));
      iovec data{bytes.data(), bytes.size()};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
      msghdr header{};
      header.msg_iov = &data;
      header.msg_iovlen = 1;
      int descriptor = -1;
      if (size == 0) {
        descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        header.msg_control = control;
        header.msg_controllen = sizeof(control);
        cmsghdr* rights = CMSG_FIRSTHDR(&header);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(rights), &descriptor, sizeof(int));
      }
      ASSERT_EQ(::sendmsg(pair[1], &header, 0), static_cast<ssize_t>(bytes.size()));
      if (descriptor >= 0) ::close(descriptor);
    }
    {
      PeerConnection connection(pair[0]);
      std::vector<WirePacket> packets(PeerConnection::kMaxReadAtOnce);
      std::vector<UniqueFd> passed(PeerConnection::kMaxReadAtOnce);
      bool gone = false;
      EXPECT_EQ(connection.ReadSome(packets, passed, gone), item.messages);
      EXPECT_EQ(gone, item.gone);
      // Only an arena's descriptor is ever kept.
      for (const UniqueFd& descriptor : passed) EXPECT_FALSE(descriptor);
      if (!item.gone) {
        EXPECT_EQ(connection.ReadSome(packets, passed, gone), 0);
        EXPECT_FALSE(gone);
      }
    }
    ::close(pair[1]);
    EXPECT_EQ(openDescriptors(), before);
  }
}

// --- Bounded waits --------------------------------------------------------

// A receiver that has stopped taking messages, with its connection backlog
// full: posts fail and timed sends give up at their time-out, at once.
TEST(TrustBoundaries, AReceiverThatTakesNothingBlocksNobody) {
  ChildProcess peer("nxWindowPeer");
  const WindowHandle window = AnnouncedWindow(peer);
  ASSERT_NE(window, 0u);
  ProcessId process = 0;
  const ThreadId thread = WindowThreadProcess(window, &process);
  // Freezes the peer for 4 s through a connection of our own.
  const int freezer = RawConnect(thread);
  ASSERT_GE(freezer, 0);
  WireMessage freeze;
  freeze.kind = kWireNotify;
  freeze.window = window;
  freeze.message = test::peer::kFreeze;
  freeze.wParam = 4000;
  ASSERT_EQ(::send(freezer, &freeze, sizeof(freeze), 0), static_cast<ssize_t>(sizeof(freeze)));
  std::this_thread::sleep_for(300ms);
  std::vector<int> backlog;
  for (int i = 0; i < 512; ++i) {
    const int fd = RawConnect(thread);
    if (fd < 0) break;
    backlog.push_back(fd);
  }
  ASSERT_LT(backlog.size(), 512u) << "the backlog never filled";

  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(PostWindowMessage(window, test::peer::kPosted, 1, 0));
  std::intptr_t result = 0;
  EXPECT_FALSE(SendWindowMessageTimeout(window, test::peer::kAdd, 1, 2, 0, 300, &result));
  // The peer sleeps for seconds: giving up within the time-out (with room for
  // a slow machine) shows that nothing waited for it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);

  for (const int fd : backlog) ::close(fd);
  ::close(freezer);
}

// A sender whose own queue holds posts still sleeps while it waits for its
// reply: it serves only sends then, and the posts wait for its next look.
TEST(TrustBoundaries, ASenderWithPostsQueuedWaitsWithoutSpinning) {
  ChildProcess peer("nxWindowPeer");
  const WindowHandle window = AnnouncedWindow(peer);
  ASSERT_NE(window, 0u);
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
  EXPECT_TRUE(SendWindowMessageTimeout(window, test::peer::kFreeze, 600, 0, 0, 10000, &ignored));
  // A spin would have taken the whole 600 ms (or its share of a busy machine).
  EXPECT_LT(threadCpu() - before, 200ms);
  ProcessPendingMessages();
  DestroyOwnWindow(own);
}

// Once connected, a peer whose socket is full fails posts, and a timed send
// still ends at its time-out.
TEST(TrustBoundaries, AFullSocketIsAReceiverNotTakingMessages) {
  ChildProcess peer("nxWindowPeer");
  const WindowHandle window = AnnouncedWindow(peer);
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(SendNotifyWindowMessage(window, test::peer::kFreeze, 4000, 0));
  std::this_thread::sleep_for(200ms);
  int posted = 0;
  while (posted < 200000 && PostWindowMessage(window, kWmUser + 60, 0, 0)) ++posted;
  EXPECT_LT(posted, 200000);
  const auto start = std::chrono::steady_clock::now();
  std::intptr_t result = 0;
  EXPECT_FALSE(SendWindowMessageTimeout(window, test::peer::kAdd, 1, 2, 0, 300, &result));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
  // The post that waited out its bound was counted; later posts to the same
  // stalled receiver fail at once instead of each waiting again.
  const std::uint64_t dropped = DroppedPostCount();
  EXPECT_GE(dropped, 1u);
  const auto again = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(PostWindowMessage(window, kWmUser + 60, 0, 0));
  EXPECT_LT(std::chrono::steady_clock::now() - again, 1000ms);
  EXPECT_EQ(DroppedPostCount(), dropped + 5);
}

// --- Posts are not lost ------------------------------------------------------

// How many kCounted posts the peer has taken once it has taken `expected`,
// or after ten seconds. It is asked again and again rather than until its
// count stops changing: sent messages overtake posted ones, so a peer the
// machine's load kept from running between two questions answers both with
// the same count while posts still wait in its queue.
std::intptr_t CountedByPeer(WindowHandle window, std::intptr_t expected) {
  std::intptr_t counted = -1;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (counted != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    if (!SendWindowMessageTimeout(window, test::peer::kCount, 0, 0, 0, 5000, &counted)) return -1;
  }
  return counted;
}

// A receiver busy for a moment (far less than the posts' bound) gets every
// post, late: its full socket makes the sender wait instead of failing.
TEST(PostsAreNotLost, AReceiverBusyForAMomentGetsEveryPost) {
  ChildProcess peer("nxWindowPeer");
  const WindowHandle window = AnnouncedWindow(peer);
  ASSERT_NE(window, 0u);
  const std::uint64_t dropped = DroppedPostCount();
  ASSERT_TRUE(SendNotifyWindowMessage(window, test::peer::kFreeze, 300, 0));
  // Far more than a socket holds.
  constexpr int kPosts = 5000;
  int posted = 0;
  while (posted < kPosts && PostWindowMessage(window, test::peer::kCounted, 0, 0)) ++posted;
  EXPECT_EQ(posted, kPosts);
  EXPECT_EQ(CountedByPeer(window, kPosts), kPosts);
  EXPECT_EQ(DroppedPostCount(), dropped);
}

// A receiver that reads its socket but takes no posted message (it waits for
// the answer to a send of its own) fills its queue of 10,000; the posts
// beyond it stay on the socket, and arrive once it takes messages again,
// instead of being thrown away while the sender was told they were posted.
TEST(PostsAreNotLost, PostsBeyondAFullQueueWaitForRoom) {
  ChildProcess peer("nxWindowPeer");
  const WindowHandle window = AnnouncedWindow(peer);
  ASSERT_NE(window, 0u);
  const WindowHandle own = CreateWindowFor(
      {}, [](WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t {
        return 1;
      });
  ASSERT_NE(own, 0u);
  // The peer sends to this thread's window and waits until it is answered.
  ASSERT_TRUE(SendNotifyWindowMessage(window, test::peer::kCallBack, own, 0));
  constexpr int kPosts = 12000;
  std::atomic<int> posted{0};
  std::thread poster([&] {
    while (posted.load() < kPosts && PostWindowMessage(window, test::peer::kCounted, 0, 0))
      ++posted;
  });
  // This thread answers only once the poster has stopped making progress (it
  // waits for room) or is done, well within the posts' bound of a second.
  int seen = -1;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (posted.load() < kPosts && (posted.load() <= 10000 || posted.load() != seen) &&
         std::chrono::steady_clock::now() < deadline) {
    seen = posted.load();
    // Short, so that the answer comes long before a waiting post's bound even
    // on a loaded machine.
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_GT(posted.load(), 10000) << "the peer's queue never filled";
  while (posted.load() < kPosts && std::chrono::steady_clock::now() < deadline) {
    WaitForThreadInput(10);
    ProcessPendingMessages();
  }
  poster.join();
  EXPECT_EQ(posted.load(), kPosts);
  EXPECT_EQ(CountedByPeer(window, kPosts), kPosts);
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

// --- Races ------------------------------------------------------------------

// A timed send whose time-out races with its answer reports either "not
// handled" or the answer, never "handled" with another result.
TEST(TrustBoundaries, ATimedSendRacingItsAnswerNeverMixesThem) {
  ChildProcess peer("nxWindowPeer");
  const WindowHandle window = AnnouncedWindow(peer);
  ASSERT_NE(window, 0u);
  int handled = 0;
  for (int i = 0; i < 400; ++i) {
    std::intptr_t result = -1;
    if (SendWindowMessageTimeout(window, test::peer::kAdd, 3, 4, 0, i % 3, &result)) {
      ++handled;
      ASSERT_EQ(result, 7) << "attempt " << i;
    }
  }
  EXPECT_GE(handled, 0);
  peer.CloseInput();
  SendNotifyWindowMessage(window, test::peer::kQuit, 0, 0);
  peer.Wait(5s);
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
                           {"window table", "nxNMHost/windows-v3", "No space left on device"}},
        // A timer's error names the table and why it cannot be had.
        FullFileSystemCase{
            "TimerWhoseTableDoesNotFit",
            "256k",
            {"timer"},
            {"timer failed: System Error.  Code: 28. | making the timer's window: reserving ",
             " bytes for the window table ", "nxNMHost/windows-v3", ": No space left on device\n"},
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
    ChildProcess first("nxWindowPeer");
    ChildProcess second("nxWindowPeer");
    EXPECT_NE(AnnouncedWindow(first), 0u) << first.Errors();
    EXPECT_NE(AnnouncedWindow(second), 0u) << second.Errors();
    const fs::path directory = ReadWholeFile(published);
    int sockets = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory, error)) {
      sockets += entry.path().extension() == ".sock" ? 1 : 0;
    }
    // Both found the same directory.
    EXPECT_EQ(sockets, 2) << directory;
    for (ChildProcess* peer : {&first, &second}) {
      peer->CloseInput();
      peer->Wait(2s);
    }
    return directory;
  };

  const fs::path directory = serve();
  EXPECT_EQ(directory.parent_path(), temporary.path);
  EXPECT_NE(directory.filename(), "nxNMHost-" + std::to_string(::getuid()));
  struct stat status;
  ASSERT_EQ(::lstat(directory.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  EXPECT_EQ(AsAnotherUser([&] { return ::open(published.c_str(), O_RDONLY) < 0; }), 0);

  // After a reboot the temporary directory is empty: a new one is made.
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

  // The host itself: it makes the table and its windows there, and ends
  // when its input does.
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
    EXPECT_TRUE(fs::exists(directory / kTableFileName)) << directory;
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

// --- Connections from one peer ---------------------------------------------

// A process of the user that opens connection after connection to a thread
// and holds them gets a bounded share of the thread's connections: another
// process still reaches the thread. 256 idle connections of one process once
// took every slot, and the password manager could reach the host no more.
TEST(TrustBoundaries, OneProcessCannotTakeEveryConnectionOfAThread) {
  constexpr std::uint32_t kAsked = kWmUser + 41;
  PumpingWindow receiver([](WindowHandle, std::uint32_t message, std::uintptr_t,
                            std::intptr_t) -> std::intptr_t { return message == kAsked ? 42 : 0; });
  // Made before the fork: the hoarder allocates nothing.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path =
      PrivateDirectory::Instance().PathOf("t" + std::to_string(receiver.Thread()) + ".sock");
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t hoarder = ::fork();
  if (hoarder == 0) {
    constexpr int kWanted = 320;
    int held = 0;
    for (int attempt = 0; held < kWanted && attempt < 20000; ++attempt) {
      const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        ++held;
      } else {
        ::close(fd);
        ::usleep(500);
      }
    }
    const char count = held >= kWanted ? 'y' : 'n';
    [[maybe_unused]] const ssize_t told = ::write(ready[1], &count, 1);
    ::pause();
    ::_exit(0);
  }
  char told = 0;
  ASSERT_EQ(::read(ready[0], &told, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(told, 'y') << "the hoarder could not open its connections";
  // Time for the receiver to take in what is pending.
  std::this_thread::sleep_for(200ms);

  const int fd = RawConnect(receiver.Thread());
  ASSERT_GE(fd, 0);
  WireMessage send;
  send.kind = kWireSend;
  send.window = receiver.Window();
  send.message = kAsked;
  send.id = 9;
  ASSERT_EQ(::send(fd, &send, sizeof(send), 0), static_cast<ssize_t>(sizeof(send)));
  WireMessage answer{};
  ssize_t got = -1;
  for (int i = 0; i < 500 && got < 0; ++i) {
    got = ::recv(fd, &answer, sizeof(answer), MSG_DONTWAIT);
    if (got < 0) std::this_thread::sleep_for(10ms);
  }
  ::close(fd);
  ::kill(hoarder, SIGKILL);
  ::waitpid(hoarder, nullptr, 0);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof(answer))) << "the connection was refused";
  EXPECT_EQ(answer.kind, static_cast<std::uint32_t>(kWireReply));
  EXPECT_EQ(answer.id, 9u);
  EXPECT_EQ(answer.result, 42);
}

// --- Connections to peers that are gone ------------------------------------

// A process that sends to many threads over its life (every password-manager
// thread that ever owned a window) keeps a bounded number of sockets open.
TEST(TrustBoundaries, ConnectionsToThreadsThatAreGoneAreClosed) {
  constexpr int kThreads = 160;
  const auto openDescriptors = [] {
    std::error_code error;
    return std::distance(fs::directory_iterator("/proc/self/fd", error), fs::directory_iterator());
  };
  const auto before = openDescriptors();
  ChildProcess probe("nxMappingProbe", {"threads", std::to_string(kThreads)});
  std::size_t seen = 0;
  for (int i = 0; i < kThreads; ++i) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::string output;
    std::size_t at = std::string::npos;
    while (std::chrono::steady_clock::now() < deadline) {
      output = probe.Output();
      at = output.find("window ", seen);
      if (at != std::string::npos && output.find('\n', at) != std::string::npos) break;
      std::this_thread::sleep_for(2ms);
    }
    ASSERT_NE(at, std::string::npos) << "thread " << i;
    seen = output.find('\n', at) + 1;
    const auto window = static_cast<WindowHandle>(std::stoul(output.substr(at + 7)));
    ASSERT_NE(window, 0u);
    std::intptr_t result = 0;
    const auto sent = std::chrono::steady_clock::now();
    EXPECT_TRUE(SendWindowMessageTimeout(window, kWmUser + 1, 0, 0, 0, 5000, &result))
        << "thread " << i << " after "
        << (std::chrono::steady_clock::now() - sent).count() / 1000000 << " ms";
  }
  EXPECT_TRUE(probe.WaitForOutput("threads done", 10s));
  probe.Wait(5s);
  EXPECT_LE(PeerChannel::Instance().ConnectionCount(), PeerChannel::kMaxIdleConnections);
  EXPECT_LE(openDescriptors() - before, static_cast<long>(PeerChannel::kMaxIdleConnections) + 8);
}

}  // namespace
}  // namespace nx::platform::posix
