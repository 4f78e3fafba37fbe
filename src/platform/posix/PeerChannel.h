#pragma once
// How windows of different processes reach each other on POSIX. Every thread
// that owns windows listens on a local socket in the user's private directory,
// named after its system-wide thread id, and reads it itself while it takes
// messages, as a Windows thread takes sent messages only while it pumps. A
// sender keeps one connection to each thread it sends to, made without
// blocking and checked: the listener must be of the same user and the very
// process the window table names as the window's owner. Connections are
// bounded: whenever a new one is made, those whose peer has gone are closed,
// and beyond kMaxIdleConnections the least recently used ones that no send
// waits on are closed too (a later message to that thread connects anew). Results come back on
// the connection their request went out on, and only there; the waiting sender
// reads them itself. No thread of its own carries messages.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <utility>

#include "platform/SystemError.h"
#include "platform/Windows.h"
#include "platform/posix/BlockArena.h"
#include "platform/posix/CarriedEvents.h"

namespace nx::platform::posix {

class ThreadQueue;

struct WireMessage {
  std::uint32_t kind = 0;
  std::uint32_t window = 0;
  std::uint32_t message = 0;
  std::uint32_t reserved = 0;
  std::uint64_t id = 0;
  std::uint64_t wParam = 0;
  std::int64_t lParam = 0;
  std::int64_t result = 0;
};

// kWireArena carries the sender's block arena (SCM_RIGHTS), first on every
// connection; kWireSignal (id: the event's token) signals, at its sender, an
// event that came with a send, when the signal is not within the send's reply
// (a reply's wParam: the token of the event its procedure signalled, or 0);
// the other kinds are window messages and their results.
enum WireKind : std::uint32_t {
  kWirePost = 1,
  kWireSend,
  kWireNotify,
  kWireReply,
  kWireFailed,
  kWireArena,
  kWireSignal
};

// A message with the arena block and the event that travel with it. A packet
// holds the message alone, the message and its block, or all three.
struct WirePacket {
  WireMessage message;
  WireBlock block;  // block.generation 0: none
  WireEvent event;  // event.nameLength 0: none
};
inline constexpr std::size_t kWireWithBlock = sizeof(WireMessage) + sizeof(WireBlock);

class UniqueFd;

// One socket; closed when the last holder lets go, so that a late result can
// never reach a descriptor number that was reused for another peer.
class PeerConnection {
 public:
  // `peer`: the process on the other end, as the system reported it.
  explicit PeerConnection(int fd, ProcessId peer = 0) : FFd(fd), FPeer(peer) {}
  ~PeerConnection();
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  int Fd() const noexcept { return FFd; }
  ProcessId Peer() const noexcept { return FPeer; }
  enum class Written { kYes, kFull, kGone };
  // Never blocks: a peer whose socket is full is not taking messages (kFull);
  // kGone: the peer has closed its end. With a block (generation not 0) or
  // an event (nameLength not 0), they travel in the same packet.
  Written Write(const WireMessage& message, const WireBlock* block = nullptr,
                const WireEvent* event = nullptr) noexcept;
  // Hands this process's block arena to the peer; false when it did not go.
  bool WriteArena(int arena) noexcept;
  // Hands it over once per connection; true when the peer has it.
  bool HandArenaOver() noexcept;
  // Held by whoever reads results on the connection.
  std::mutex& ReadMutex() noexcept { return FReadMutex; }
  // 1: a message read; 0: nothing waiting; -1: the peer is gone, or sent a
  // packet of another size than a message's (then it is dropped like one
  // that is gone). A descriptor that came with a kWireArena packet goes to
  // `passed` when given; any other is closed.
  int Read(WirePacket& packet, UniqueFd* passed = nullptr) noexcept;
  // Reads the packets waiting, as many as fit (at most kMaxReadAtOnce), with
  // one system call: how many messages were read, each with the descriptor
  // its kWireArena packet brought in the same place of `passed`. `gone`: the
  // peer has closed its end, or sent a packet that is no message (then the
  // messages before it are still given, and nothing after it).
  static constexpr std::size_t kMaxReadAtOnce = 16;
  int ReadSome(std::span<WirePacket> packets, std::span<UniqueFd> passed, bool& gone) noexcept;
  int Read(WireMessage& message) noexcept;
  // The next message without taking it; same results as Read.
  int Peek(WirePacket& packet) noexcept;
  // Waits at most `timeoutMs` for room in the peer's socket; true when there
  // is room (or the peer has gone, which the next write tells).
  bool WaitForRoom(unsigned timeoutMs) noexcept;

  // A peer that let a post wait out its whole bound is not taking messages:
  // later posts to it fail at once instead of each waiting again, until a
  // write goes through.
  bool Stalled() const noexcept { return FStalled.load(std::memory_order_relaxed); }
  void SetStalled() noexcept { FStalled.store(true, std::memory_order_relaxed); }
  // The channel dropped it (its peer is gone): nothing more comes on it,
  // and a wait must not poll its hung-up socket.
  bool Dropped() const noexcept { return FDropped.load(std::memory_order_acquire); }
  void SetDropped() noexcept { FDropped.store(true, std::memory_order_release); }

 private:
  int FFd;
  ProcessId FPeer;
  std::atomic<bool> FStalled{false};
  std::atomic<bool> FDropped{false};
  std::atomic<bool> FArenaHandedOver{false};
  std::mutex FReadMutex;
};

// How long a post waits for room in a receiver's full socket: a receiver that
// is busy for a moment (a large page, a burst of events) gets its messages
// late instead of never; one that takes nothing for this long is not taking
// messages, and posts to it fail.
inline constexpr unsigned kPostRoomWaitMs = 1000;

// Posts that could not be delivered, in this process: each is also recorded
// (platform::RecordError), so it reaches the host's log.
std::uint64_t DroppedPostCount() noexcept;
void CountDroppedPost(std::u16string_view why) noexcept;

// The listening socket of a thread that owns windows, or why the thread
// cannot listen (then it makes no windows): the call and the socket's path.
// A socket file left by an ended thread of the same id is replaced; one that
// still answers is not (EADDRINUSE). Throws SystemFailure when there is no
// private directory.
ErrorOr<int> ListenForThread(ThreadId thread);
void StopListeningForThread(ThreadId thread, int listener) noexcept;

// The result a sending thread waits for; completed once, by whoever has it.
class PendingReply {
 public:
  explicit PendingReply(std::weak_ptr<ThreadQueue> waiter) : FWaiter(std::move(waiter)) {}
  // The first completion wins: it claims the reply, then writes the result,
  // then publishes it; later ones change nothing.
  void Complete(bool handled, std::intptr_t result) noexcept;
  bool Done() const noexcept { return Settled() != kWaiting; }
  // Waits out a completion that has claimed the reply but not yet published.
  bool Handled() const noexcept { return Settle() == kHandled; }
  std::intptr_t Result() const noexcept { return Settle() == kHandled ? FResult : 0; }

 private:
  enum State : int { kWaiting, kClaimed, kHandled, kFailed };
  State Settled() const noexcept {
    const int state = FState.load(std::memory_order_acquire);
    return state == kClaimed ? kWaiting : static_cast<State>(state);
  }
  State Settle() const noexcept;

  std::atomic<int> FState{kWaiting};
  std::intptr_t FResult = 0;
  std::weak_ptr<ThreadQueue> FWaiter;
};

// The sending side: connections to other processes' threads and the sends
// that wait for results on them.
class PeerChannel {
 public:
  static PeerChannel& Instance();

  static constexpr std::size_t kMaxIdleConnections = 64;
  // Open connections, for the tests of the bound.
  std::size_t ConnectionCount();

  // Posts or notifies a window of thread `thread` of process `process`; false
  // when the peer cannot be reached or is not taking messages. A full socket
  // is waited on (kPostRoomWaitMs at most) before the post fails; a failure is
  // counted and recorded as a dropped post.
  // `block`, when given, travels with the message; false means the message
  // did not go, so neither did the block.
  bool Deliver(ProcessId process, ThreadId thread, const WireMessage& message,
               const WireBlock* block = nullptr, const WireEvent* event = nullptr);

  struct Started {
    std::uint64_t id = 0;  // 0: the peer cannot be reached
    std::shared_ptr<PeerConnection> connection;
    // The request, while the peer's socket is full; the sender writes it again
    // until it goes or the send's time runs out.
    bool unsent = false;
    WirePacket request;
  };
  // Sends; the result arrives through `pending` once ReadResults sees it.
  Started StartSend(ProcessId process, ThreadId thread, WireMessage message,
                    std::shared_ptr<PendingReply> pending, const WireBlock* block = nullptr,
                    const WireEvent* event = nullptr);
  // Writes a request that found the peer's socket full; false when the peer
  // is gone.
  bool RetryUnsent(Started& started);
  // Reads the results waiting on a connection and completes their sends,
  // whichever thread waits for them, and takes the signals of the events
  // that went with them; a closed connection fails them all.
  void ReadResults(const std::shared_ptr<PeerConnection>& connection);
  // Forgets a send whose sender gave up.
  void Abandon(std::uint64_t id) noexcept;

  PeerChannel(const PeerChannel&) = delete;
  PeerChannel& operator=(const PeerChannel&) = delete;

 private:
  PeerChannel() = default;
  using PeerKey = std::pair<ProcessId, ThreadId>;
  std::shared_ptr<PeerConnection> ConnectionTo(ProcessId process, ThreadId thread, bool fresh);
  void Drop(const std::shared_ptr<PeerConnection>& connection);
  // Closes connections whose peer has gone, then the least recently used
  // idle ones beyond the bound.
  void Prune();

  struct Connected {
    std::shared_ptr<PeerConnection> connection;
    std::uint64_t lastUse = 0;
  };

  struct Waiting {
    std::shared_ptr<PeerConnection> connection;
    std::shared_ptr<PendingReply> reply;
  };
  std::mutex FMutex;
  std::map<PeerKey, Connected> FConnections;
  std::uint64_t FUses = 0;
  std::map<std::uint64_t, Waiting> FWaiting;
  std::atomic<std::uint64_t> FNextId{1};
};

}  // namespace nx::platform::posix
