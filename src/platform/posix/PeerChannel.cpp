#include "platform/posix/PeerChannel.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/ThreadQueue.h"

namespace nx::platform::posix {
namespace {

sockaddr_un AddressOf(ThreadId thread, socklen_t& length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name =
      "nxNMHost-" + std::to_string(::getuid()) + "-t" + std::to_string(thread);
  // Abstract namespace: a leading zero byte, no file.
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return address;
}

}  // namespace

PeerConnection::~PeerConnection() { ::close(fd_); }

bool PeerConnection::Write(const WireMessage& message) noexcept {
  for (;;) {
    const ssize_t sent = ::send(fd_, &message, sizeof(message), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent == static_cast<ssize_t>(sizeof(message))) return true;
    if (sent < 0 && errno == EINTR) continue;
    return false;
  }
}

int PeerConnection::Read(WireMessage& message) noexcept {
  for (;;) {
    const ssize_t received = ::recv(fd_, &message, sizeof(message), MSG_DONTWAIT);
    if (received == static_cast<ssize_t>(sizeof(message))) return 1;
    if (received < 0 && errno == EINTR) continue;
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    return -1;
  }
}

int ListenForThread(ThreadId thread) noexcept {
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  socklen_t length;
  const sockaddr_un address = AddressOf(thread, length);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      ::listen(fd, 64) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void PendingReply::Complete(bool handled, std::intptr_t result) noexcept {
  int expected = 0;
  result_ = result;
  if (!state_.compare_exchange_strong(expected, handled ? 1 : 2, std::memory_order_acq_rel)) {
    return;
  }
  // The waiter reading its own result is awake already.
  if (const auto waiter = waiter_.lock(); waiter && waiter != ThreadQueue::Current()) waiter->Wake();
}

PeerChannel& PeerChannel::Instance() {
  static PeerChannel channel;
  return channel;
}

std::shared_ptr<PeerConnection> PeerChannel::ConnectionTo(ThreadId thread, bool fresh) {
  std::lock_guard lock(mutex_);
  const auto found = connections_.find(thread);
  if (found != connections_.end()) {
    if (!fresh) return found->second;
    connections_.erase(found);
  }
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  socklen_t length;
  const sockaddr_un address = AddressOf(thread, length);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    ::close(fd);
    return nullptr;
  }
  auto connection = std::make_shared<PeerConnection>(fd);
  connections_[thread] = connection;
  return connection;
}

bool PeerChannel::Deliver(ThreadId thread, const WireMessage& message) {
  // A connection to a thread that has ended fails its first write: try once
  // more on a fresh one, in case the thread id now names a live thread.
  for (const bool fresh : {false, true}) {
    const auto connection = ConnectionTo(thread, fresh);
    if (!connection) return false;
    if (connection->Write(message)) return true;
  }
  return false;
}

PeerChannel::Started PeerChannel::StartSend(ThreadId thread, WireMessage message,
                                            std::shared_ptr<PendingReply> pending) {
  message.kind = kWireSend;
  message.id = nextId_++;
  for (const bool fresh : {false, true}) {
    const auto connection = ConnectionTo(thread, fresh);
    if (!connection) return {};
    {
      std::lock_guard lock(mutex_);
      waiting_[message.id] = {connection, pending};
    }
    if (connection->Write(message)) return {message.id, connection};
    Abandon(message.id);
  }
  return {};
}

void PeerChannel::ReadResults(const std::shared_ptr<PeerConnection>& connection) {
  WireMessage message;
  for (;;) {
    const int read = connection->Read(message);
    if (read == 0) return;
    if (read < 0) {
      Drop(connection);
      return;
    }
    if (message.kind != kWireReply && message.kind != kWireFailed) continue;
    std::shared_ptr<PendingReply> reply;
    {
      std::lock_guard lock(mutex_);
      const auto found = waiting_.find(message.id);
      if (found == waiting_.end()) continue;  // its sender gave up
      reply = found->second.reply;
      waiting_.erase(found);
    }
    reply->Complete(message.kind == kWireReply, static_cast<std::intptr_t>(message.result));
  }
}

void PeerChannel::Drop(const std::shared_ptr<PeerConnection>& connection) {
  std::vector<std::shared_ptr<PendingReply>> failed;
  {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      it = it->second == connection ? connections_.erase(it) : std::next(it);
    }
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if (it->second.connection == connection) {
        failed.push_back(it->second.reply);
        it = waiting_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& reply : failed) reply->Complete(false, 0);
}

void PeerChannel::Abandon(std::uint64_t id) noexcept {
  try {
    std::lock_guard lock(mutex_);
    waiting_.erase(id);
  } catch (...) {
  }
}

}  // namespace nx::platform::posix
