#pragma once
// How windows of different processes reach each other on POSIX. Every thread
// that owns windows listens on an abstract local socket named after its
// system-wide thread id (abstract names vanish with their owner, so a crash
// leaves no file behind) and reads it itself while it takes messages, as a
// Windows thread takes sent messages only while it pumps. A sender keeps one
// connection to each thread it sends to; results come back on it, and the
// waiting sender reads them itself. No thread of its own carries messages.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "platform/Windows.h"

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

enum WireKind : std::uint32_t { kWirePost = 1, kWireSend, kWireNotify, kWireReply, kWireFailed };

// One socket; closed when the last holder lets go, so that a late result can
// never reach a descriptor number that was reused for another peer.
class PeerConnection {
 public:
  explicit PeerConnection(int fd) : fd_(fd) {}
  ~PeerConnection();
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  int Fd() const noexcept { return fd_; }
  // Never blocks: a peer whose socket is full counts as not taking messages.
  bool Write(const WireMessage& message) noexcept;
  // 1: a message read; 0: nothing waiting; -1: the peer is gone.
  int Read(WireMessage& message) noexcept;

 private:
  int fd_;
};

// The listening socket of a thread that owns windows.
int ListenForThread(ThreadId thread) noexcept;

// The result a sending thread waits for; completed once, by whoever has it.
class PendingReply {
 public:
  explicit PendingReply(std::weak_ptr<ThreadQueue> waiter) : waiter_(std::move(waiter)) {}
  void Complete(bool handled, std::intptr_t result) noexcept;
  bool Done() const noexcept { return state_.load(std::memory_order_acquire) != 0; }
  bool Handled() const noexcept { return state_.load(std::memory_order_acquire) == 1; }
  std::intptr_t Result() const noexcept { return result_; }

 private:
  std::atomic<int> state_{0};  // 0 waiting, 1 handled, 2 failed
  std::intptr_t result_ = 0;
  std::weak_ptr<ThreadQueue> waiter_;
};

// The sending side: connections to other processes' threads and the sends
// that wait for results on them.
class PeerChannel {
 public:
  static PeerChannel& Instance();

  // Posts or notifies a window of thread `thread` in another process.
  bool Deliver(ThreadId thread, const WireMessage& message);

  struct Started {
    std::uint64_t id = 0;  // 0: the peer cannot be reached
    std::shared_ptr<PeerConnection> connection;
  };
  // Sends; the result arrives through `pending` once ReadResults sees it.
  Started StartSend(ThreadId thread, WireMessage message, std::shared_ptr<PendingReply> pending);
  // Reads the results waiting on a connection and completes their sends,
  // whichever thread waits for them; a closed connection fails them all.
  void ReadResults(const std::shared_ptr<PeerConnection>& connection);
  // Forgets a send whose sender gave up.
  void Abandon(std::uint64_t id) noexcept;

  PeerChannel(const PeerChannel&) = delete;
  PeerChannel& operator=(const PeerChannel&) = delete;

 private:
  PeerChannel() = default;
  std::shared_ptr<PeerConnection> ConnectionTo(ThreadId thread, bool fresh);
  void Drop(const std::shared_ptr<PeerConnection>& connection);

  struct Waiting {
    std::shared_ptr<PeerConnection> connection;
    std::shared_ptr<PendingReply> reply;
  };
  std::mutex mutex_;
  std::map<ThreadId, std::shared_ptr<PeerConnection>> connections_;
  std::map<std::uint64_t, Waiting> waiting_;
  std::atomic<std::uint64_t> nextId_{1};
};

}  // namespace nx::platform::posix
