#pragma once
// The loop a serving thread runs: work posted from any thread, repeating
// timers, and (through the link to the password manager) the messages sent
// to the process, all handled one at a time on the loop's own thread.
//
// Windows: the thread's window messages. The loop owns a hidden window; posted
// work is a registered message to it, a timer is a window timer, and running
// is the message pump (so window procedures of the thread, the link's
// listeners among them, run inside it).
// POSIX: epoll on one descriptor, an eventfd for posted work, timers kept in
// order by due time (the wait's time-out), and the link's sockets.
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/SharedMemory.h"
#include "platform/SystemError.h"

namespace nx::platform {

class EventLoop {
 public:
  using Task = std::function<void()>;
  using TimerId = std::uint64_t;
  // A wait without an end.
  static constexpr unsigned kNoTimeLimit = 0xFFFFFFFFu;

  // The loop of the calling thread, which alone runs it.
  static ErrorOr<std::unique_ptr<EventLoop>> Create();

  virtual ~EventLoop() = default;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Serves until Quit. A task or timer tick that raises is recorded
  // (RecordError) and the loop goes on.
  virtual void Run() = 0;
  // Serves what is ready and due now, or until `timeoutMs` has passed
  // without anything to serve; true when it served something. For a thread
  // that waits on something else meanwhile (a send's answer).
  virtual bool RunOnce(unsigned timeoutMs) = 0;
  // Serves the loop until the named event is signalled (the wait takes the
  // signal) or `timeoutMs` (kNoTimeLimit: no limit) has passed; true when it
  // was signalled. For a step that waits on another process while the link's
  // messages and the loop's work go on. On another thread than the loop's
  // it serves nothing of the loop, and only waits.
  virtual bool WaitServing(EventHandle event, unsigned timeoutMs) = 0;
  // Ends Run after the task in progress; any thread.
  virtual void Quit() noexcept = 0;

  // Runs `task` on the loop's thread, after what is already posted; any
  // thread. Fails only when the loop is gone or the system refuses the
  // wake-up (then the task is not run).
  virtual ErrorOr<void> Post(Task task) = 0;

  // Calls `tick` every `intervalMs` (at least 10) on the loop's thread until
  // StopTimer; any thread. Ticks do not pile up: a late tick is one tick.
  virtual ErrorOr<TimerId> StartTimer(unsigned intervalMs, Task tick) = 0;
  // After it returns on the loop's thread no tick of the timer runs; from
  // another thread a tick in progress may still end.
  virtual void StopTimer(TimerId timer) noexcept = 0;

  // True on the loop's own thread.
  virtual bool IsLoopThread() const noexcept = 0;

 protected:
  EventLoop() = default;
};

}  // namespace nx::platform
