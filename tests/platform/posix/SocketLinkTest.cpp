// The POSIX event loop and link: work, timers and descriptors on the loop;
// calls and posts between two processes (the link peer, LinkPeerMain.cpp)
// both ways, answered later or not at all, large bodies in sealed memfds,
// calls nested across the processes, a receiver that dies while a call waits;
// and what a hostile process of the same user can write to a listener.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "LinkPeer.h"
#include "posix/DatagramSender.h"
#include "platform/Diagnostics.h"
#include "platform/posix/Narrow.h"
#include "platform/ProcessInfo.h"
#include "platform/PeerLink.h"
#include "platform/posix/EpollLoop.h"
#include "platform/posix/LinkWire.h"
#include "platform/posix/PrivateDirectory.h"

namespace nx::platform::posix {
namespace {

using namespace std::chrono_literals;
using namespace linkpeer;
using nx::testing::SendDatagram;
using Clock = std::chrono::steady_clock;
using test::ChildProcess;

// Unwraps a result, throwing with the system error's text when it failed; a throw in a test body
// fails that test, but one escaping a std::thread's function ends the whole process.
template <typename T>
T Must(ErrorOr<T> result) {
  if (result.IsError()) throw std::runtime_error(ToNarrow(DescribeSystemError(result.Error())));
  return TryValueOf(std::move(result));
}

// Views the string's characters as bytes without copying; the span is good only while the string
// lives unchanged.
std::span<const std::byte> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

// Asks the link for a body of exactly the text's size and copies the text in; an empty text leaves
// the body as NewBody made it.
std::unique_ptr<OutgoingBody> BodyOf(PeerLink& link, const std::string& text) {
  auto body = Must(link.NewBody(text.size()));
  if (!text.empty()) std::memcpy(body->Bytes().data(), text.data(), text.size());
  return body;
}

// Only the time-out is set, in milliseconds; every other option keeps its default.
CallOptions Within(unsigned timeoutMs) {
  CallOptions options;
  options.timeoutMs = timeoutMs;
  return options;
}

// Serves the loop until `done` holds; false when it does not within `timeout`.
bool RunUntil(EventLoop& loop, const std::function<bool()>& done,
              std::chrono::milliseconds timeout = 10s) {
  // The deadline is checked before each turn, so a condition that already holds returns true
  // without a turn; each turn waits at most 20 ms, so the overrun past the time-out is about one
  // turn and the work it runs.
  const auto until = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() >= until) return false;
    loop.RunOnce(20);
  }
  return true;
}

// What the link records while a test runs.
class Records {
 public:
  // Clears the list under the lock and installs Record; list and lock are function statics shared
  // by all instances, so only one Records should live at a time.
  Records() {
    std::lock_guard lock(Guard());
    Seen().clear();
    SetErrorRecorder(&Record);
  }
  // Records added before this point stay in the list until the next Records clears it.
  ~Records() { SetErrorRecorder(nullptr); }
  std::vector<std::string> All() {
    std::lock_guard lock(Guard());
    return Seen();
  }
  // Matches any record that contains the text, searched in a copy taken under the lock; a record
  // reads as "where: what".
  bool Has(std::string_view part) {
    for (const std::string& record : All())
      if (record.find(part) != std::string::npos) return true;
    return false;
  }

 private:
  static std::mutex& Guard() {
    static std::mutex guard;
    return guard;
  }
  static std::vector<std::string>& Seen() {
    static std::vector<std::string> seen;
    return seen;
  }
  // Called by the link's error recorder, possibly from another thread, hence the lock; noexcept as
  // the recorder's type requires.
  static void Record(std::u16string_view where, std::u16string_view what) noexcept {
    std::lock_guard lock(Guard());
    Seen().push_back(ToNarrow(where) + ": " + ToNarrow(what));
  }
};

// --- The loop -----------------------------------------------------------------

TEST(EpollLoop, PostedWorkRunsInOrderOnItsThreadAndARaisingTaskIsRecorded) {
  // Installed before the loop exists, so the failure of the task posted at position 500 is caught.
  Records records;
  auto loop = Must(EventLoop::Create());
  std::vector<int> seen;
  bool otherThread = false;
  // Posts come from a thread of their own while Run serves on this one, so each task's check of
  // IsLoopThread means something.
  std::thread poster([&] {
    for (int i = 0; i < 1000; ++i) {
      // A raising task between the numbered ones: the test expects it recorded and the 1000 others
      // to run on regardless.
      if (i == 500) Must(loop->Post([] { throw std::runtime_error("task failure"); }));
      Must(loop->Post([&, i] {
        // Once set, the flag stays true, so one task run off the loop thread is enough to fail the
        // check.
        otherThread = otherThread || !loop->IsLoopThread();
        seen.push_back(i);
      }));
    }
    // Quit goes last; with tasks run in posting order it runs after all 1000.
    Must(loop->Post([&] { loop->Quit(); }));
  });
  // Run returns only at the posted Quit; seen and otherThread are read after join, when no task
  // can touch them.
  loop->Run();
  poster.join();
  ASSERT_EQ(seen.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
  EXPECT_FALSE(otherThread);
  EXPECT_TRUE(records.Has("task failure"));
}

TEST(EpollLoop, QuitEndsRunAfterTheTaskInProgressAndTheRestRunNextTime) {
  auto loop = Must(EventLoop::Create());
  std::vector<int> seen;
  for (int i = 0; i < 4; ++i) {
    Must(loop->Post([&, i] {
      seen.push_back(i);
      // Quit from task 1 ends this Run after that task; tasks 2 and 3 stay queued.
      if (i == 1) loop->Quit();
    }));
  }
  loop->Run();
  EXPECT_EQ(seen, (std::vector<int>{0, 1}));
  // This Quit is queued behind tasks 2 and 3, so the second Run takes both before it stops.
  Must(loop->Post([&] { loop->Quit(); }));
  loop->Run();
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));
}

TEST(EpollLoop, TimersTickUntilStoppedAndOneStartedElsewhereWakesTheLoop) {
  auto loop = Must(EventLoop::Create());
  int fast = 0;
  EventLoop::TimerId fastTimer = 0;
  // The id is stored after StartTimer returns; ticks run only inside Run, so the first tick
  // already sees it.
  fastTimer = Must(loop->StartTimer(10, [&] {
    // Stopped from its own tick: no tick after it.
    if (++fast == 3) loop->StopTimer(fastTimer);
  }));
  int slow = 0;
  // Quits at the fourth tick, about 160 ms in; the fast timer stopped itself at its third, about
  // 30 ms in, so it stays at 3.
  Must(loop->StartTimer(40, [&] {
    if (++slow == 4) loop->Quit();
  }));
  loop->Run();
  EXPECT_EQ(fast, 3);
  EXPECT_EQ(slow, 4);

  // Waiting with no timer due, the loop takes a timer another thread starts.
  auto idle = Must(EventLoop::Create());
  std::thread starter([&] {
    // The sleep lets the idle loop settle into a wait with no timer and no work; Run has no
    // time-out, so the test ends only if a timer started from another thread wakes that wait.
    std::this_thread::sleep_for(50ms);
    Must(idle->StartTimer(10, [&] { idle->Quit(); }));
  });
  idle->Run();
  starter.join();
}

TEST(EpollLoop, AWatchedDescriptorIsServedOnTheLoopThreadUntilUnwatched) {
  // Made as an EpollLoop rather than through EventLoop::Create, since Watch and Unwatch are used.
  auto loop = Must(EpollLoop::Create());
  int ends[2];
  // Non-blocking, so the read in the callback returns at once when the pipe is empty.
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  const UniqueFd reading(ends[0]), writing(ends[1]);
  std::string got;
  // Each readiness reads at most 16 bytes and appends what came; "ping" fits in one read.
  const auto watch = Must(loop->Watch(reading.Get(), false, [&] {
    char buffer[16];
    const ssize_t read = ::read(reading.Get(), buffer, sizeof(buffer));
    if (read > 0) got.append(buffer, static_cast<std::size_t>(read));
    EXPECT_TRUE(loop->IsLoopThread());
  }));
  std::thread writer([&] { ASSERT_EQ(::write(writing.Get(), "ping", 4), 4); });
  // Served until the written bytes have all been read on the loop's thread.
  EXPECT_TRUE(RunUntil(*loop, [&] { return got == "ping"; }));
  writer.join();
  // After Unwatch, nothing here reads the pipe any more.
  loop->Unwatch(watch);
  ASSERT_EQ(::write(writing.Get(), "more", 4), 4);
  // The new bytes must not run the callback: the turn gives up at its 50 ms time-out with nothing
  // served, and got stays "ping".
  EXPECT_FALSE(loop->RunOnce(50));
  EXPECT_EQ(got, "ping");
}

// --- Two processes ------------------------------------------------------------

class SocketLinkPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    // The peer's first line names its listener; up to 10 s are allowed for it to start.
    ASSERT_TRUE(FPeer.WaitForOutput("\n", 10s)) << FPeer.Errors();
    const std::string output = FPeer.Output();
    const auto at = output.find("listener ");
    ASSERT_NE(at, std::string::npos) << output;
    // The 9 skipped characters are those of "listener "; the address follows in decimal.
    FPeerAddress = static_cast<PeerAddress>(std::stoul(output.substr(at + 9)));
    // Posts whose body starts with kCountPost are counted and handed to FOnPost; bodies starting
    // with kEcho are answered with themselves, whether call or post.
    FListener = Must(FLink->Listen([this](std::unique_ptr<IncomingMessage> message) {
      const std::string body = Text(message->Body());
      if (!body.empty() && body[0] == kCountPost) {
        ++FPosts;
        if (FOnPost) FOnPost();
      }
      if (!body.empty() && body[0] == kEcho) {
        EXPECT_FALSE(message->Answer(message->Body()).IsError());
      }
    }));
  }
  void TearDown() override {
    // The listener goes first, so no message reaches the fixture's members while the peer shuts
    // down.
    FListener.reset();
    // Closing the peer's input is what lets it end, so that Wait can succeed.
    FPeer.CloseInput();
    ASSERT_TRUE(FPeer.Wait(10s));
    // A peer told to die ends with 3; any other end but 0 is a fault in it
    // (a sanitizer's report among them).
    if (FPeer.ExitCode() != 3) {
      EXPECT_EQ(FPeer.ExitCode(), 0) << FPeer.Errors();
    }
  }

  // A call answered with nothing becomes "(no answer)", so a test can tell it from an empty
  // answer.
  std::string CallPeer(const std::string& text, unsigned timeoutMs = 10000) {
    auto answer = Must(FLink->Call(FPeerAddress, BodyOf(*FLink, text), Within(timeoutMs)));
    return answer ? Text(answer->Bytes()) : "(no answer)";
  }

  // Declaration order matters: the link opens on the loop declared before it and is destroyed
  // before it.
  std::unique_ptr<EventLoop> FLoop = Must(EventLoop::Create());
  std::unique_ptr<PeerLink> FLink = Must(PeerLink::Open(*FLoop, kTransportId));
  ChildProcess FPeer{"nxLinkPeer"};
  PeerAddress FPeerAddress = 0;
  std::unique_ptr<Listener> FListener;
  int FPosts = 0;
  std::function<void()> FOnPost;
};

TEST_F(SocketLinkPeers, CallAndPostBothWays) {
  EXPECT_EQ(CallPeer("ehello"), "ehello");
  // Posts and calls on one connection arrive in the order they went.
  for (int i = 0; i < 100; ++i) Must(FLink->Post(FPeerAddress, BodyOf(*FLink, "p")));
  EXPECT_EQ(CallPeer("n"), "100");
  // The peer posts to this process's listener while this thread waits.
  EXPECT_EQ(CallPeer("P" + std::to_string(FListener->Address()) + " 50"), "50");
  EXPECT_TRUE(RunUntil(*FLoop, [&] { return FPosts == 50; }));
  // ListenerProcess gives the process behind an address; 0 stands for none.
  EXPECT_EQ(FLink->ListenerProcess(FListener->Address()), CurrentProcessId());
  const ProcessId peer = FLink->ListenerProcess(FPeerAddress);
  EXPECT_NE(peer, 0u);
  EXPECT_NE(peer, CurrentProcessId());
}

TEST_F(SocketLinkPeers, AnswersLaterFromAnotherThreadOrNone) {
  // Answered later from another of the peer's threads, then a call the peer never answers, which
  // ends as a null answer rather than an error.
  EXPECT_EQ(CallPeer("l"), "later");
  EXPECT_EQ(CallPeer("d"), "(no answer)");
  // The connection serves on after both.
  EXPECT_EQ(CallPeer("eagain"), "eagain");
}

TEST_F(SocketLinkPeers, CallsNestAcrossTheProcesses) {
  // The peer, while answering, calls this process's listener: this thread
  // serves its loop while it waits, so both progress.
  EXPECT_EQ(CallPeer("b" + std::to_string(FListener->Address())), "b:efrom the peer");
}

TEST_F(SocketLinkPeers, ALargeBodyTravelsInASealedMemfdBothWays) {
  // 16 MiB (16,777,216 bytes), far past the inline size, in a cycle of 23 letters; the first byte
  // makes the peer echo it.
  std::string page(16u << 20, '\0');
  for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<char>('a' + i % 23);
  page[0] = kEcho;
  const std::string answer = CallPeer(page, 30000);
  EXPECT_EQ(answer.size(), page.size());
  // Compared with EXPECT_TRUE so a mismatch does not print two 16 MiB strings.
  EXPECT_TRUE(answer == page);
  // Written in pieces, most of them through the memfd's file, some through
  // its mapping: all of it arrives.
  {
    auto body = Must(FLink->NewBody(page.size()));
    const std::span<const std::byte> all = Bytes(page);
    // The step grows as 1, 4, 13, 40, 121, 364, 1093, 3280, 9841, 29524, then wraps to 18572 and
    // on, always below 70002; each piece is clamped to what remains.
    for (std::size_t at = 0, step = 1; at < all.size(); step = step * 3 % 70001 + 1) {
      const std::size_t part = std::min(step, all.size() - at);
      Must(body->WriteAt(at, all.subspan(at, part)));
      at += part;
    }
    // The whole body is sent only once written; the peer echoes it back.
    auto echoed = Must(FLink->Call(FPeerAddress, std::move(body), Within(30000)));
    ASSERT_TRUE(echoed);
    EXPECT_TRUE(Text(echoed->Bytes()) == page);
  }
  // A post's body in a memfd too.
  Must(FLink->Post(FPeerAddress, BodyOf(*FLink, "p" + std::string(1u << 20, 'q'))));
  EXPECT_EQ(CallPeer("n"), "1");
  // Just beyond the inline size, and just within it.
  for (const std::size_t size : {kLinkInlineMax, kLinkInlineMax + 1}) {
    // The leading "e" plus size-1 letters makes the body exactly size bytes: one at the inline
    // limit, one a byte past it.
    const std::string edge = "e" + std::string(size - 1, 'z');
    EXPECT_EQ(CallPeer(edge), edge) << size;
  }
}

TEST_F(SocketLinkPeers, CallsFromManyThreadsEachGetTheirOwnAnswer) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  // Six threads of 40 calls each, with texts unique per thread and call, so an answer given to the
  // wrong call shows as a mismatch.
  for (int thread = 0; thread < 6; ++thread) {
    callers.emplace_back([&, thread] {
      for (int i = 0; i < 40; ++i) {
        const std::string text = "e" + std::to_string(thread) + "-" + std::to_string(i);
        ErrorOr<std::unique_ptr<ReceivedBody>> answer =
            FLink->Call(FPeerAddress, BodyOf(*FLink, text), Within(10000));
        // An error, a null answer and a wrong text all count; the counter is atomic because six
        // threads add to it.
        if (answer.IsError() || !answer.Value() || Text(answer.Value()->Bytes()) != text) ++wrong;
      }
    });
  }
  // The loop's thread calls on the same connection meanwhile.
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(CallPeer("eloop" + std::to_string(i)), "eloop" + std::to_string(i));
  // Joined only after the loop thread's own 40 calls, which serve the loop meanwhile.
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Who reads a connection's answers changes with the thread that waits: the
// loop's thread, or the caller's own. An answer that comes after its caller
// gave up is taken and dropped by whichever reads next, never given to
// another call.
TEST_F(SocketLinkPeers, AnswersReachTheirCallerAsTheWaitingThreadChanges) {
  // Runs one call on a new thread and joins it, so the waiting thread is not the loop's; an error
  // becomes "(error)", a null answer "(no answer)".
  const auto callFromAnotherThread = [&](const std::string& text, unsigned timeoutMs) {
    std::string result;
    std::thread caller([&] {
      ErrorOr<std::unique_ptr<ReceivedBody>> answer =
          FLink->Call(FPeerAddress, BodyOf(*FLink, text), Within(timeoutMs));
      result = answer.IsError() ? "(error)"
               : answer.Value() ? Text(answer.Value()->Bytes())
                                : "(no answer)";
    });
    caller.join();
    return result;
  };
  // Three rounds alternate caller threads and the loop's thread, each while a late answer from a
  // call given up before may still be in flight.
  for (int round = 0; round < 3; ++round) {
    // Given up before its answer comes, on either side.
    EXPECT_EQ(callFromAnotherThread("l", 20), "(error)");
    EXPECT_EQ(callFromAnotherThread("eoff", 10000), "eoff");
    // The same given-up call, this time from the loop's thread.
    EXPECT_TRUE(FLink->Call(FPeerAddress, BodyOf(*FLink, "l"), Within(20)).IsError());
    EXPECT_EQ(CallPeer("eloop"), "eloop");
    EXPECT_EQ(callFromAnotherThread("eoff2", 10000), "eoff2");
  }
}

TEST_F(SocketLinkPeers, AReceiverThatDiesFailsTheWaitingCallAtOnce) {
  const auto started = Clock::now();
  // The body "x" makes the peer end while this call waits; the 60 s time-out is far beyond the 20
  // s the test allows.
  ErrorOr<std::unique_ptr<ReceivedBody>> answer =
      FLink->Call(FPeerAddress, BodyOf(*FLink, "x"), Within(60000));
  ASSERT_TRUE(answer.IsError());
  // The lost connection shows as ECONNRESET, not as a time-out.
  EXPECT_EQ(answer.Error().code, static_cast<std::uint32_t>(ECONNRESET));
  EXPECT_LT(Clock::now() - started, 20s);
  EXPECT_TRUE(FPeer.Wait(10s));
  // Once the peer has exited, its address has no process, and a new call fails.
  EXPECT_EQ(FLink->ListenerProcess(FPeerAddress), 0u);
  EXPECT_TRUE(FLink->Call(FPeerAddress, BodyOf(*FLink, "e"), Within(1000)).IsError());
}

// --- Within one process ---------------------------------------------------------

TEST(SocketLink, AHandlerAnswersOnceAndOneThatRaisesIsRecorded) {
  // Installed first, so the failure the handler raises for "raise" is caught.
  Records records;
  auto loop = Must(EventLoop::Create());
  auto link = Must(PeerLink::Open(*loop, kTransportId));
  std::vector<ErrorOr<void>> results;
  auto listener = Must(link->Listen([&](std::unique_ptr<IncomingMessage> message) {
    const std::string body = Text(message->Body());
    // Thrown before any answer, so that call is left unanswered.
    if (body == "raise") throw std::runtime_error("handler failure");
    if (!message->IsCall()) {
      results.push_back(message->Answer(Bytes("to a post")));
      return;
    }
    // Both answers are tried; only the first may succeed, the second's result is kept to check its
    // error.
    results.push_back(message->Answer(Bytes("first")));
    results.push_back(message->Answer(Bytes("second")));
  }));
  // A call to a listener of this process, from the loop's own thread.
  auto answer = Must(link->Call(listener->Address(), BodyOf(*link, "ask"), Within(5000)));
  ASSERT_TRUE(answer);
  EXPECT_EQ(Text(answer->Bytes()), "first");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_FALSE(results[0].IsError());
  // A second answer to one call fails with EALREADY.
  EXPECT_EQ(results[1].Error().code, static_cast<std::uint32_t>(EALREADY));
  // A raising handler's call is answered with nothing; the loop goes on.
  EXPECT_FALSE(Must(link->Call(listener->Address(), BodyOf(*link, "raise"), Within(5000))));
  EXPECT_TRUE(records.Has("handler failure"));
  Must(link->Post(listener->Address(), BodyOf(*link, "post")));
  EXPECT_TRUE(RunUntil(*loop, [&] { return results.size() == 3; }));
  // Answering a post fails with EINVAL; the post reaches the handler only once the loop is served.
  EXPECT_EQ(results[2].Error().code, static_cast<std::uint32_t>(EINVAL));
}

// "Is anybody listening there", as the status command asks it without a link,
// follows the listener too.
TEST(SocketLink, AListenerGoneFailsCallsAndPostsAndItsSocketFileGoes) {
  // Opened to look for the listener's socket file through the directory's descriptor.
  const auto directory = Must(PrivateDirectory::Open());
  auto loop = Must(EventLoop::Create());
  auto link = Must(PeerLink::Open(*loop, kTransportId));
  auto listener = Must(link->Listen([](std::unique_ptr<IncomingMessage>) {}));
  const PeerAddress address = listener->Address();
  // The file name inside the private directory that belongs to this address.
  const std::string name = ListenerSocketName(address);
  struct stat status;
  EXPECT_EQ(::fstatat(directory->Fd(), name.c_str(), &status, 0), 0);
  // The handler drops the message without answering, so the call ends with a null answer instead
  // of waiting out its 5 s.
  EXPECT_FALSE(Must(link->Call(address, BodyOf(*link, "x"), Within(5000))));
  EXPECT_TRUE(Must(PeerLink::IsListening(address)));
  // Address 0 is never listening.
  EXPECT_FALSE(Must(PeerLink::IsListening(0)));
  // Dropping the listener takes its file, its IsListening answer and its process record with it;
  // posts and calls to it fail.
  listener.reset();
  EXPECT_FALSE(Must(PeerLink::IsListening(address)));
  EXPECT_NE(::fstatat(directory->Fd(), name.c_str(), &status, 0), 0);
  EXPECT_TRUE(link->Post(address, BodyOf(*link, "p")).IsError());
  EXPECT_TRUE(link->Call(address, BodyOf(*link, "x"), Within(1000)).IsError());
  EXPECT_EQ(link->ListenerProcess(address), 0u);
}

TEST(SocketLink, AStaleListenerSocketIsSweptAway) {
  const auto directory = Must(PrivateDirectory::Open());
  const PeerAddress stale = 0x5EA1ED00;
  sockaddr_un address;
  socklen_t length;
  // Fills in the socket address and its length for the given listener address.
  Must(ListenerSocketAddress(*directory, stale, address, length));
  {
    // Bound and closed at the end of the block: the file stays, with nothing listening at it.
    const UniqueFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address), length), 0);
  }
  struct stat status;
  const std::string name = ListenerSocketName(stale);
  ASSERT_EQ(::fstatat(directory->Fd(), name.c_str(), &status, 0), 0);
  // A socket file nobody listens at is no listener.
  EXPECT_FALSE(Must(PeerLink::IsListening(stale)));
  auto loop = Must(EventLoop::Create());
  auto link = Must(PeerLink::Open(*loop, kTransportId));
  // Opening a link removes such a leftover file.
  EXPECT_NE(::fstatat(directory->Fd(), name.c_str(), &status, 0), 0);
}

// --- What a hostile process can write -------------------------------------------

UniqueFd RawConnect(PeerAddress to) {
  // Connects a plain socket straight to the listener's file, without a link; an empty handle when
  // the connect fails.
  const auto directory = Must(PrivateDirectory::Open());
  sockaddr_un address;
  socklen_t length;
  Must(ListenerSocketAddress(*directory, to, address, length));
  UniqueFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) return {};
  return socket;
}

// Sends one datagram with the given descriptors; a short send fails the assertion, which returns
// from SendRaw only, not from the test.
void SendRaw(int socket, const void* bytes, std::size_t length, std::vector<int> descriptors = {}) {
  ASSERT_EQ(SendDatagram(socket, bytes, length, descriptors, MSG_NOSIGNAL),
            static_cast<ssize_t>(length));
}

// A memfd of the given size that allows sealing; seals are added only when asked for, and failures
// are reported without stopping the test.
UniqueFd Memfd(std::size_t size, int seals) {
  UniqueFd memfd(::memfd_create("hostile", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  EXPECT_EQ(::ftruncate(memfd.Get(), static_cast<off_t>(size)), 0);
  if (seals != 0) {
    EXPECT_EQ(::fcntl(memfd.Get(), F_ADD_SEALS, seals), 0);
  }
  return memfd;
}

// A post header with the link's transport id and the given body length and flags; the rest of the
// header keeps its defaults.
LinkHeader PostHeader(std::uint64_t length, std::uint8_t flags = 0) {
  LinkHeader header;
  header.transportId = kTransportId;
  header.kind = kLinkPost;
  header.flags = flags;
  header.bodyLength = length;
  return header;
}

// Header bytes followed by the body, in one buffer to be sent as one datagram.
std::string Datagram(const LinkHeader& header, const std::string& body) {
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof(header));
  return bytes + body;
}

// A link on its own loop whose listener keeps the text of each message it
// takes, in order; raw connections to it play the misbehaving peer.
struct TakingLink {
  // Members are made in declaration order, so the listener is set up last, on a link and loop that
  // already exist; it is also destroyed first.
  std::unique_ptr<EventLoop> loop = Must(EventLoop::Create());
  std::unique_ptr<PeerLink> link = Must(PeerLink::Open(*loop, kTransportId));
  std::vector<std::string> taken;
  std::unique_ptr<Listener> listener =
      Must(link->Listen([this](std::unique_ptr<IncomingMessage> message) {
        taken.push_back(Text(message->Body()));
      }));
};

// The name also names the test instance.
struct HostileCase {
  const char* name;
  std::function<void(int socket)> send;
};

class HostileDatagram : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileDatagram, IsRefusedAndTheConnectionServesOn) {
  Records records;
  TakingLink taking;
  auto& loop = taking.loop;
  std::vector<std::string>& taken = taking.taken;
  auto& listener = taking.listener;
  // The bad datagram and then a good post go over the same connection.
  const UniqueFd socket = RawConnect(listener->Address());
  ASSERT_TRUE(socket);
  GetParam().send(socket.Get());
  const std::string good = Datagram(PostHeader(2), "ok");
  SendRaw(socket.Get(), good.data(), good.size());
  EXPECT_TRUE(RunUntil(*loop, [&] { return !taken.empty(); }));
  // Only "ok" arrives: the bad datagram delivered nothing, and the connection still served the
  // next.
  EXPECT_EQ(taken, std::vector<std::string>{"ok"});
  EXPECT_TRUE(records.Has("refusing a datagram")) << GetParam().name;
}

// A body 100 bytes past the inline limit, which must travel in a memfd.
const std::size_t kLarge = kLinkInlineMax + 100;

INSTANTIATE_TEST_SUITE_P(
    SocketLinkTrust, HostileDatagram,
    ::testing::Values(HostileCase{"UnsealedMemfd",
                                  [](int socket) {
                                    // A memfd with no seals at all.
                                    const UniqueFd memfd = Memfd(kLarge, 0);
                                    const LinkHeader header = PostHeader(kLarge, kLinkInMemfd);
                                    SendRaw(socket, &header, sizeof(header), {memfd.Get()});
                                  }},
                      HostileCase{"MemfdSealedAgainstResizingOnly",
                                  [](int socket) {
                                    // Sealed against resizing only, so its contents can still be
                                    // written.
                                    const UniqueFd memfd =
                                        Memfd(kLarge, F_SEAL_SHRINK | F_SEAL_GROW);
                                    const LinkHeader header = PostHeader(kLarge, kLinkInMemfd);
                                    SendRaw(socket, &header, sizeof(header), {memfd.Get()});
                                  }},
                      HostileCase{"MemfdOfAnotherSizeThanItsHeader",
                                  [](int socket) {
                                    const UniqueFd memfd = Memfd(kLarge, kLinkSeals);
                                    // Fully sealed, but the header claims twice its size.
                                    const LinkHeader header = PostHeader(kLarge * 2, kLinkInMemfd);
                                    SendRaw(socket, &header, sizeof(header), {memfd.Get()});
                                  }},
                      HostileCase{"InlineBodyShorterThanItsHeaderSays",
                                  [](int socket) {
                                    // The header promises 100 body bytes; only 5 follow.
                                    const std::string bytes = Datagram(PostHeader(100), "short");
                                    SendRaw(socket, bytes.data(), bytes.size());
                                  }},
                      HostileCase{"DatagramShorterThanAHeader",
                                  [](int socket) {
                                    const LinkHeader header = PostHeader(0);
                                    // Only the first 10 bytes of a header are sent.
                                    SendRaw(socket, &header, 10);
                                  }},
                      HostileCase{"DatagramLongerThanTheLongestInlineBody",
                                  [](int socket) {
                                    // An inline body longer than any inline body may be.
                                    const std::string bytes =
                                        Datagram(PostHeader(kLarge), std::string(kLarge, 'x'));
                                    SendRaw(socket, bytes.data(), bytes.size());
                                  }},
                      HostileCase{"AnotherConversation",
                                  [](int socket) {
                                    LinkHeader header = PostHeader(1);
                                    // A transport id one off from the link's own.
                                    header.transportId = kTransportId + 1;
                                    const std::string bytes = Datagram(header, "x");
                                    SendRaw(socket, bytes.data(), bytes.size());
                                  }},
                      HostileCase{"DescriptorsCutOff",
                                  [](int socket) {
                                    std::vector<UniqueFd> memfds;
                                    std::vector<int> descriptors;
                                    // Eight memfds with one header.
                                    for (int i = 0; i < 8; ++i) {
                                      memfds.push_back(Memfd(kLarge, kLinkSeals));
                                      descriptors.push_back(memfds.back().Get());
                                    }
                                    const LinkHeader header = PostHeader(kLarge, kLinkInMemfd);
                                    SendRaw(socket, &header, sizeof(header), descriptors);
                                  }},
                      HostileCase{"AnAnswerToAListener",
                                  [](int socket) {
                                    LinkHeader header = PostHeader(1);
                                    // An answer kind sent to a listener, which only takes posts
                                    // and calls.
                                    header.kind = kLinkAnswer;
                                    const std::string bytes = Datagram(header, "x");
                                    SendRaw(socket, bytes.data(), bytes.size());
                                  }}),
    [](const ::testing::TestParamInfo<HostileCase>& param) {
      return std::string(param.param.name);
    });

TEST(SocketLinkTrust, AFloodOfConnectionsIsBoundedAndOthersStillCall) {
  auto loop = Must(EventLoop::Create());
  auto link = Must(PeerLink::Open(*loop, kTransportId));
  auto listener = Must(link->Listen([](std::unique_ptr<IncomingMessage> message) {
    EXPECT_FALSE(message->Answer(message->Body()).IsError());
  }));
  std::vector<UniqueFd> flood;
  // Forty raw connections from this one process.
  for (int i = 0; i < 40; ++i) {
    flood.push_back(RawConnect(listener->Address()));
    ASSERT_TRUE(flood.back());
  }
  // Polls with no wait and counts the connections the link has not hung up on.
  const auto open = [&] {
    std::vector<pollfd> states;
    for (const UniqueFd& socket : flood) states.push_back({socket.Get(), POLLIN, 0});
    ::poll(states.data(), states.size(), 0);
    return std::count_if(states.begin(), states.end(),
                         [](const pollfd& state) { return (state.revents & POLLHUP) == 0; });
  };
  // The link must cut this process's connections down to its limit per process.
  EXPECT_TRUE(RunUntil(*loop, [&] { return open() == kLinkMaxConnectionsPerProcess; })) << open();
  // Another process is not kept out by this one's connections.
  ChildProcess peer("nxLinkPeer");
  ASSERT_TRUE(peer.WaitForOutput("\n", 10s));
  const auto at = peer.Output().find("listener ");
  ASSERT_NE(at, std::string::npos);
  const auto peerAddress = static_cast<PeerAddress>(std::stoul(peer.Output().substr(at + 9)));
  const std::string request = "b" + std::to_string(listener->Address());
  // The peer answers by calling this listener back, which it can do only if its own connection is
  // accepted.
  auto answer = Must(link->Call(peerAddress, BodyOf(*link, request), Within(10000)));
  ASSERT_TRUE(answer);
  EXPECT_EQ(Text(answer->Bytes()), "b:efrom the peer");
  peer.CloseInput();
  ASSERT_TRUE(peer.Wait(10s));
  EXPECT_EQ(peer.ExitCode(), 0) << peer.Errors();
}

// Small posts fill the ring first, then the socket, as larger ones fill the
// socket alone.
TEST(SocketLinkTrust, PostsToAReceiverThatTakesNothingFailAfterASecondThenAtOnce) {
  const auto directory = Must(PrivateDirectory::Open());
  auto loop = Must(EventLoop::Create());
  // Done once with posts too large for the ring and once with small ones.
  for (const std::size_t size : {kLinkInlineMax, std::size_t{100}}) {
    auto link = Must(PeerLink::Open(*loop, kTransportId));
    Records records;
    // A listener that never accepts: its connections' queues fill and stay full.
    const PeerAddress silent = 0x51E1E700 + static_cast<PeerAddress>(size % 256);
    sockaddr_un address;
    socklen_t length;
    Must(ListenerSocketAddress(*directory, silent, address, length));
    // Any file left under that name is removed first, so bind does not fail.
    directory->Remove(ListenerSocketName(silent));
    const UniqueFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address), length), 0);
    // Listens with a backlog of 4 and never accepts, so queued connections are never read.
    ASSERT_EQ(::listen(socket.Get(), 4), 0);
    const std::string page(size, 'p');
    Clock::duration failing{};
    int sent = 0;
    // Capped at 100000, so a link that never refuses ends the loop; the assertion below checks a
    // refusal came.
    for (; sent < 100000; ++sent) {
      const auto started = Clock::now();
      if (link->Post(silent, BodyOf(*link, page)).IsError()) {
        failing = Clock::now() - started;
        break;
      }
    }
    ASSERT_LT(sent, 100000) << size;
    // The first failing post waits about a second before it gives up.
    EXPECT_GE(failing, 900ms) << size;
    const auto started = Clock::now();
    // Once a post has failed, the next fails without that wait.
    EXPECT_TRUE(link->Post(silent, BodyOf(*link, page)).IsError());
    EXPECT_LT(Clock::now() - started, 500ms) << size;
    // The record's count matches the two failing posts of this round.
    EXPECT_TRUE(records.Has("2 posts failed")) << size;
    directory->Remove(ListenerSocketName(silent));
  }
}

// --- Posts through the ring of a connection ------------------------------------

// A post's body that tells its number and is checked whole by its receiver.
std::string NumberedBody(int number, std::size_t size) {
  // For example NumberedBody(3, 10) is "3:ddddddd$"; a size shorter than "number:" leaves that
  // prefix as the whole body.
  std::string body = std::to_string(number) + ":";
  if (body.size() < size) body.append(size - body.size(), static_cast<char>('a' + number % 26));
  // The last byte differs, so that a body cut short does not pass.
  if (body.size() > 8) body.back() = '$';
  return body;
}

// The body is rebuilt at its received length: a body cut short ends in a fill letter where the
// rebuilt one has '$', so it fails.
bool IsNumberedBody(const std::string& body, int number) {
  return body == NumberedBody(number, body.size());
}

// A listener on this thread's loop that counts the posts it takes and checks
// that they come in their order, whole.
struct OrderedReceiver {
  OrderedReceiver() {
    // Members are made before this body runs, so the link exists; the n-th post taken must carry
    // number n.
    listener = Must(link->Listen([this](std::unique_ptr<IncomingMessage> message) {
      if (message->IsCall()) {
        EXPECT_FALSE(message->Answer(message->Body()).IsError());
        return;
      }
      if (!IsNumberedBody(Text(message->Body()), taken)) ++wrong;
      ++taken;
    }));
  }
  std::unique_ptr<EventLoop> loop = Must(EventLoop::Create());
  std::unique_ptr<PeerLink> link = Must(PeerLink::Open(*loop, kTransportId));
  std::unique_ptr<Listener> listener;
  int taken = 0;
  int wrong = 0;
};

// Small posts go through the ring, larger ones as datagrams (inline, or in a
// memfd), and a ring that is full lets the next go as a datagram: whichever
// way each went, the receiver takes them in the order they were posted.
TEST(SocketLinkRing, PostsOfEverySizeArriveInTheirOrder) {
  const std::vector<std::size_t> sizes = {
      16, kLinkRingBodyMax, kLinkRingBodyMax + 1, 3, kLinkInlineMax + 1, 200, 2, kLinkInlineMax};
  OrderedReceiver receiver;
  const PeerAddress to = receiver.listener->Address();
  auto senderLoop = Must(EventLoop::Create());
  auto sender = Must(PeerLink::Open(*senderLoop, kTransportId));
  // First more than the ring holds while the receiver takes nothing: the
  // last of them go as datagrams.
  constexpr int kFilling = static_cast<int>(kLinkRingCapacity / kLinkRingBodyMax) + 6;
  // More than the ring holds, posted before the receiver's loop runs at all, so the last of them
  // spill into datagrams.
  for (int i = 0; i < kFilling; ++i)
    Must(sender->Post(to, BodyOf(*sender, NumberedBody(i, kLinkRingBodyMax))));
  constexpr int kPosts = kFilling + 1500;
  std::atomic<int> failed{0};
  // The rest come from another thread while this thread serves the receiver's loop.
  std::thread posting([&] {
    for (int i = kFilling; i < kPosts; ++i) {
      const std::size_t size = sizes[static_cast<std::size_t>(i) % sizes.size()];
      if (sender->Post(to, BodyOf(*sender, NumberedBody(i, size))).IsError()) ++failed;
    }
  });
  // Thirty seconds for all posts to arrive; the count taken so far is printed on failure.
  EXPECT_TRUE(RunUntil(
      *receiver.loop, [&] { return receiver.taken == kPosts; }, 30s))
      << receiver.taken;
  posting.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(receiver.wrong, 0);
}

// The receiver sleeps between bursts, with no time-out: the post that finds
// it asleep must wake it, or the loop stays asleep with records in the ring
// (and the watchdog ends the test as failed).
TEST(SocketLinkRing, BurstsWithPausesBetweenThemAllArrive) {
  auto loop = Must(EventLoop::Create());
  auto link = Must(PeerLink::Open(*loop, kTransportId));
  int taken = 0, wrong = 0;
  auto listener = Must(link->Listen([&](std::unique_ptr<IncomingMessage> message) {
    const std::string body = Text(message->Body());
    if (body == "end") {
      loop->Quit();
      return;
    }
    if (!IsNumberedBody(body, taken)) ++wrong;
    ++taken;
  }));
  const PeerAddress to = listener->Address();
  std::atomic<int> posted{0};
  std::atomic<bool> finished{false}, timedOut{false};
  std::thread sender([&] {
    auto senderLoop = Must(EventLoop::Create());
    auto sending = Must(PeerLink::Open(*senderLoop, kTransportId));
    std::mt19937 random(12345);
    for (int burst = 0; burst < 300; ++burst) {
      // Bursts of 1 to 40 posts with pauses of 0, 400, 800 or 1200 microseconds.
      const int count = std::uniform_int_distribution<int>(1, 40)(random);
      for (int i = 0; i < count; ++i) {
        // The number sent is the count posted so far, so numbers stay in step with the receiver's
        // count; a failing post ends its burst.
        if (sending->Post(to, BodyOf(*sending, NumberedBody(posted, 24))).IsError()) break;
        ++posted;
      }
      const int pauseUs = std::uniform_int_distribution<int>(0, 3)(random) * 400;
      if (pauseUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
    }
    // "end" quits the receiver's loop; the thread then waits for finished so its connection stays
    // open.
    Must(sending->Post(to, BodyOf(*sending, "end")));
    // The connection stays until the receiver is done: its end would wake
    // the receiver too.
    while (!finished) std::this_thread::sleep_for(1ms);
  });
  // Without a Quit, Run would never return; after 30 s this posts one and marks the test timed
  // out.
  std::thread watchdog([&] {
    const auto until = Clock::now() + 30s;
    while (!finished && Clock::now() < until) std::this_thread::sleep_for(10ms);
    if (!finished) {
      timedOut = true;
      Must(loop->Post([&] { loop->Quit(); }));
    }
  });
  loop->Run();
  // Releases the sender and the watchdog once Run has returned.
  finished = true;
  sender.join();
  watchdog.join();
  EXPECT_FALSE(timedOut.load()) << taken << " of " << posted.load();
  EXPECT_EQ(taken, posted.load());
  EXPECT_EQ(wrong, 0);
}

// A ring written by hand, as a hostile process of the user can.
class RawRing {
 public:
  explicit RawRing(int seals = kLinkRingSeals, std::size_t size = kLinkRingBytes)
      : FMemfd(Memfd(size, seals)) {
    // Mapped shared, so what is written here is what the receiver maps from the same memfd.
    void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, FMemfd.Get(), 0);
    EXPECT_NE(data, MAP_FAILED);
    FData = static_cast<std::byte*>(data);
    FSize = size;
  }
  ~RawRing() { ::munmap(FData, FSize); }

  // Passes the ring; its first post's number is `first`.
  void Offer(int socket, std::uint64_t first) {
    // A ring datagram carrying the memfd; callNumber gives the number its first post must have.
    LinkHeader header = PostHeader(kLinkRingBytes);
    header.kind = kLinkRing;
    header.callNumber = first;
    SendRaw(socket, &header, sizeof(header), {FMemfd.Get()});
  }
  // Appends a record; `length` as it says, the bytes as they are.
  void Append(std::uint64_t number, const std::string& bytes, std::uint32_t length) {
    LinkRingRecord record;
    record.length = length;
    record.number = number;
    // Record header at the current write offset, then its bytes; the length written may differ
    // from the bytes given.
    std::memcpy(FData + kLinkRingRecordsAt + FWritten, &record, sizeof(record));
    std::memcpy(FData + kLinkRingRecordsAt + FWritten + sizeof(record), bytes.data(), bytes.size());
    // Each record takes its header plus the bytes rounded up to 8: "first" takes the header plus
    // 8.
    FWritten += sizeof(record) + (bytes.size() + 7) / 8 * 8;
    SetWriteIndex(FWritten);
  }
  void Append(std::uint64_t number, const std::string& bytes) {
    Append(number, bytes, static_cast<std::uint32_t>(bytes.size()));
  }
  void SetWriteIndex(std::uint64_t index) {
    // A plain copy into the ring's write index, with no ordering of its own.
    std::memcpy(FData + kLinkRingWriteIndexAt, &index, sizeof(index));
  }
  static void Wake(int socket) {
    // A header of zero length and kind wake, telling the receiver to look at the ring.
    LinkHeader header = PostHeader(0);
    header.kind = kLinkWake;
    SendRaw(socket, &header, sizeof(header));
  }

 private:
  UniqueFd FMemfd;
  std::byte* FData = nullptr;
  std::size_t FSize = 0;
  std::uint64_t FWritten = 0;
};

void PostNumbered(int socket, std::uint64_t number, const std::string& body) {
  // A post datagram with an explicit number, to fill or repeat a place in the connection's order.
  LinkHeader header = PostHeader(body.size());
  header.callNumber = number;
  const std::string bytes = Datagram(header, body);
  SendRaw(socket, bytes.data(), bytes.size());
}

bool HungUp(int socket) {
  pollfd state{socket, POLLIN, 0};
  // True only when the poll reports a hang-up; a connection merely readable does not count.
  return ::poll(&state, 1, 0) == 1 && (state.revents & POLLHUP) != 0;
}

struct RingCase {
  const char* name;
  std::function<void(int socket)> send;
  // Posts taken before the fault, in their order.
  std::vector<std::string> taken;
  // The connection is dropped (else only the ring's datagram is refused).
  bool dropped;
};

class HostileRing : public ::testing::TestWithParam<RingCase> {};

// What breaks a rule of the ring is refused without hanging the loop, and
// another connection is served meanwhile and after.
TEST_P(HostileRing, IsRefusedAndOthersAreServed) {
  Records records;
  TakingLink taking;
  auto& loop = taking.loop;
  std::vector<std::string>& taken = taking.taken;
  auto& listener = taking.listener;
  // One misbehaving connection and one well-behaved.
  const UniqueFd hostile = RawConnect(listener->Address());
  const UniqueFd other = RawConnect(listener->Address());
  ASSERT_TRUE(hostile && other);
  GetParam().send(hostile.Get());
  const std::string good = Datagram(PostHeader(2), "ok");
  SendRaw(other.Get(), good.data(), good.size());
  std::vector<std::string> expected = GetParam().taken;
  expected.push_back("ok");
  EXPECT_TRUE(RunUntil(
      *loop, [&] { return taken.size() >= expected.size(); }, 5s));
  EXPECT_TRUE(RunUntil(
      *loop, [&] { return records.Has("refusing a datagram"); }, 5s));
  // Sorted on both sides, since the order between the two connections is not fixed.
  std::sort(taken.begin(), taken.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(taken, expected);
  // A dropped connection must be hung up on; otherwise it keeps taking plain posts without its
  // ring.
  if (GetParam().dropped) {
    EXPECT_TRUE(RunUntil(
        *loop, [&] { return HungUp(hostile.Get()); }, 5s));
  } else {
    // The connection serves on, without a ring.
    SendRaw(hostile.Get(), good.data(), good.size());
    EXPECT_TRUE(RunUntil(
        *loop, [&] { return taken.size() == expected.size() + 1; }, 5s));
    EXPECT_FALSE(HungUp(hostile.Get()));
  }
  // The loop still sleeps and wakes for the other connection.
  SendRaw(other.Get(), good.data(), good.size());
  // The loop still sleeps and wakes for the other connection after the fault.
  EXPECT_TRUE(RunUntil(
      *loop, [&] { return taken.size() >= expected.size() + 1; }, 5s));
}

INSTANTIATE_TEST_SUITE_P(
    SocketLinkTrust, HostileRing,
    ::testing::Values(RingCase{"RingNotSealed",
                               [](int socket) {
                                 // A ring with no seals.
                                 RawRing ring(0);
                                 ring.Offer(socket, 1);
                               },
                               {},
                               false},
                      RingCase{"RingOfAnotherSize",
                               [](int socket) {
                                 // Fully sealed, but half the size a ring has.
                                 RawRing ring(kLinkRingSeals, kLinkRingBytes / 2);
                                 ring.Offer(socket, 1);
                               },
                               {},
                               false},
                      RingCase{"WriteIndexBeyondTheCapacity",
                               [](int socket) {
                                 RawRing ring;
                                 ring.Offer(socket, 1);
                                 ring.Append(1, "first");
                                 // Write index past the capacity; the record appended before it is
                                 // not taken either.
                                 ring.SetWriteIndex(kLinkRingCapacity + 64);
                                 RawRing::Wake(socket);
                               },
                               {},
                               true},
                      RingCase{"RecordLongerThanTheLongest",
                               [](int socket) {
                                 RawRing ring;
                                 ring.Offer(socket, 1);
                                 ring.Append(1, "first");
                                 // Claims a length one past the longest a record may have.
                                 ring.Append(2, std::string(64, 'x'), kLinkRingBodyMax + 1);
                                 RawRing::Wake(socket);
                               },
                               {"first"},
                               true},
                      RingCase{"RecordBeyondTheWriteIndex",
                               [](int socket) {
                                 RawRing ring;
                                 ring.Offer(socket, 1);
                                 ring.Append(1, "first");
                                 // Claims 4000 bytes where only 64 were written before the write
                                 // index.
                                 ring.Append(2, std::string(64, 'x'), 4000);
                                 RawRing::Wake(socket);
                               },
                               {"first"},
                               true},
                      RingCase{"RecordWhoseNumberCameAlready",
                               [](int socket) {
                                 RawRing ring;
                                 ring.Offer(socket, 5);
                                 ring.Append(5, "five");
                                 // Number 5 a second time.
                                 ring.Append(5, "again");
                                 RawRing::Wake(socket);
                               },
                               {"five"},
                               true},
                      RingCase{"PostDatagramWhoseNumberCameAlready",
                               [](int socket) {
                                 RawRing ring;
                                 ring.Offer(socket, 1);
                                 ring.Append(1, "first");
                                 // A datagram repeating number 1, which the ring already gave.
                                 PostNumbered(socket, 1, "again");
                               },
                               {"first"},
                               true},
                      RingCase{"TooManyPostsAheadOfTheirTurn",
                               [](int socket) {
                                 RawRing ring;
                                 ring.Offer(socket, 1);
                                 // One more early post than may be held, from number 100 on while
                                 // number 1 is awaited.
                                 for (std::uint64_t n = 0; n <= kLinkPostsHeldMax; ++n)
                                   PostNumbered(socket, 100 + n, "ahead");
                               },
                               {},
                               true},
                      RingCase{"ASecondRing",
                               [](int socket) {
                                 RawRing ring, another;
                                 ring.Offer(socket, 1);
                                 // A second ring on the same connection.
                                 another.Offer(socket, 1);
                               },
                               {},
                               true}),
    [](const ::testing::TestParamInfo<RingCase>& param) { return std::string(param.param.name); });

// A post whose number is missing holds back those after it (and nothing
// else); they go on in their order once it comes.
TEST(SocketLinkTrust, AMissingPostHoldsBackOnlyItsConnectionsLaterPosts) {
  TakingLink taking;
  auto& loop = taking.loop;
  std::vector<std::string>& taken = taking.taken;
  auto& listener = taking.listener;
  const UniqueFd socket = RawConnect(listener->Address());
  const UniqueFd other = RawConnect(listener->Address());
  RawRing ring;
  // The ring holds posts 1 and 3 and a datagram carries 4; 2 is missing.
  ring.Offer(socket.Get(), 1);
  ring.Append(1, "1");
  ring.Append(3, "3");
  PostNumbered(socket.Get(), 4, "4");
  RawRing::Wake(socket.Get());
  const std::string good = Datagram(PostHeader(2), "ok");
  SendRaw(other.Get(), good.data(), good.size());
  // Only "1" and the other connection's "ok" can arrive while 2 is missing.
  EXPECT_TRUE(RunUntil(*loop, [&] { return taken.size() == 2; }));
  // The loop sleeps meanwhile (no busy turn over the gap): it gives up its
  // wait at the time-out.
  EXPECT_FALSE(loop->RunOnce(50));
  EXPECT_EQ(taken, (std::vector<std::string>{"1", "ok"}));
  // Once 2 comes, 2, 3 and 4 follow in their order.
  PostNumbered(socket.Get(), 2, "2");
  EXPECT_TRUE(RunUntil(*loop, [&] { return taken.size() == 5; }));
  EXPECT_EQ(taken, (std::vector<std::string>{"1", "ok", "2", "3", "4"}));
}

// Calls are answered while another thread's posts stream through the ring;
// a call after the posts counts them all.
TEST_F(SocketLinkPeers, CallsAreAnsweredWhilePostsStream) {
  constexpr int kPosts = 20000;
  std::atomic<int> failed{0};
  // 20000 posts from another thread while this thread makes 200 calls.
  std::thread poster([&] {
    for (int i = 0; i < kPosts; ++i)
      if (FLink->Post(FPeerAddress, BodyOf(*FLink, "p")).IsError()) ++failed;
  });
  int answered = 0;
  for (int i = 0; i < 200; ++i) {
    const std::string text = "e" + std::to_string(i);
    if (CallPeer(text) == text) ++answered;
  }
  poster.join();
  EXPECT_EQ(answered, 200);
  EXPECT_EQ(failed.load(), 0);
  // The count covers all 20000, so no post was lost while calls went between them.
  EXPECT_EQ(CallPeer("n"), std::to_string(kPosts));
}

// A post's handler that calls (and so serves the loop while it waits) is
// handed the posts after it from inside that wait, each once.
TEST_F(SocketLinkPeers, APostHandlerThatCallsServesTheRingFromItsWait) {
  int calls = 0, wrongAnswers = 0;
  FOnPost = [&] {
    // Every 50th post calls the peer from inside its handler: 500 posts give 10 calls.
    if (FPosts % 50 != 0) return;
    ++calls;
    const std::string text = "e" + std::to_string(FPosts);
    if (CallPeer(text) != text) ++wrongAnswers;
  };
  EXPECT_EQ(CallPeer("P" + std::to_string(FListener->Address()) + " 500"), "500");
  // The posts that arrive during those waits must still each be counted once, ending at exactly
  // 500.
  EXPECT_TRUE(RunUntil(*FLoop, [&] { return FPosts == 500; }));
  EXPECT_EQ(FPosts, 500);
  EXPECT_EQ(calls, 10);
  EXPECT_EQ(wrongAnswers, 0);
  // FOnPost holds references to this test's locals; cleared before they go.
  FOnPost = nullptr;
}

}  // namespace
}  // namespace nx::platform::posix
