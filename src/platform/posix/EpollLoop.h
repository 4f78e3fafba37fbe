#pragma once
// The event loop of a POSIX thread: one epoll descriptor waits for everything
// the thread serves. Posted work and Quit write an eventfd; timers are kept
// in order by due time, and the nearest gives the wait's time-out; the link's
// sockets are watched descriptors whose handlers run on the loop's thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/EventLoop.h"
#include "platform/posix/PrivateDirectory.h"

namespace nx::platform::posix {

class EpollLoop final : public EventLoop {
 public:
  using WatchId = std::uint64_t;
  // Runs on the loop's thread when the descriptor is readable, hung up or in
  // error.
  using ReadyHandler = std::function<void()>;

  // The loop of the calling thread.
  static ErrorOr<std::unique_ptr<EpollLoop>> Create();
  ~EpollLoop() override;

  void Run() override;
  bool RunOnce(unsigned timeoutMs) override;
  // The event's descriptor (a FIFO, readable while signalled) is watched in
  // the loop's epoll set for the wait.
  bool WaitServing(EventHandle event, unsigned timeoutMs) override;
  void Quit() noexcept override;
  ErrorOr<void> Post(Task task) override;
  ErrorOr<TimerId> StartTimer(unsigned intervalMs, Task tick) override;
  void StopTimer(TimerId timer) noexcept override;
  bool IsLoopThread() const noexcept override;

  // Calls `onReady` on the loop's thread whenever `fd` is readable (level
  // triggered: again while something is left to read), or, with
  // `edgeTriggered`, each time something new arrives (for a descriptor that
  // other threads read too: the handler reads to the end or leaves that to
  // the thread that does). Any thread. The descriptor must stay open until
  // Unwatch.
  ErrorOr<WatchId> Watch(int fd, bool edgeTriggered, ReadyHandler onReady);
  // An edge-triggered watch of `fd` stops (`readable` false) or starts again
  // reporting arrivals; a hang-up is reported either way. Started again with
  // something unread, it reports that at once. Any thread; nothing is locked.
  ErrorOr<void> SetReadable(WatchId watch, int fd, bool readable) noexcept;
  // After it returns on the loop's thread the handler is not called again;
  // from another thread a call in progress may still end. Any thread.
  void Unwatch(WatchId watch) noexcept;
  // Ends a wait of the loop's thread (RunOnce) early: something it waits for
  // outside the loop (an answer) has come.
  void Wake() noexcept;

  using HookId = std::uint64_t;
  // Runs on the loop's thread at each turn before the loop looks at its
  // descriptors; `sleeping` when the loop is about to wait for them (with a
  // time-out other than 0), and then the hook may say it served something
  // (true), and the loop looks without waiting. For work that comes without
  // a descriptor (the rings of posts). Any thread.
  using TurnHook = std::function<bool(bool sleeping)>;
  HookId AddTurnHook(TurnHook hook);
  // After it returns on the loop's thread the hook is not called again. Any
  // thread.
  void RemoveTurnHook(HookId hook) noexcept;

 private:
  using Clock = std::chrono::steady_clock;
  struct Timer {
    Clock::duration interval;
    Clock::time_point due;
    std::shared_ptr<Task> tick;
  };
  struct Watched {
    int fd;
    ReadyHandler onReady;
  };

  EpollLoop(UniqueFd epoll, UniqueFd wake) noexcept;
  // Waits at most `timeoutMs` (-1: until something comes) for descriptors,
  // and serves them; true when a handler ran.
  bool ServeDescriptors(int timeoutMs);
  // True when a hook served something.
  bool RunTurnHooks(bool sleeping);
  // With `untilQuit`, stops after the task that quits.
  bool RunPosted(bool untilQuit = false);
  bool RunDueTimers();
  // Milliseconds to the nearest timer, at most `limitMs` (-1: no limit).
  int WaitFor(int limitMs);
  static void RunGuarded(const Task& task, std::u16string_view where) noexcept;

  UniqueFd FEpoll;
  UniqueFd FWake;
  const std::thread::id FThread;
  std::atomic<bool> FQuit{false};

  std::mutex FMutex;
  std::deque<Task> FPosted;
  std::map<TimerId, Timer> FTimers;
  // The timers by due time; the first is the next to tick.
  std::set<std::pair<Clock::time_point, TimerId>> FDue;
  TimerId FNextTimer = 1;
  std::map<WatchId, std::shared_ptr<Watched>> FWatches;
  WatchId FNextWatch = 1;
  using Hooks = std::map<HookId, std::shared_ptr<TurnHook>>;
  // Replaced whole when a hook comes or goes: a turn takes the set under the
  // lock without copying it.
  std::shared_ptr<const Hooks> FHooks;
  HookId FNextHook = 1;
};

}  // namespace nx::platform::posix
