/*
 * Serves one thread's message queue: posted messages, sent messages that carry a reply, and window
 * timers, all guarded by one mutex. Other threads call Post or PushSent, which enqueue and then
 * write to the eventfd so the owner wakes. The owner sleeps in WaitForInput, then drains with
 * TakeSent and TakePosted; timer ticks are made only when TakePosted finds no posted message.
 * Heartbeat stamps each owned window in the WindowRegistry for hang detection, and the destructor
 * destroys the windows and fails every reply still pending.
 */
#include "platform/posix/ThreadQueue.h"

#include "platform/posix/SystemFailure.h"

#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "base/Utf8.h"
#include "platform/Diagnostics.h"
#include "platform/posix/WindowRegistry.h"

namespace nx::platform::posix {
namespace {

// A process-wide tally only, so relaxed ordering is enough.
std::atomic<std::uint64_t> droppedPosts{0};

}  // namespace

std::uint64_t DroppedPostCount() noexcept { return droppedPosts.load(std::memory_order_relaxed); }

void CountDroppedPost(std::u16string_view why) noexcept {
  // The count includes this drop: the third drop reports "(3 posts dropped in this process)".
  const std::uint64_t count = droppedPosts.fetch_add(1, std::memory_order_relaxed) + 1;
  try {
    std::u16string what(why);
    what += u" (";
    what += AsciiToWide(std::to_string(count)).View();
    what += u" posts dropped in this process)";
    RecordError(u"posting a window message", what);
  } catch (...) {
    // Building the longer text may throw, so the bare reason is recorded instead and the function
    // stays noexcept.
    RecordError(u"posting a window message", why);
  }
}

// kClaimed lasts only while a completer writes FResult, so yielding until it publishes is a short
// wait.
PendingReply::State PendingReply::Settle() const noexcept {
  int state;
  while ((state = FState.load(std::memory_order_acquire)) == kClaimed) ::sched_yield();
  return static_cast<State>(state);
}

void PendingReply::Complete(bool handled, std::intptr_t result) noexcept {
  int expected = kWaiting;
  // Only one caller can move kWaiting to kClaimed; every later caller returns without touching
  // FResult.
  if (!FState.compare_exchange_strong(expected, kClaimed, std::memory_order_acq_rel)) return;
  FResult = result;
  // The release store publishes FResult to the acquire load in Settle and Settled.
  FState.store(handled ? kHandled : kFailed, std::memory_order_release);
  // The waiter reading its own result is awake already.
  if (const auto waiter = FWaiter.lock(); waiter && waiter != ThreadQueue::Current())
    waiter->Wake();
}

void DestroyWindowsOfEndingThread(const std::vector<WindowHandle>& windows) noexcept;

ThreadQueue::ThreadQueue() : FWakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (FWakeFd < 0)
    throw SystemFailure(ErrnoError(u"making the thread's wake-up event (eventfd)", {}));
}

ThreadQueue::~ThreadQueue() {
  DestroyWindowsOfEndingThread(FWindows);
  // Whoever still waits for a result from this thread learns it will not come.
  for (SentMessage& message : FSent) {
    // Notifications have an empty reply and are dropped silently.
    if (message.reply) message.reply(false, 0);
  }
  ::close(FWakeFd);
}

std::shared_ptr<ThreadQueue> ThreadQueue::Current() {
  // The queue lives until the thread exits; a PendingReply holding only a weak_ptr then sees it
  // expire.
  thread_local const auto queue = std::make_shared<ThreadQueue>();
  return queue;
}

void ThreadQueue::Wake() noexcept {
  const std::uint64_t one = 1;
  // The eventfd adds one to its counter; a failed write on a full counter still leaves it
  // readable.
  [[maybe_unused]] const ssize_t written = ::write(FWakeFd, &one, sizeof(one));
}

bool ThreadQueue::Post(const ThreadMessage& message) {
  bool full = false;
  {
    std::lock_guard lock(FMutex);
    // The lock is released before logging and Wake, so neither runs under FMutex.
    if (FPosted.size() >= kPostedLimit) {
      full = true;
    } else {
      FPosted.push_back(message);
    }
  }
  if (full) {
    CountDroppedPost(u"the receiving thread's queue holds its limit of posted messages");
    return false;
  }
  Wake();
  return true;
}

void ThreadQueue::PushSent(SentMessage message) {
  {
    std::lock_guard lock(FMutex);
    FSent.push_back(std::move(message));
  }
  Wake();
}

bool ThreadQueue::TakeSent(SentMessage& message) {
  std::lock_guard lock(FMutex);
  if (FSent.empty()) return false;
  message = std::move(FSent.front());
  FSent.pop_front();
  return true;
}

bool ThreadQueue::TakePosted(ThreadMessage& message, bool remove) {
  std::lock_guard lock(FMutex);
  if (!FPosted.empty()) {
    message = FPosted.front();
    if (remove) FPosted.pop_front();
    return true;
  }
  // Timer ticks are made when the queue is looked at, like WM_TIMER: one per
  // due timer, however many periods went by.
  const std::uint64_t now = MonotonicMilliseconds();
  for (Timer& timer : FTimers) {
    if (timer.due > now) continue;
    // A tick comes from the first due timer in vector order; with remove false its due time stays,
    // so a peek repeats the same tick.
    message = {timer.window, kWmTimer, timer.id, 0};
    if (remove) timer.due = NextTimerDue(timer.due, timer.interval, now);
    return true;
  }
  return false;
}

void ThreadQueue::WaitForInput(unsigned timeoutMs, bool sentOnly) {
  std::uint64_t wait = timeoutMs;
  bool queued = false;
  {
    std::lock_guard lock(FMutex);
    // With sentOnly, posted messages and timers neither count as queued nor shorten the wait.
    queued = !FSent.empty() || (!sentOnly && !FPosted.empty());
    const std::uint64_t now = MonotonicMilliseconds();
    for (const Timer& timer : FTimers) {
      if (sentOnly) break;
      queued = queued || timer.due <= now;
      // An overdue timer makes wait 0, so poll returns at once.
      wait = std::min<std::uint64_t>(wait, timer.due > now ? timer.due - now : 0);
    }
  }
  // Something to take already: the caller takes it.
  if (queued) {
    Heartbeat();
    return;
  }
  pollfd wake{FWakeFd, POLLIN, 0};
  // Windows are marked as waiting only when poll may actually block.
  if (wait > 0) Heartbeat(true);
  if (::poll(&wake, 1, static_cast<int>(wait)) > 0 && wake.revents != 0) {
    std::uint64_t count;
    // Reading resets the eventfd counter to zero, so the next poll blocks until another Wake.
    [[maybe_unused]] const ssize_t drained = ::read(FWakeFd, &count, sizeof(count));
  }
  Heartbeat();
}

int ThreadQueue::MillisecondsToNextTimer(int limitMs) {
  std::lock_guard lock(FMutex);
  const std::uint64_t now = MonotonicMilliseconds();
  int wait = limitMs;
  for (const Timer& timer : FTimers) {
    const std::uint64_t left = timer.due > now ? timer.due - now : 0;
    // Capping at 2^30 ms keeps the cast to int from overflowing.
    const int leftMs = static_cast<int>(std::min<std::uint64_t>(left, 1u << 30));
    // A negative limitMs means no limit, so the first timer's time replaces it.
    wait = wait < 0 ? leftMs : std::min(wait, leftMs);
  }
  return wait;
}

bool ThreadQueue::HasInput() {
  std::lock_guard lock(FMutex);
  if (!FPosted.empty() || !FSent.empty()) return true;
  const std::uint64_t now = MonotonicMilliseconds();
  return std::any_of(FTimers.begin(), FTimers.end(),
                     [now](const Timer& timer) { return timer.due <= now; });
}

std::uint64_t ThreadQueue::NextTimerDue(std::uint64_t due, unsigned intervalMs,
                                        std::uint64_t now) noexcept {
  // An interval of 0 makes the timer due again at once.
  if (intervalMs == 0) return now;
  if (due > now) return due;
  // due=1000, interval=300, now=1650: 650/300+1 = 3 periods, so the next due time is 1900.
  return due + ((now - due) / intervalMs + 1) * intervalMs;
}

void ThreadQueue::SetTimer(WindowHandle window, std::uintptr_t id, unsigned intervalMs) {
  std::lock_guard lock(FMutex);
  // Setting an existing timer again restarts its period from now.
  const std::uint64_t due = MonotonicMilliseconds() + intervalMs;
  for (Timer& timer : FTimers) {
    if (timer.window == window && timer.id == id) {
      timer.interval = intervalMs;
      timer.due = due;
      return;
    }
  }
  FTimers.push_back({window, id, intervalMs, due});
}

bool ThreadQueue::KillTimer(WindowHandle window, std::uintptr_t id) {
  std::lock_guard lock(FMutex);
  const auto end = std::remove_if(FTimers.begin(), FTimers.end(), [&](const Timer& timer) {
    return timer.window == window && (timer.id == id);
  });
  const bool found = end != FTimers.end();
  FTimers.erase(end, FTimers.end());
  return found;
}

void ThreadQueue::AddWindow(WindowHandle window) {
  std::lock_guard lock(FMutex);
  FWindows.push_back(window);
}

void ThreadQueue::RemoveWindow(WindowHandle window) {
  std::lock_guard lock(FMutex);
  FWindows.erase(std::remove(FWindows.begin(), FWindows.end(), window), FWindows.end());
  // Dropping the window's timers stops ticks for a window that is gone.
  FTimers.erase(std::remove_if(FTimers.begin(), FTimers.end(),
                               [&](const Timer& timer) { return timer.window == window; }),
                FTimers.end());
}

void ThreadQueue::Heartbeat(bool waiting) noexcept {
  // kWaitingForInput is stored instead of a time, so IsHung does not count an idle thread as hung.
  const std::uint64_t now = waiting ? kWaitingForInput : MonotonicMilliseconds();
  std::lock_guard lock(FMutex);
  for (const WindowHandle window : FWindows) WindowRegistry::Instance().Heartbeat(window, now);
}

}  // namespace nx::platform::posix
