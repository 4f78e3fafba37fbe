#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string_view>
#include <vector>

#include "platform/SystemError.h"
#include "platform/Windows.h"

namespace nx::platform::posix {

// A message sent to a window of this thread, with where its result goes.
struct SentMessage {
  ThreadMessage message;
  // Receives the result; empty for a notification, which nobody waits for.
  std::function<void(bool handled, std::intptr_t result)> reply;
};

class ThreadQueue;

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

// Posts that could not be delivered, in this process: each is also recorded
// (platform::RecordError), so it reaches the host's log.
std::uint64_t DroppedPostCount() noexcept;
void CountDroppedPost(std::u16string_view why) noexcept;

// The message queue of one thread. Windows belong to the queue of the thread
// that created them; other threads of the process post and send into it, and
// only the owner takes messages out and runs the window procedures. A wake-up
// descriptor lets the owner sleep until something arrives.
class ThreadQueue {
 public:
  ThreadQueue();
  ~ThreadQueue();
  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;

  // The calling thread's queue, created on first use.
  static std::shared_ptr<ThreadQueue> Current();

  // Like Windows, a queue holds at most kPostedLimit posted messages: a post
  // beyond them fails (and is counted as dropped).
  static constexpr std::size_t kPostedLimit = 10000;
  bool Post(const ThreadMessage& message);
  void PushSent(SentMessage message);
  // Wakes the owner from WaitForInput (a reply it waits for has come).
  void Wake() noexcept;

  bool TakeSent(SentMessage& message);
  // The next posted message, or a due timer tick when none is posted.
  bool TakePosted(ThreadMessage& message, bool remove);
  // Sleeps until something is queued or a timer falls due, at most
  // `timeoutMs`. The thread counts as waiting for input meanwhile, not as
  // hung. `sentOnly`: only
  // messages sent to the thread wake it (a thread waiting for a send's reply
  // serves those alone; posted messages and timers wait for its next look at
  // the queue).
  void WaitForInput(unsigned timeoutMs, bool sentOnly = false);
  bool HasInput();
  // For an event loop that serves the thread's windows: the descriptor that
  // Wake (a post or send of this process) makes readable, and how long until
  // the next window timer falls due, at most `limitMs` (-1: no limit; -1
  // back when there is neither limit nor timer).
  int WakeFd() const noexcept { return FWakeFd; }
  int MillisecondsToNextTimer(int limitMs);

  void SetTimer(WindowHandle window, std::uintptr_t id, unsigned intervalMs);
  bool KillTimer(WindowHandle window, std::uintptr_t id);
  // When a timer that fell due at `due` and ticked at `now` falls due next:
  // the first point of its own schedule (due + k * interval) after `now`. A
  // tick taken late does not push the ones after it back, and periods missed
  // meanwhile make no extra ticks (one WM_TIMER stands for them, as on
  // Windows).
  static std::uint64_t NextTimerDue(std::uint64_t due, unsigned intervalMs,
                                    std::uint64_t now) noexcept;

  // Windows owned by this thread: destroyed with it.
  void AddWindow(WindowHandle window);
  void RemoveWindow(WindowHandle window);
  // Marks every window of the thread as served just now, or as waiting for
  // input (hang detection).
  void Heartbeat(bool waiting = false) noexcept;

 private:
  struct Timer {
    WindowHandle window;
    std::uintptr_t id;
    unsigned interval;
    std::uint64_t due;
  };

  int FWakeFd = -1;
  std::mutex FMutex;
  std::deque<ThreadMessage> FPosted;
  std::deque<SentMessage> FSent;
  std::vector<Timer> FTimers;
  std::vector<WindowHandle> FWindows;
};

}  // namespace nx::platform::posix
