#include "platform/posix/ThreadQueue.h"

#include "platform/posix/SystemFailure.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <span>
#include <stdexcept>

#include "platform/Diagnostics.h"
#include "platform/posix/BlockArena.h"
#include "platform/posix/CarriedEvents.h"
#include "platform/posix/PeerChannel.h"
#include "platform/posix/PrivateDirectory.h"
#include "platform/posix/WindowRegistry.h"

namespace nx::platform::posix {
namespace {

constexpr std::size_t kPeerLimit = 256;
// A sender keeps one connection to each thread it sends to (a second for a
// moment while it replaces one whose peer it thought gone): a process with
// more is hoarding them, and gets no more, so that it cannot take the slots
// of everybody else.
constexpr std::size_t kPeerLimitPerProcess = 16;
constexpr int kPeerBatch = 64;

}  // namespace

InboundSend*& CurrentInboundSend() noexcept {
  thread_local InboundSend* current = nullptr;
  return current;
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
    if (message.reply) message.reply(false, 0, nullptr, 0);
  }
  ::close(FWakeFd);
  StopListeningForThread(CurrentSystemThreadId(), FListener);
}

std::shared_ptr<ThreadQueue> ThreadQueue::Current() {
  thread_local const auto queue = std::make_shared<ThreadQueue>();
  return queue;
}

void ThreadQueue::Wake() noexcept {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(FWakeFd, &one, sizeof(one));
}

bool ThreadQueue::Post(const ThreadMessage& message) {
  bool full = false;
  {
    std::lock_guard lock(FMutex);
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
    message = {timer.window, kWmTimer, timer.id, 0};
    if (remove) timer.due = NextTimerDue(timer.due, timer.interval, now);
    return true;
  }
  return false;
}

void ThreadQueue::WaitForInput(unsigned timeoutMs, int alsoFd, short alsoEvents, bool sentOnly) {
  ReadPeers();
  std::uint64_t wait = timeoutMs;
  bool queued = false;
  {
    std::lock_guard lock(FMutex);
    queued = !FSent.empty() || (!sentOnly && !FPosted.empty());
    const std::uint64_t now = MonotonicMilliseconds();
    for (const Timer& timer : FTimers) {
      if (sentOnly) break;
      queued = queued || timer.due <= now;
      wait = std::min<std::uint64_t>(wait, timer.due > now ? timer.due - now : 0);
    }
  }
  // Something to take already: the caller takes it, without a look at the
  // sockets that would only find them as ReadPeers just left them.
  if (queued) {
    Heartbeat();
    return;
  }
  std::vector<pollfd> fds;
  fds.push_back({FWakeFd, POLLIN, 0});
  if (alsoFd >= 0) fds.push_back({alsoFd, alsoEvents, 0});
  if (FListener >= 0) fds.push_back({FListener, POLLIN, 0});
  for (const auto& peer : FPeers) fds.push_back({peer->Fd(), POLLIN, 0});
  if (wait > 0) Heartbeat(true);
  if (::poll(fds.data(), fds.size(), static_cast<int>(wait)) > 0) {
    if (fds[0].revents != 0) {
      std::uint64_t count;
      [[maybe_unused]] const ssize_t drained = ::read(FWakeFd, &count, sizeof(count));
    }
    const std::size_t listenerAt = alsoFd >= 0 ? 2 : 1;
    if (FListener >= 0 && fds[listenerAt].revents != 0) Accept(true);
  }
  Heartbeat();
  ReadPeers();
}

int ThreadQueue::MillisecondsToNextTimer(int limitMs) {
  std::lock_guard lock(FMutex);
  const std::uint64_t now = MonotonicMilliseconds();
  int wait = limitMs;
  for (const Timer& timer : FTimers) {
    const std::uint64_t left = timer.due > now ? timer.due - now : 0;
    const int leftMs = static_cast<int>(std::min<std::uint64_t>(left, 1u << 30));
    wait = wait < 0 ? leftMs : std::min(wait, leftMs);
  }
  return wait;
}

void ThreadQueue::WaitForWake(unsigned timeoutMs, int alsoFd) noexcept {
  pollfd fds[2] = {{FWakeFd, POLLIN, 0}, {alsoFd, POLLIN, 0}};
  if (::poll(fds, alsoFd >= 0 ? 2 : 1, static_cast<int>(timeoutMs)) > 0 && fds[0].revents != 0) {
    std::uint64_t count;
    [[maybe_unused]] const ssize_t drained = ::read(FWakeFd, &count, sizeof(count));
  }
}

ErrorOr<void> ThreadQueue::Listen() {
  if (FListener >= 0) return {};
  ErrorOr<int> listener = ListenForThread(CurrentSystemThreadId());
  if (listener.IsError()) return listener.ReleaseError();
  FListener = listener.Value();
  return {};
}

void ThreadQueue::Accept(bool due) {
  if (FListener < 0) return;
  const std::uint64_t now = MonotonicMilliseconds();
  if (!due && now - FLastAccept < 20) return;
  FLastAccept = now;
  for (;;) {
    const int fd = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    // Only processes of the same user may talk to these windows.
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        credentials.uid != ::geteuid()) {
      ::close(fd);
      continue;
    }
    // A bounded number of peers, and of connections from each process: a
    // process that opens connections without end gets no more of them, and
    // leaves room for the others.
    const auto fromSameProcess = std::count_if(
        FPeers.begin(), FPeers.end(), [&](const std::shared_ptr<PeerConnection>& peer) {
          return peer->Peer() == static_cast<ProcessId>(credentials.pid);
        });
    if (FPeers.size() >= kPeerLimit ||
        static_cast<std::size_t>(fromSameProcess) >= kPeerLimitPerProcess) {
      ::close(fd);
      continue;
    }
    FPeers.push_back(std::make_shared<PeerConnection>(fd, static_cast<ProcessId>(credentials.pid)));
  }
}

struct ThreadQueue::ReadBuffers {
  std::array<WirePacket, PeerConnection::kMaxReadAtOnce> packets;
  std::array<UniqueFd, PeerConnection::kMaxReadAtOnce> passed;
};

void ThreadQueue::ReadPeersWhenDue() {
  if (std::chrono::steady_clock::now() - FLastRead < std::chrono::microseconds(kReadPeersEveryUs))
    return;
  ReadPeers();
}

void ThreadQueue::ReadPeers() {
  FLastRead = std::chrono::steady_clock::now();
  Accept();
  // Each peer gives at most a batch per look, read outside the queue's lock,
  // so that a peer that never stops writing neither holds the lock nor keeps
  // the thread from its other work. Packets are read several at a time: one
  // system call instead of one per packet, and none more to learn that the
  // socket is empty.
  // Kept from call to call: made afresh, they would be zeroed for every look.
  if (!FReadBuffers) FReadBuffers = std::make_unique<ReadBuffers>();
  std::array<WirePacket, PeerConnection::kMaxReadAtOnce>& packets = FReadBuffers->packets;
  std::array<UniqueFd, PeerConnection::kMaxReadAtOnce>& passed = FReadBuffers->passed;
  for (auto it = FPeers.begin(); it != FPeers.end();) {
    const auto connection = *it;
    bool gone = false;
    for (int taken = 0; taken < kPeerBatch && !gone;) {
      // A full posted queue leaves the next post on the socket: its sender
      // waits for room (within its bound) instead of losing the message.
      // Sent messages behind it wait too, in order; ones before it pass.
      // Never more are read at once than there is room for.
      const std::size_t room = PostedRoom();
      std::size_t wanted = std::min<std::size_t>(
          {packets.size(), room, static_cast<std::size_t>(kPeerBatch - taken)});
      if (room == 0) {
        WirePacket next;
        const int peeked = connection->Peek(next);
        if (peeked < 0) gone = true;
        if (peeked <= 0 || next.message.kind == kWirePost) break;
        wanted = 1;
      }
      const int read = connection->ReadSome(std::span(packets.data(), wanted),
                                            std::span(passed.data(), wanted), gone);
      for (int i = 0; i < read; ++i) {
        if (packets[i].message.kind == kWireArena) {
          if (passed[i]) {
            BlockArena::Instance().Adopt(connection->Peer(), std::move(passed[i]));
          } else {
            RecordError(u"taking a peer's block arena", u"no descriptor came with it");
          }
          continue;
        }
        Receive(packets[i], connection);
      }
      for (int i = 0; i < read; ++i) passed[i] = UniqueFd();
      taken += read;
      if (static_cast<std::size_t>(read) < wanted) break;
    }
    it = gone ? FPeers.erase(it) : std::next(it);
  }
}

std::size_t ThreadQueue::PostedRoom() {
  std::lock_guard lock(FMutex);
  return FPosted.size() >= kPostedLimit ? 0 : kPostedLimit - FPosted.size();
}

bool ThreadQueue::OwnsWindowLocked(WindowHandle window) const {
  return std::find(FWindows.begin(), FWindows.end(), window) != FWindows.end();
}

void ThreadQueue::Receive(const WirePacket& packet,
                          const std::shared_ptr<PeerConnection>& connection) {
  const WireMessage& request = packet.message;
  const ThreadMessage message{request.window, request.message,
                              static_cast<std::uintptr_t>(request.wParam),
                              static_cast<std::intptr_t>(request.lParam)};
  const bool carriesBlock = packet.block.generation != 0;
  bool carriedBlockSettled = false;  // let go of already
  bool refused = false;
  bool dropped = false;
  {
    std::lock_guard lock(FMutex);
    // Only this thread's windows are served here: a message for another
    // thread's window would run its procedure on the wrong thread.
    refused =
        !OwnsWindowLocked(request.window) ||
        (request.kind != kWirePost && request.kind != kWireNotify && request.kind != kWireSend);
    // Only a post of this thread's own process can have filled the queue
    // since ReadPeers looked: then this one is dropped, and counted.
    dropped = !refused && request.kind == kWirePost && FPosted.size() >= kPostedLimit;
  }
  // Entered outside the queue's lock (a refusal is recorded, which may write
  // to the log). A message whose block cannot be entered is refused: its
  // procedure would find no block. Enter lets go of a block it refuses.
  bool entered = false;
  if (!refused && !dropped && carriesBlock) {
    entered = BlockArena::Instance().Enter(connection->Peer(), packet.block);
    if (!entered) {
      refused = true;
      carriedBlockSettled = true;
    }
  }
  // A send's result event, likewise: its receiver opens it by name to
  // signal the result. Only a send carries one.
  if (!refused && !dropped && packet.event.nameLength != 0 &&
      (request.kind == kWirePost || !CarriedEvents::Instance().Enter(packet.event, connection))) {
    refused = true;
  }
  if (!refused && !dropped) {
    std::lock_guard lock(FMutex);
    if (request.kind == kWirePost) {
      // Room was there a moment ago; a post of this process may have taken
      // it since. The entered block is then forgotten again (below).
      if (FPosted.size() < kPostedLimit) {
        FPosted.push_back(message);
      } else {
        dropped = true;
      }
    } else if (request.kind == kWireNotify) {
      FSent.push_back({message, {}, 0, {}, nullptr});
    } else {
      FSent.push_back(
          {message,
           [connection, id = request.id](bool handled, std::intptr_t result,
                                         const WireBlock* carried, std::uint64_t signalledEvent) {
             WireMessage answer;
             answer.kind = handled ? kWireReply : kWireFailed;
             answer.id = id;
             answer.result = result;
             answer.wParam = signalledEvent;
             // A reply that does not go takes its block back:
             // its run is free again.
             if (connection->Write(answer, carried) != PeerConnection::Written::kYes &&
                 carried != nullptr) {
               BlockArena::Instance().TakeBack(*carried);
             }
           },
           connection->Peer(), packet.block, connection,
           packet.event.nameLength != 0 ? packet.event.token : 0});
    }
  }
  if ((refused || dropped) && carriesBlock && !carriedBlockSettled) {
    if (entered) {
      BlockArena::Instance().Forget(connection->Peer(), packet.block);
    } else {
      BlockArena::Instance().Release(connection->Peer(), packet.block);
    }
  }
  if (dropped) CountDroppedPost(u"the receiving thread's queue holds its limit of posted messages");
  if (refused && request.kind == kWireSend) {
    WireMessage answer;
    answer.kind = kWireFailed;
    answer.id = request.id;
    connection->Write(answer);
  }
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
  if (intervalMs == 0) return now;
  if (due > now) return due;
  return due + ((now - due) / intervalMs + 1) * intervalMs;
}

void ThreadQueue::SetTimer(WindowHandle window, std::uintptr_t id, unsigned intervalMs) {
  std::lock_guard lock(FMutex);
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
  FTimers.erase(std::remove_if(FTimers.begin(), FTimers.end(),
                               [&](const Timer& timer) { return timer.window == window; }),
                FTimers.end());
}

void ThreadQueue::Heartbeat(bool waiting) noexcept {
  const std::uint64_t now = waiting ? kWaitingForInput : MonotonicMilliseconds();
  std::lock_guard lock(FMutex);
  for (const WindowHandle window : FWindows) WindowRegistry::Instance().Heartbeat(window, now);
}

}  // namespace nx::platform::posix
