#include "platform/posix/ThreadQueue.h"

#include "platform/posix/SystemFailure.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "platform/posix/PeerChannel.h"
#include "platform/posix/WindowRegistry.h"

namespace nx::platform::posix {
namespace {

constexpr std::size_t kPeerLimit = 256;
constexpr int kPeerBatch = 64;

}  // namespace

void DestroyWindowsOfEndingThread(const std::vector<WindowHandle>& windows) noexcept;

ThreadQueue::ThreadQueue() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (wakeFd_ < 0)
    throw SystemFailure(ErrnoError(u"making the thread's wake-up event (eventfd)", {}));
}

ThreadQueue::~ThreadQueue() {
  DestroyWindowsOfEndingThread(windows_);
  // Whoever still waits for a result from this thread learns it will not come.
  for (SentMessage& message : sent_) {
    if (message.reply) message.reply(false, 0);
  }
  ::close(wakeFd_);
  StopListeningForThread(CurrentSystemThreadId(), listener_);
}

std::shared_ptr<ThreadQueue> ThreadQueue::Current() {
  thread_local const auto queue = std::make_shared<ThreadQueue>();
  return queue;
}

void ThreadQueue::Wake() noexcept {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof(one));
}

bool ThreadQueue::Post(const ThreadMessage& message) {
  bool full = false;
  {
    std::lock_guard lock(mutex_);
    if (posted_.size() >= kPostedLimit) {
      full = true;
    } else {
      posted_.push_back(message);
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
    std::lock_guard lock(mutex_);
    sent_.push_back(std::move(message));
  }
  Wake();
}

bool ThreadQueue::TakeSent(SentMessage& message) {
  std::lock_guard lock(mutex_);
  if (sent_.empty()) return false;
  message = std::move(sent_.front());
  sent_.pop_front();
  return true;
}

bool ThreadQueue::TakePosted(ThreadMessage& message, bool remove) {
  std::lock_guard lock(mutex_);
  if (!posted_.empty()) {
    message = posted_.front();
    if (remove) posted_.pop_front();
    return true;
  }
  // Timer ticks are made when the queue is looked at, like WM_TIMER: one per
  // due timer, however many periods went by.
  const std::uint64_t now = MonotonicMilliseconds();
  for (Timer& timer : timers_) {
    if (timer.due > now) continue;
    message = {timer.window, kWmTimer, timer.id, 0};
    if (remove) timer.due = now + timer.interval;
    return true;
  }
  return false;
}

void ThreadQueue::WaitForInput(unsigned timeoutMs, int alsoFd, short alsoEvents) {
  ReadPeers();
  std::uint64_t wait = timeoutMs;
  {
    std::lock_guard lock(mutex_);
    if (!posted_.empty() || !sent_.empty()) wait = 0;
    const std::uint64_t now = MonotonicMilliseconds();
    for (const Timer& timer : timers_) {
      wait = std::min<std::uint64_t>(wait, timer.due > now ? timer.due - now : 0);
    }
  }
  std::vector<pollfd> fds;
  fds.push_back({wakeFd_, POLLIN, 0});
  if (alsoFd >= 0) fds.push_back({alsoFd, alsoEvents, 0});
  if (listener_ >= 0) fds.push_back({listener_, POLLIN, 0});
  for (const auto& peer : peers_) fds.push_back({peer->Fd(), POLLIN, 0});
  if (wait > 0) Heartbeat(true);
  if (::poll(fds.data(), fds.size(), static_cast<int>(wait)) > 0) {
    if (fds[0].revents != 0) {
      std::uint64_t count;
      [[maybe_unused]] const ssize_t drained = ::read(wakeFd_, &count, sizeof(count));
    }
    const std::size_t listenerAt = alsoFd >= 0 ? 2 : 1;
    if (listener_ >= 0 && fds[listenerAt].revents != 0) Accept(true);
  }
  Heartbeat();
  ReadPeers();
}

ErrorOr<void> ThreadQueue::Listen() {
  if (listener_ >= 0) return {};
  ErrorOr<int> listener = ListenForThread(CurrentSystemThreadId());
  if (listener.IsError()) return listener.ReleaseError();
  listener_ = listener.Value();
  return {};
}

void ThreadQueue::Accept(bool due) {
  if (listener_ < 0) return;
  const std::uint64_t now = MonotonicMilliseconds();
  if (!due && now - lastAccept_ < 20) return;
  lastAccept_ = now;
  for (;;) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    // Only processes of the same user may talk to these windows.
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        credentials.uid != ::geteuid()) {
      ::close(fd);
      continue;
    }
    // A bounded number of peers: a process that opens connections without end
    // gets no more of them.
    if (peers_.size() >= kPeerLimit) {
      ::close(fd);
      continue;
    }
    peers_.push_back(std::make_shared<PeerConnection>(fd));
  }
}

void ThreadQueue::ReadPeers() {
  Accept();
  // Each peer gives at most a batch per look, read outside the queue's lock,
  // so that a peer that never stops writing neither holds the lock nor keeps
  // the thread from its other work.
  for (auto it = peers_.begin(); it != peers_.end();) {
    const auto connection = *it;
    WireMessage request;
    int read = 0;
    for (int taken = 0; taken < kPeerBatch; ++taken) {
      // A full posted queue leaves the next post on the socket: its sender
      // waits for room (within its bound) instead of losing the message.
      // Sent messages behind it wait too, in order; ones before it pass.
      if (PostedFull() && (read = connection->Peek(request)) > 0 && request.kind == kWirePost) {
        read = 0;
        break;
      }
      if ((read = connection->Read(request)) <= 0) break;
      Receive(request, connection);
    }
    it = read < 0 ? peers_.erase(it) : std::next(it);
  }
}

bool ThreadQueue::PostedFull() {
  std::lock_guard lock(mutex_);
  return posted_.size() >= kPostedLimit;
}

bool ThreadQueue::OwnsWindowLocked(WindowHandle window) const {
  return std::find(windows_.begin(), windows_.end(), window) != windows_.end();
}

void ThreadQueue::Receive(const WireMessage& request,
                          const std::shared_ptr<PeerConnection>& connection) {
  const ThreadMessage message{request.window, request.message,
                              static_cast<std::uintptr_t>(request.wParam),
                              static_cast<std::intptr_t>(request.lParam)};
  bool refused = false;
  bool dropped = false;
  {
    std::lock_guard lock(mutex_);
    // Only this thread's windows are served here: a message for another
    // thread's window would run its procedure on the wrong thread.
    if (!OwnsWindowLocked(request.window)) {
      refused = true;
    } else if (request.kind == kWirePost) {
      // Only a post of this thread's own process can have filled the queue
      // since ReadPeers looked: then this one is dropped, and counted.
      if (posted_.size() < kPostedLimit) {
        posted_.push_back(message);
      } else {
        dropped = true;
      }
    } else if (request.kind == kWireNotify) {
      sent_.push_back({message, {}});
    } else if (request.kind == kWireSend) {
      sent_.push_back({message, [connection, id = request.id](bool handled, std::intptr_t result) {
                         WireMessage answer;
                         answer.kind = handled ? kWireReply : kWireFailed;
                         answer.id = id;
                         answer.result = result;
                         connection->Write(answer);
                       }});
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
  std::lock_guard lock(mutex_);
  if (!posted_.empty() || !sent_.empty()) return true;
  const std::uint64_t now = MonotonicMilliseconds();
  return std::any_of(timers_.begin(), timers_.end(),
                     [now](const Timer& timer) { return timer.due <= now; });
}

void ThreadQueue::SetTimer(WindowHandle window, std::uintptr_t id, unsigned intervalMs) {
  std::lock_guard lock(mutex_);
  const std::uint64_t due = MonotonicMilliseconds() + intervalMs;
  for (Timer& timer : timers_) {
    if (timer.window == window && timer.id == id) {
      timer.interval = intervalMs;
      timer.due = due;
      return;
    }
  }
  timers_.push_back({window, id, intervalMs, due});
}

bool ThreadQueue::KillTimer(WindowHandle window, std::uintptr_t id) {
  std::lock_guard lock(mutex_);
  const auto end = std::remove_if(timers_.begin(), timers_.end(), [&](const Timer& timer) {
    return timer.window == window && (timer.id == id);
  });
  const bool found = end != timers_.end();
  timers_.erase(end, timers_.end());
  return found;
}

void ThreadQueue::AddWindow(WindowHandle window) {
  std::lock_guard lock(mutex_);
  windows_.push_back(window);
}

void ThreadQueue::RemoveWindow(WindowHandle window) {
  std::lock_guard lock(mutex_);
  windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
  timers_.erase(std::remove_if(timers_.begin(), timers_.end(),
                               [&](const Timer& timer) { return timer.window == window; }),
                timers_.end());
}

void ThreadQueue::Heartbeat(bool waiting) noexcept {
  const std::uint64_t now = waiting ? kWaitingForInput : MonotonicMilliseconds();
  std::lock_guard lock(mutex_);
  for (const WindowHandle window : windows_) WindowRegistry::Instance().Heartbeat(window, now);
}

}  // namespace nx::platform::posix
