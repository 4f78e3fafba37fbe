#pragma once
// How windows of different processes reach each other on POSIX: every
// process that has windows listens on an abstract local socket named after
// its process id (abstract names vanish with their process, so a crash leaves
// no file behind), and keeps one connection to each peer it sends to. Requests
// go one way on a connection and their results come back on it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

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

class PeerConnection;

// Delivers a request that arrived for a window of this process; `reply`
// sends its result back (only for sends).
using RequestHandler =
    std::function<void(const WireMessage& request,
                       std::function<void(bool handled, std::intptr_t result)> reply)>;

class PeerChannel {
 public:
  static PeerChannel& Instance();

  // Starts listening (once); requests for this process's windows go to `handler`.
  void Serve(RequestHandler handler);
  // Posts or notifies a window of another process.
  bool Deliver(ProcessId process, const WireMessage& message);
  // Sends to a window of another process; the result comes through `pending`.
  // Returns the send's id for Abandon, or 0 when the peer cannot be reached.
  std::uint64_t StartSend(ProcessId process, WireMessage message,
                          std::shared_ptr<PendingReply> pending);
  // Forgets a send whose sender gave up.
  void Abandon(std::uint64_t id) noexcept;

  PeerChannel(const PeerChannel&) = delete;
  PeerChannel& operator=(const PeerChannel&) = delete;

 private:
  PeerChannel();
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace nx::platform::posix
