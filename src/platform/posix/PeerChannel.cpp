#include "platform/posix/PeerChannel.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/ThreadQueue.h"

namespace nx::platform::posix {

void PendingReply::Complete(bool handled, std::intptr_t result) noexcept {
  int expected = 0;
  result_ = result;
  if (!state_.compare_exchange_strong(expected, handled ? 1 : 2, std::memory_order_acq_rel)) {
    return;
  }
  if (const auto waiter = waiter_.lock()) waiter->Wake();
}

// One socket; closed when the last holder lets go, so that a late reply can
// never reach a descriptor number that was reused for another peer.
class PeerConnection {
 public:
  explicit PeerConnection(int fd) : fd_(fd) {}
  ~PeerConnection() { ::close(fd_); }
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  int Fd() const noexcept { return fd_; }
  bool Write(const WireMessage& message) noexcept {
    for (;;) {
      const ssize_t sent = ::send(fd_, &message, sizeof(message), MSG_NOSIGNAL);
      if (sent == static_cast<ssize_t>(sizeof(message))) return true;
      if (sent < 0 && errno == EINTR) continue;
      return false;
    }
  }

 private:
  int fd_;
};

namespace {

sockaddr_un AddressOf(ProcessId process, socklen_t& length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name =
      "nxNMHost-" + std::to_string(::getuid()) + "-" + std::to_string(process);
  // Abstract namespace: a leading zero byte, no file.
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return address;
}

// Only processes of the same user may talk to our windows.
bool SameUser(int fd) {
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
         credentials.uid == ::getuid();
}

}  // namespace

struct PeerChannel::State {
  std::mutex mutex;
  RequestHandler handler;
  int listener = -1;
  int wakeFd = -1;
  bool ioRunning = false;
  std::map<int, std::shared_ptr<PeerConnection>> connections;  // by descriptor
  std::map<ProcessId, std::shared_ptr<PeerConnection>> outgoing;
  struct Waiting {
    std::shared_ptr<PeerConnection> connection;
    std::shared_ptr<PendingReply> reply;
  };
  std::map<std::uint64_t, Waiting> waiting;
  std::atomic<std::uint64_t> nextId{1};

  void WakeIo() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof(one));
  }

  // Called with the mutex held.
  void StartIo(const std::shared_ptr<State>& self) {
    if (ioRunning) return;
    ioRunning = true;
    std::thread([self] { self->Run(); }).detach();
  }

  void Run() noexcept {
    std::vector<pollfd> fds;
    for (;;) {
      fds.clear();
      {
        std::lock_guard lock(mutex);
        fds.push_back({wakeFd, POLLIN, 0});
        if (listener >= 0) fds.push_back({listener, POLLIN, 0});
        for (const auto& entry : connections) fds.push_back({entry.first, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      for (const pollfd& entry : fds) {
        if (entry.revents == 0) continue;
        if (entry.fd == wakeFd) {
          std::uint64_t count;
          [[maybe_unused]] const ssize_t drained = ::read(wakeFd, &count, sizeof(count));
        } else if (entry.fd == listener) {
          Accept();
        } else {
          Receive(entry.fd);
        }
      }
    }
  }

  void Accept() {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    if (!SameUser(fd)) {
      ::close(fd);
      return;
    }
    std::lock_guard lock(mutex);
    connections[fd] = std::make_shared<PeerConnection>(fd);
  }

  void Receive(int fd) {
    std::shared_ptr<PeerConnection> connection;
    {
      std::lock_guard lock(mutex);
      const auto found = connections.find(fd);
      if (found == connections.end()) return;
      connection = found->second;
    }
    WireMessage message;
    const ssize_t received = ::recv(fd, &message, sizeof(message), 0);
    if (received < 0 && errno == EINTR) return;
    if (received != static_cast<ssize_t>(sizeof(message))) {
      Drop(connection);
      return;
    }
    if (message.kind == kWireReply || message.kind == kWireFailed) {
      std::shared_ptr<PendingReply> reply;
      {
        std::lock_guard lock(mutex);
        const auto found = waiting.find(message.id);
        if (found == waiting.end()) return;  // its sender gave up
        reply = found->second.reply;
        waiting.erase(found);
      }
      reply->Complete(message.kind == kWireReply, static_cast<std::intptr_t>(message.result));
      return;
    }
    RequestHandler deliver;
    {
      std::lock_guard lock(mutex);
      deliver = handler;
    }
    if (!deliver) return;
    std::function<void(bool, std::intptr_t)> reply;
    if (message.kind == kWireSend) {
      reply = [connection, id = message.id](bool handled, std::intptr_t result) {
        WireMessage answer;
        answer.kind = handled ? kWireReply : kWireFailed;
        answer.id = id;
        answer.result = result;
        connection->Write(answer);
      };
    }
    deliver(message, std::move(reply));
  }

  // A peer went away: every send that waits on it fails now.
  void Drop(const std::shared_ptr<PeerConnection>& connection) {
    std::vector<std::shared_ptr<PendingReply>> failed;
    {
      std::lock_guard lock(mutex);
      connections.erase(connection->Fd());
      for (auto it = outgoing.begin(); it != outgoing.end();) {
        it = it->second == connection ? outgoing.erase(it) : std::next(it);
      }
      for (auto it = waiting.begin(); it != waiting.end();) {
        if (it->second.connection == connection) {
          failed.push_back(it->second.reply);
          it = waiting.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (const auto& reply : failed) reply->Complete(false, 0);
  }

  std::shared_ptr<PeerConnection> ConnectionTo(ProcessId process,
                                               const std::shared_ptr<State>& self) {
    std::lock_guard lock(mutex);
    const auto found = outgoing.find(process);
    if (found != outgoing.end()) return found->second;
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    socklen_t length;
    const sockaddr_un address = AddressOf(process, length);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
      ::close(fd);
      return nullptr;
    }
    auto connection = std::make_shared<PeerConnection>(fd);
    connections[fd] = connection;
    outgoing[process] = connection;
    StartIo(self);
    WakeIo();
    return connection;
  }
};

PeerChannel& PeerChannel::Instance() {
  static PeerChannel channel;
  return channel;
}

PeerChannel::PeerChannel() : state_(std::make_shared<State>()) {
  state_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void PeerChannel::Serve(RequestHandler handler) {
  std::lock_guard lock(state_->mutex);
  state_->handler = std::move(handler);
  if (state_->listener >= 0) return;
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  socklen_t length;
  const sockaddr_un address = AddressOf(static_cast<ProcessId>(::getpid()), length);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      ::listen(fd, 64) != 0) {
    ::close(fd);
    return;
  }
  state_->listener = fd;
  state_->StartIo(state_);
  state_->WakeIo();
}

bool PeerChannel::Deliver(ProcessId process, const WireMessage& message) {
  const auto connection = state_->ConnectionTo(process, state_);
  return connection && connection->Write(message);
}

std::uint64_t PeerChannel::StartSend(ProcessId process, WireMessage message,
                                     std::shared_ptr<PendingReply> pending) {
  const auto connection = state_->ConnectionTo(process, state_);
  if (!connection) return 0;
  message.kind = kWireSend;
  message.id = state_->nextId++;
  {
    std::lock_guard lock(state_->mutex);
    state_->waiting[message.id] = {connection, pending};
  }
  if (connection->Write(message)) return message.id;
  Abandon(message.id);
  return 0;
}

void PeerChannel::Abandon(std::uint64_t id) noexcept {
  try {
    std::lock_guard lock(state_->mutex);
    state_->waiting.erase(id);
  } catch (...) {
  }
}

}  // namespace nx::platform::posix
