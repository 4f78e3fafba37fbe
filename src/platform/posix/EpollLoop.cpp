#include "platform/posix/EpollLoop.h"

#include <errno.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/Diagnostics.h"
#include "platform/SharedMemory.h"
#include "platform/posix/SystemFailure.h"

namespace nx::platform::posix {
namespace {

// The wake-up descriptor's key in epoll; watches count from 1.
constexpr std::uint64_t kWakeKey = 0;
constexpr unsigned kShortestIntervalMs = 10;
constexpr int kEventsAtOnce = 64;

}  // namespace

ErrorOr<std::unique_ptr<EpollLoop>> EpollLoop::Create() {
  UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
  if (!epoll) return ErrnoError(u"creating an epoll descriptor", {});
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return ErrnoError(u"creating an eventfd", {});
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kWakeKey;
  if (::epoll_ctl(epoll.Get(), EPOLL_CTL_ADD, wake.Get(), &event) != 0)
    return ErrnoError(u"watching the loop's eventfd", {});
  return std::unique_ptr<EpollLoop>(new EpollLoop(std::move(epoll), std::move(wake)));
}

EpollLoop::EpollLoop(UniqueFd epoll, UniqueFd wake) noexcept
    : FEpoll(std::move(epoll)), FWake(std::move(wake)), FThread(std::this_thread::get_id()) {}

EpollLoop::~EpollLoop() = default;

bool EpollLoop::IsLoopThread() const noexcept { return std::this_thread::get_id() == FThread; }

void EpollLoop::Wake() noexcept {
  const std::uint64_t one = 1;
  // Fails only when the counter is full, and then a wake-up is pending anyway.
  [[maybe_unused]] const ssize_t written = ::write(FWake.Get(), &one, sizeof(one));
}

void EpollLoop::Quit() noexcept {
  FQuit.store(true, std::memory_order_release);
  Wake();
}

ErrorOr<void> EpollLoop::Post(Task task) {
  bool wasEmpty;
  {
    std::lock_guard lock(FMutex);
    wasEmpty = FPosted.empty();
    FPosted.push_back(std::move(task));
  }
  // The loop takes everything posted when it wakes: one wake-up per batch.
  if (wasEmpty) {
    const std::uint64_t one = 1;
    if (::write(FWake.Get(), &one, sizeof(one)) < 0 && errno != EAGAIN) {
      const SystemError error = ErrnoError(u"waking the event loop", {});
      std::lock_guard lock(FMutex);
      FPosted.pop_back();
      return error;
    }
  }
  return {};
}

ErrorOr<EventLoop::TimerId> EpollLoop::StartTimer(unsigned intervalMs, Task tick) {
  const auto interval = std::chrono::milliseconds(std::max(intervalMs, kShortestIntervalMs));
  TimerId id;
  {
    std::lock_guard lock(FMutex);
    id = FNextTimer++;
    const Clock::time_point due = Clock::now() + interval;
    FTimers.emplace(id, Timer{interval, due, std::make_shared<Task>(std::move(tick))});
    FDue.emplace(due, id);
  }
  // A loop waiting for a later timer (or none) must take this one's time.
  if (!IsLoopThread()) Wake();
  return id;
}

void EpollLoop::StopTimer(TimerId timer) noexcept {
  std::lock_guard lock(FMutex);
  const auto found = FTimers.find(timer);
  if (found == FTimers.end()) return;
  FDue.erase({found->second.due, timer});
  FTimers.erase(found);
}

ErrorOr<EpollLoop::WatchId> EpollLoop::Watch(int fd, bool edgeTriggered, ReadyHandler onReady) {
  std::lock_guard lock(FMutex);
  const WatchId id = FNextWatch++;
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP | (edgeTriggered ? EPOLLET : 0u);
  event.data.u64 = id;
  // Entered before epoll may report it: the loop finds the handler by the key.
  FWatches.emplace(id, std::make_shared<Watched>(Watched{fd, std::move(onReady)}));
  if (::epoll_ctl(FEpoll.Get(), EPOLL_CTL_ADD, fd, &event) != 0) {
    FWatches.erase(id);
    return ErrnoError(u"watching a descriptor of the event loop", {});
  }
  return id;
}

ErrorOr<void> EpollLoop::SetReadable(WatchId watch, int fd, bool readable) noexcept {
  epoll_event event{};
  event.events = EPOLLRDHUP | EPOLLET | (readable ? EPOLLIN : 0u);
  event.data.u64 = watch;
  if (::epoll_ctl(FEpoll.Get(), EPOLL_CTL_MOD, fd, &event) != 0)
    return ErrnoError(u"changing a watch of the event loop", {});
  return {};
}

void EpollLoop::Unwatch(WatchId watch) noexcept {
  std::lock_guard lock(FMutex);
  const auto found = FWatches.find(watch);
  if (found == FWatches.end()) return;
  ::epoll_ctl(FEpoll.Get(), EPOLL_CTL_DEL, found->second->fd, nullptr);
  FWatches.erase(found);
}

EpollLoop::HookId EpollLoop::AddTurnHook(TurnHook hook) {
  std::lock_guard lock(FMutex);
  auto hooks = FHooks ? std::make_shared<Hooks>(*FHooks) : std::make_shared<Hooks>();
  const HookId id = FNextHook++;
  hooks->emplace(id, std::make_shared<TurnHook>(std::move(hook)));
  FHooks = std::move(hooks);
  return id;
}

void EpollLoop::RemoveTurnHook(HookId hook) noexcept {
  std::shared_ptr<const Hooks> old;
  std::lock_guard lock(FMutex);
  if (!FHooks || FHooks->count(hook) == 0) return;
  auto hooks = std::make_shared<Hooks>(*FHooks);
  hooks->erase(hook);
  old = std::exchange(FHooks, hooks->empty() ? nullptr : std::move(hooks));
}

bool EpollLoop::RunTurnHooks(bool sleeping) {
  std::shared_ptr<const Hooks> hooks;
  {
    std::lock_guard lock(FMutex);
    if (!FHooks) return false;
    hooks = FHooks;
  }
  bool served = false;
  for (const auto& [id, hook] : *hooks) {
    {
      // Removed by a hook before it in this turn.
      std::lock_guard lock(FMutex);
      if (!FHooks || FHooks->count(id) == 0) continue;
    }
    try {
      served = (*hook)(sleeping) || served;
    } catch (...) {
      RecordCurrentError(u"a turn hook of the event loop");
    }
  }
  return served;
}

void EpollLoop::RunGuarded(const Task& task, std::u16string_view where) noexcept {
  // The one place where work of the loop's users runs: whatever it raises is
  // recorded, and the loop goes on.
  try {
    task();
  } catch (...) {
    RecordCurrentError(where);
  }
}

bool EpollLoop::RunPosted(bool untilQuit) {
  std::deque<Task> batch;
  {
    std::lock_guard lock(FMutex);
    batch.swap(FPosted);
  }
  // Only what was posted before: a task that posts again runs at the next turn.
  const bool ran = !batch.empty();
  while (!batch.empty()) {
    RunGuarded(batch.front(), u"a task posted to the event loop");
    batch.pop_front();
    if (untilQuit && FQuit.load(std::memory_order_acquire)) {
      // Run ends after the task in progress; the rest wait for the next run,
      // ahead of what was posted meanwhile.
      std::lock_guard lock(FMutex);
      FPosted.insert(FPosted.begin(), std::make_move_iterator(batch.begin()),
                     std::make_move_iterator(batch.end()));
      break;
    }
  }
  return ran;
}

bool EpollLoop::RunDueTimers() {
  const Clock::time_point now = Clock::now();
  bool ran = false;
  // Each timer due now ticks once, however late it is.
  std::vector<TimerId> due;
  {
    std::lock_guard lock(FMutex);
    for (auto it = FDue.begin(); it != FDue.end() && it->first <= now; ++it)
      due.push_back(it->second);
  }
  for (const TimerId id : due) {
    std::shared_ptr<Task> tick;
    {
      std::lock_guard lock(FMutex);
      const auto found = FTimers.find(id);
      // Stopped by an earlier tick.
      if (found == FTimers.end()) continue;
      Timer& timer = found->second;
      FDue.erase({timer.due, id});
      timer.due += timer.interval;
      // Ticks missed meanwhile are not made up for.
      if (timer.due <= now) timer.due = now + timer.interval;
      FDue.emplace(timer.due, id);
      tick = timer.tick;
    }
    RunGuarded(*tick, u"a timer tick of the event loop");
    ran = true;
  }
  return ran;
}

int EpollLoop::WaitFor(int limitMs) {
  std::lock_guard lock(FMutex);
  if (FDue.empty()) return limitMs;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(FDue.begin()->first - Clock::now());
  const auto leftMs = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1 << 30));
  return limitMs < 0 ? leftMs : std::min(leftMs, limitMs);
}

bool EpollLoop::ServeDescriptors(int timeoutMs) {
  // Work without a descriptor first; with some done, no wait.
  bool ran = RunTurnHooks(timeoutMs != 0);
  if (ran) timeoutMs = 0;
  epoll_event events[kEventsAtOnce];
  int count;
  do {
    count = ::epoll_wait(FEpoll.Get(), events, kEventsAtOnce, timeoutMs);
  } while (count < 0 && errno == EINTR);
  if (count < 0) {
    RecordError(u"waiting in the event loop", DescribeSystemError(ErrnoError(u"epoll_wait", {})));
    return ran;
  }
  for (int i = 0; i < count; ++i) {
    const std::uint64_t key = events[i].data.u64;
    if (key == kWakeKey) {
      std::uint64_t value;
      [[maybe_unused]] const ssize_t read = ::read(FWake.Get(), &value, sizeof(value));
      continue;
    }
    std::shared_ptr<Watched> watched;
    {
      std::lock_guard lock(FMutex);
      const auto found = FWatches.find(key);
      // Unwatched by a handler before it in this batch.
      if (found == FWatches.end()) continue;
      watched = found->second;
    }
    RunGuarded(watched->onReady, u"a descriptor handler of the event loop");
    ran = true;
  }
  return ran;
}

bool EpollLoop::RunOnce(unsigned timeoutMs) {
  bool served = RunPosted();
  served = RunDueTimers() || served;
  // With work done, only what is ready now; else a wait until the time-out
  // or the next timer.
  const int limit = static_cast<int>(std::min<unsigned>(timeoutMs, 1u << 30));
  served = ServeDescriptors(served ? 0 : WaitFor(limit)) || served;
  served = RunPosted() || served;
  served = RunDueTimers() || served;
  return served;
}

bool EpollLoop::WaitServing(EventHandle event, unsigned timeoutMs) {
  if (event == 0) return false;
  if (!IsLoopThread()) return WaitForEventSignal(event, timeoutMs) == EventWait::kSignalled;
  // Taken by the watch's handler as soon as the descriptor is readable, so
  // that a level-triggered watch does not report it again.
  bool signalled = false;
  const auto take = [&signalled, event] {
    signalled = signalled || WaitForEventSignal(event, 0) == EventWait::kSignalled;
  };
  take();
  if (signalled) return true;
  ErrorOr<WatchId> watch = Watch(static_cast<int>(event), false, take);
  if (watch.IsError()) {
    // Waited for all the same, though the loop then waits too.
    RecordError(u"watching a named event in the event loop", DescribeSystemError(watch.Error()));
    return WaitForEventSignal(event, timeoutMs) == EventWait::kSignalled;
  }
  const Clock::time_point start = Clock::now();
  while (!signalled) {
    unsigned left = timeoutMs;
    if (timeoutMs != kNoTimeLimit) {
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      if (elapsed >= timeoutMs) break;
      left = static_cast<unsigned>(timeoutMs - elapsed);
    }
    RunOnce(left);
  }
  Unwatch(watch.Value());
  // A signal that came with the last turn's end.
  take();
  return signalled;
}

void EpollLoop::Run() {
  while (!FQuit.load(std::memory_order_acquire)) {
    RunPosted(true);
    RunDueTimers();
    if (FQuit.load(std::memory_order_acquire)) break;
    ServeDescriptors(WaitFor(-1));
  }
  FQuit.store(false, std::memory_order_release);
}

}  // namespace nx::platform::posix

namespace nx::platform {

ErrorOr<std::unique_ptr<EventLoop>> EventLoop::Create() {
  std::unique_ptr<EventLoop> loop = TRY(posix::EpollLoop::Create());
  return loop;
}

}  // namespace nx::platform
