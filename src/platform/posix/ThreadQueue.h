#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <poll.h>
#include <vector>

#include "platform/SystemError.h"
#include "platform/Windows.h"
#include "platform/posix/BlockArena.h"

namespace nx::platform::posix {

class PeerConnection;
struct WirePacket;

// A message sent to a window of this thread, with where its result goes.
struct SentMessage {
  ThreadMessage message;
  // Receives the result, and the block that goes back with it (when the
  // procedure gave one; only a send of another process carries it); empty
  // for a notification, which nobody waits for.
  // `signalledEvent`: the token of the send's event when the procedure
  // signalled it (0: it did not), which the reply takes back.
  std::function<void(bool handled, std::intptr_t result, const WireBlock* carried,
                     std::uint64_t signalledEvent)>
      reply;
  // A send of another process: its process, the block that came with it
  // (generation 0: none), the connection its reply goes back on, and the
  // token of the event that came with it (0: none).
  ProcessId from = 0;
  WireBlock cameWith;
  std::shared_ptr<PeerConnection> connection;
  std::uint64_t eventToken = 0;
};

// The send of another process whose procedure this thread runs now (the
// innermost, when procedures nest), and the block its reply is to carry back
// (generation 0: none).
struct InboundSend {
  ProcessId from = 0;
  WireBlock cameWith;
  WireBlock replyBlock;
  std::shared_ptr<PeerConnection> connection;
  // The event that came with the send, and whether the procedure signalled
  // it: the reply then carries the signal back.
  std::uint64_t eventToken = 0;
  bool eventSignalled = false;
};
InboundSend*& CurrentInboundSend() noexcept;

// The message queue of one thread. Windows belong to the queue of the thread
// that created them; other threads and processes post and send into it, and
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
  // beyond them fails (and is counted as dropped). Posts of other processes
  // beyond it stay on their sockets until there is room.
  static constexpr std::size_t kPostedLimit = 10000;
  bool Post(const ThreadMessage& message);
  void PushSent(SentMessage message);
  // Wakes the owner from WaitForInput (a reply it waits for has come).
  void Wake() noexcept;

  bool TakeSent(SentMessage& message);
  // The next posted message, or a due timer tick when none is posted.
  bool TakePosted(ThreadMessage& message, bool remove);
  // Sleeps until something is queued or a timer falls due, at most
  // `timeoutMs`, or until `alsoFd` (when given) is readable. Messages that
  // other processes sent meanwhile are taken in. The thread counts as waiting
  // for input meanwhile, not as hung. `sentOnly`: only messages sent to the
  // thread wake it (a thread waiting for a send's reply serves those alone;
  // posted messages and timers wait for its next look at the queue).
  void WaitForInput(unsigned timeoutMs, int alsoFd = -1, short alsoEvents = POLLIN,
                    bool sentOnly = false);
  // Sleeps until Wake is called or `alsoFd` (when given) is readable, at most
  // `timeoutMs`, taking no messages: a thread that waits without pumping.
  void WaitForWake(unsigned timeoutMs, int alsoFd = -1) noexcept;
  bool HasInput();
  // For an event loop that serves the thread's windows: the descriptor that
  // Wake (a post or send of this process) makes readable, and how long until
  // the next window timer falls due, at most `limitMs` (-1: no limit; -1
  // back when there is neither limit nor timer).
  int WakeFd() const noexcept { return FWakeFd; }
  int MillisecondsToNextTimer(int limitMs);
  // Takes in, without waiting, what other processes sent to this thread.
  void ReadPeers();
  // The same when the sockets were last read more than kReadPeersEveryUs
  // ago: a thread working through a backlog of posts need not ask its
  // sockets after each one (a system call that brings one more), nor a
  // thread just woken by what it read, while a send of another process still
  // waits no longer than that (or the procedure running) for its turn.
  static constexpr std::int64_t kReadPeersEveryUs = 50;
  void ReadPeersWhenDue();
  // Opens this thread to other processes (when it makes its first window);
  // the reason when it cannot listen (see ListenForThread).
  ErrorOr<void> Listen();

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

  // Takes pending connections; without `due`, at most every few milliseconds,
  // since every look costs a system call and connections are long-lived.
  void Accept(bool due = false);
  // Queues what arrived from another process, if it is for a window of this
  // thread; anything else is answered as not handled, or dropped. A block
  // that came with it is entered for the procedure to open, or let go of
  // when the message is not queued.
  void Receive(const WirePacket& request, const std::shared_ptr<PeerConnection>& connection);
  bool OwnsWindowLocked(WindowHandle window) const;
  // How many more posted messages the queue takes.
  std::size_t PostedRoom();

  int FWakeFd = -1;
  // Where ReadPeers reads packets into (only the owner reads its peers).
  struct ReadBuffers;
  std::unique_ptr<ReadBuffers> FReadBuffers;
  int FListener = -1;
  std::chrono::steady_clock::time_point FLastRead;      // when peers were last read
  std::uint64_t FLastAccept = 0;                        // when pending connections were last taken
  std::vector<std::shared_ptr<PeerConnection>> FPeers;  // only the owner touches these
  std::mutex FMutex;
  std::deque<ThreadMessage> FPosted;
  std::deque<SentMessage> FSent;
  std::vector<Timer> FTimers;
  std::vector<WindowHandle> FWindows;
};

}  // namespace nx::platform::posix
