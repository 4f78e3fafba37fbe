#include "platform/posix/PeerChannel.h"

#include "platform/Diagnostics.h"

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/Utf8.h"
#include "platform/posix/PrivateDirectory.h"
#include "platform/posix/SystemFailure.h"
#include "platform/posix/ThreadQueue.h"

namespace nx::platform::posix {
namespace {

std::string SocketName(ThreadId thread) {
  std::string name("t");
  name += std::to_string(thread);
  name += ".sock";
  return name;
}

// False when the path does not fit a socket address.
bool AddressOf(ThreadId thread, sockaddr_un& address, socklen_t& length) {
  address = {};
  address.sun_family = AF_UNIX;
  const PrivateDirectory& directory = PrivateDirectory::Instance();
  std::string path = directory.PathOf(SocketName(thread));
  if (path.size() >= sizeof(address.sun_path)) {
    // A socket address holds only 107 bytes; a deeper private directory is
    // reached through its open descriptor, whose path is short.
    path = "/proc/self/fd/";
    path += std::to_string(directory.Fd());
    path += '/';
    path += SocketName(thread);
  }
  if (path.size() >= sizeof(address.sun_path)) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

// Connects without blocking: a listener whose backlog is full is not taking
// messages, and nobody waits for it.
UniqueFd ConnectTo(ThreadId thread) {
  sockaddr_un address;
  socklen_t length;
  if (!AddressOf(thread, address, length)) return {};
  UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return {};
  int result;
  while ((result = ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), length)) != 0 &&
         errno == EINTR) {
  }
  if (result != 0) return {};
  return fd;
}

// The listener on the other end is the user's own and the expected process.
bool PeerIs(int fd, ProcessId process) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
         credentials.uid == ::geteuid() && static_cast<ProcessId>(credentials.pid) == process;
}

}  // namespace

PeerConnection::~PeerConnection() { ::close(FFd); }

namespace {

// Sends `length` bytes as one packet, with `descriptor` (SCM_RIGHTS) when it
// is not -1; the bytes sent, or -1 (errno).
ssize_t SendPacket(int socket, const void* bytes, std::size_t length, int descriptor) noexcept {
  iovec data{const_cast<void*>(bytes), length};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr header{};
  header.msg_iov = &data;
  header.msg_iovlen = 1;
  if (descriptor >= 0) {
    header.msg_control = control;
    header.msg_controllen = sizeof(control);
    cmsghdr* rights = CMSG_FIRSTHDR(&header);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(rights), &descriptor, sizeof(int));
  }
  for (;;) {
    const ssize_t sent = ::sendmsg(socket, &header, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno == EINTR) continue;
    return sent;
  }
}

}  // namespace

PeerConnection::Written PeerConnection::Write(const WireMessage& message, const WireBlock* block,
                                              const WireEvent* event) noexcept {
  WirePacket packet;
  packet.message = message;
  std::size_t length = sizeof(WireMessage);
  if (block != nullptr && block->generation != 0) {
    packet.block = *block;
    length = kWireWithBlock;
  }
  if (event != nullptr && event->nameLength != 0) {
    packet.event = *event;
    length = sizeof(WirePacket);
  }
  const ssize_t sent = SendPacket(FFd, &packet, length, -1);
  if (sent == static_cast<ssize_t>(length)) {
    FStalled.store(false, std::memory_order_relaxed);
    return Written::kYes;
  }
  if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS))
    return Written::kFull;
  return Written::kGone;
}

bool PeerConnection::WriteArena(int arena) noexcept {
  WireMessage message;
  message.kind = kWireArena;
  return SendPacket(FFd, &message, sizeof(message), arena) == static_cast<ssize_t>(sizeof(message));
}

bool PeerConnection::HandArenaOver() noexcept {
  if (FArenaHandedOver.load(std::memory_order_acquire)) return true;
  int arena = -1;
  try {
    arena = BlockArena::Instance().OwnFd();
  } catch (...) {
    RecordCurrentError(u"handing the block arena over");
  }
  if (arena < 0 || !WriteArena(arena)) return false;
  FArenaHandedOver.store(true, std::memory_order_release);
  return true;
}

namespace {

// At most this many descriptors are taken from one packet; a peer that sends
// more has the rest cut off by the system (MSG_CTRUNC), and those that came
// are closed.
constexpr std::size_t kMaxPassed = 4;

// Settles a packet the system gave `received` bytes of (its own length),
// with the control data `header` came back with: 1 for a message, -1 for
// a packet of another size (or none: the peer has closed its end).
// Descriptors that came with the packet (also when only peeked at) are kept
// only as an arena, one per packet, and only when the caller takes one; any
// other is closed.
int Settle(WirePacket& packet, std::size_t received, msghdr& header, bool peeked,
           UniqueFd* passed) noexcept {
  const bool arena = received == sizeof(WireMessage) && packet.message.kind == kWireArena;
  bool keepOne = passed != nullptr && !peeked && arena;
  for (cmsghdr* item = CMSG_FIRSTHDR(&header); item != nullptr; item = CMSG_NXTHDR(&header, item)) {
    if (item->cmsg_level != SOL_SOCKET || item->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (item->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int descriptor;
      std::memcpy(&descriptor, CMSG_DATA(item) + i * sizeof(int), sizeof(int));
      if (keepOne) {
        *passed = UniqueFd(descriptor);
        keepOne = false;
      } else {
        ::close(descriptor);
      }
    }
  }
  if (received == sizeof(WireMessage)) {
    packet.block = {};
    packet.event = {};
    return 1;
  }
  if (received == kWireWithBlock) {
    packet.event = {};
    return 1;
  }
  if (received == sizeof(WirePacket)) return 1;
  return -1;
}

int Receive(int fd, WirePacket& packet, int flags, UniqueFd* passed) noexcept {
  for (;;) {
    iovec bytes{&packet, sizeof(packet)};
    alignas(cmsghdr) char control[CMSG_SPACE(kMaxPassed * sizeof(int))];
    msghdr header{};
    header.msg_iov = &bytes;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof(control);
    // MSG_TRUNC gives the packet's own length: the socket cuts a longer
    // packet to the buffer without a word, and its first bytes are no message.
    const ssize_t received =
        ::recvmsg(fd, &header, MSG_DONTWAIT | MSG_TRUNC | MSG_CMSG_CLOEXEC | flags);
    if (received < 0 && errno == EINTR) continue;
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    if (received < 0) return -1;
    return Settle(packet, static_cast<std::size_t>(received), header, (flags & MSG_PEEK) != 0,
                  passed);
  }
}

std::atomic<std::uint64_t> droppedPosts{0};

// A post waiting for room takes in its own thread's messages this often.
constexpr unsigned kRoomSliceMs = 5;

}  // namespace

int PeerConnection::Read(WirePacket& packet, UniqueFd* passed) noexcept {
  return Receive(FFd, packet, 0, passed);
}

int PeerConnection::ReadSome(std::span<WirePacket> packets, std::span<UniqueFd> passed,
                             bool& gone) noexcept {
  gone = false;
  const std::size_t count = std::min({packets.size(), passed.size(), kMaxReadAtOnce});
  if (count == 0) return 0;
  iovec bytes[kMaxReadAtOnce];
  struct Control {
    alignas(cmsghdr) char bytes[CMSG_SPACE(kMaxPassed * sizeof(int))];
  };
  Control controls[kMaxReadAtOnce];
  mmsghdr headers[kMaxReadAtOnce];
  for (std::size_t i = 0; i < count; ++i) {
    bytes[i] = {&packets[i], sizeof(WirePacket)};
    headers[i] = {};
    headers[i].msg_hdr.msg_iov = &bytes[i];
    headers[i].msg_hdr.msg_iovlen = 1;
    headers[i].msg_hdr.msg_control = controls[i].bytes;
    headers[i].msg_hdr.msg_controllen = sizeof(controls[i].bytes);
  }
  int received;
  do {
    // Without waiting: the system returns what is there, so fewer packets
    // than asked for mean the socket is empty for now, with no further call
    // to learn it.
    received = ::recvmmsg(FFd, headers, static_cast<unsigned>(count),
                          MSG_DONTWAIT | MSG_TRUNC | MSG_CMSG_CLOEXEC, nullptr);
  } while (received < 0 && errno == EINTR);
  if (received < 0) {
    gone = errno != EAGAIN && errno != EWOULDBLOCK;
    return 0;
  }
  // Packets after one that is no message are not looked at: the peer is
  // dropped, and their descriptors closed.
  int settled = 0;
  for (int i = 0; i < received; ++i) {
    const bool message =
        !gone && Settle(packets[i], headers[i].msg_len, headers[i].msg_hdr, false, &passed[i]) == 1;
    if (message) {
      ++settled;
    } else if (!gone) {
      gone = true;
    } else {
      UniqueFd ignored;
      Settle(packets[i], headers[i].msg_len, headers[i].msg_hdr, true, &ignored);
    }
  }
  return settled;
}

int PeerConnection::Read(WireMessage& message) noexcept {
  WirePacket packet;
  const int read = Receive(FFd, packet, 0, nullptr);
  message = packet.message;
  return read;
}

int PeerConnection::Peek(WirePacket& packet) noexcept {
  return Receive(FFd, packet, MSG_PEEK, nullptr);
}

bool PeerConnection::WaitForRoom(unsigned timeoutMs) noexcept {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd room{FFd, POLLOUT, 0};
    const int ready = ::poll(&room, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // the write tells what is wrong
    if (ready == 0 && left.count() <= 0) return false;
  }
}

std::uint64_t DroppedPostCount() noexcept { return droppedPosts.load(std::memory_order_relaxed); }

void CountDroppedPost(std::u16string_view why) noexcept {
  const std::uint64_t count = droppedPosts.fetch_add(1, std::memory_order_relaxed) + 1;
  try {
    std::u16string what(why);
    what += u" (";
    what += AsciiToWide(std::to_string(count)).View();
    what += u" posts dropped in this process)";
    RecordError(u"posting a window message", what);
  } catch (...) {
    RecordError(u"posting a window message", why);
  }
}

namespace {

// Socket files of threads that ended without cleaning up (a crash, a kill):
// nobody answers on them any more. Swept once per process.
void SweepStaleSockets(const PrivateDirectory& directory) {
  DIR* listing = ::opendir(directory.Path().c_str());
  if (listing == nullptr) return;
  std::vector<ThreadId> stale;
  while (const dirent* entry = ::readdir(listing)) {
    unsigned long thread = 0;
    char tail[8] = {};
    if (std::sscanf(entry->d_name, "t%lu%7s", &thread, tail) != 2 ||
        std::strcmp(tail, ".sock") != 0)
      continue;
    const UniqueFd probe = ConnectTo(static_cast<ThreadId>(thread));
    if (!probe && errno == ECONNREFUSED) stale.push_back(static_cast<ThreadId>(thread));
  }
  ::closedir(listing);
  for (const ThreadId thread : stale) directory.Remove(SocketName(thread));
}

}  // namespace

ErrorOr<int> ListenForThread(ThreadId thread) {
  // The directory is opened (or its failure raised) before the sweep: an
  // exception leaving std::call_once leaves the flag taken with some thread
  // libraries (ThreadSanitizer's among them), and the next listener waited
  // for it for ever.
  const PrivateDirectory& directory = PrivateDirectory::Instance();
  static std::once_flag swept;
  std::call_once(swept, [&directory] { SweepStaleSockets(directory); });
  const std::string path = directory.PathOf(SocketName(thread));
  sockaddr_un address;
  socklen_t length;
  if (!AddressOf(thread, address, length)) return ErrnoError(u"making a socket address of", path);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return ErrnoError(u"making a socket for", path);
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), length) == 0) {
      if (::listen(fd.Get(), 64) != 0) {
        const SystemError error = ErrnoError(u"listening on", path);
        ::unlink(address.sun_path);
        return error;
      }
      return fd.Release();
    }
    if (errno != EADDRINUSE) return ErrnoError(u"binding a socket to", path);
    // Left by a thread of the same id that ended without cleaning up, or
    // still in use: only a socket nobody answers on is replaced.
    const UniqueFd probe = ConnectTo(thread);
    if (probe || errno != ECONNREFUSED) break;
    ::unlink(address.sun_path);
  }
  return CodeError(EADDRINUSE, u"binding a socket to", path);
}

void StopListeningForThread(ThreadId thread, int listener) noexcept {
  if (listener < 0) return;
  try {
    sockaddr_un address;
    socklen_t length;
    sockaddr_un bound{};
    socklen_t boundLength = sizeof(bound);
    // Only the socket file this listener is bound to goes.
    if (AddressOf(thread, address, length) &&
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &boundLength) == 0 &&
        std::strcmp(bound.sun_path, address.sun_path) == 0) {
      ::unlink(address.sun_path);
    }
  } catch (...) {
    RecordCurrentError(u"closing a thread's listener");
  }
  ::close(listener);
}

PendingReply::State PendingReply::Settle() const noexcept {
  int state;
  while ((state = FState.load(std::memory_order_acquire)) == kClaimed) ::sched_yield();
  return static_cast<State>(state);
}

void PendingReply::Complete(bool handled, std::intptr_t result) noexcept {
  int expected = kWaiting;
  if (!FState.compare_exchange_strong(expected, kClaimed, std::memory_order_acq_rel)) return;
  FResult = result;
  FState.store(handled ? kHandled : kFailed, std::memory_order_release);
  // The waiter reading its own result is awake already.
  if (const auto waiter = FWaiter.lock(); waiter && waiter != ThreadQueue::Current())
    waiter->Wake();
}

PeerChannel& PeerChannel::Instance() {
  static PeerChannel channel;
  return channel;
}

std::shared_ptr<PeerConnection> PeerChannel::ConnectionTo(ProcessId process, ThreadId thread,
                                                          bool fresh) {
  const PeerKey key{process, thread};
  {
    std::lock_guard lock(FMutex);
    const auto found = FConnections.find(key);
    if (found != FConnections.end()) {
      if (!fresh) {
        found->second.lastUse = ++FUses;
        return found->second.connection;
      }
      FConnections.erase(found);
    }
  }
  // Connected outside the lock: nothing here waits, but other senders, posts
  // and reply readers need not even wait for the system calls.
  UniqueFd fd = ConnectTo(thread);
  if (!fd || !PeerIs(fd.Get(), process)) return nullptr;
  auto connection = std::make_shared<PeerConnection>(fd.Release(), process);
  // The peer gets this process's arena before any message that names a block
  // in it (a message with a block goes only once it has: see Deliver). A new
  // socket has room for it.
  connection->HandArenaOver();
  std::shared_ptr<PeerConnection> chosen;
  {
    std::lock_guard lock(FMutex);
    const auto [entry, added] = FConnections.emplace(key, Connected{connection, ++FUses});
    chosen = entry->second.connection;
  }
  // A process that sends to many threads over its life (every password
  // manager thread that ever owned a window) must not keep a socket for each.
  Prune();
  return chosen;
}

std::size_t PeerChannel::ConnectionCount() {
  std::lock_guard lock(FMutex);
  return FConnections.size();
}

void PeerChannel::Prune() {
  std::vector<std::shared_ptr<PeerConnection>> open;
  {
    std::lock_guard lock(FMutex);
    open.reserve(FConnections.size());
    for (const auto& entry : FConnections) open.push_back(entry.second.connection);
  }
  std::vector<pollfd> states;
  states.reserve(open.size());
  for (const auto& connection : open) states.push_back({connection->Fd(), 0, 0});
  if (::poll(states.data(), states.size(), 0) > 0) {
    for (std::size_t i = 0; i < open.size(); ++i) {
      // Results that came before the peer went still complete their sends;
      // reading to the end drops the connection.
      if ((states[i].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) ReadResults(open[i]);
    }
  }
  std::vector<std::shared_ptr<PeerConnection>> idle;
  {
    std::lock_guard lock(FMutex);
    if (FConnections.size() <= kMaxIdleConnections) return;
    std::vector<std::pair<std::uint64_t, PeerKey>> byAge;
    for (const auto& item : FConnections) {
      // Not a structured binding: clang 14 cannot capture one in the lambda.
      const Connected& entry = item.second;
      const bool awaited = std::any_of(FWaiting.begin(), FWaiting.end(), [&](const auto& waiting) {
        return waiting.second.connection == entry.connection;
      });
      if (!awaited) byAge.emplace_back(entry.lastUse, item.first);
    }
    std::sort(byAge.begin(), byAge.end());
    const std::size_t excess = FConnections.size() - kMaxIdleConnections;
    for (std::size_t i = 0; i < byAge.size() && i < excess; ++i) {
      const auto found = FConnections.find(byAge[i].second);
      idle.push_back(found->second.connection);
      FConnections.erase(found);
    }
  }
  // Closed here, outside the lock, as the last holder lets go.
}

bool PeerChannel::Deliver(ProcessId process, ThreadId thread, const WireMessage& message,
                          const WireBlock* block, const WireEvent* event) {
  // A connection to a thread that has ended fails its first write: try once
  // more on a fresh one, in case the thread id now names a live thread. A full
  // socket is a receiver busy for a moment: the post waits for room, within
  // its bound, unless this receiver already let a post wait that long.
  for (const bool fresh : {false, true}) {
    const auto connection = ConnectionTo(process, thread, fresh);
    if (!connection) {
      CountDroppedPost(u"the receiving thread cannot be reached");
      return false;
    }
    // A block is named only to a peer that has this process's arena; one
    // whose hand-over did not go cannot be told of it, and the post fails.
    if (block != nullptr && !connection->HandArenaOver()) {
      CountDroppedPost(u"the receiving thread could not be given the block arena");
      return false;
    }
    // The event's signal comes back on this connection, and is taken only
    // from there.
    if (event != nullptr) CarriedEvents::Instance().Bind(event->token, connection);
    PeerConnection::Written written = connection->Write(message, block, event);
    if (written == PeerConnection::Written::kFull && !connection->Stalled()) {
      const auto until =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(kPostRoomWaitMs);
      const auto queue = ThreadQueue::Current();
      while (written == PeerConnection::Written::kFull &&
             std::chrono::steady_clock::now() < until) {
        // The receiver may itself be posting to this thread meanwhile (closing
        // the clones of earlier posts): this thread's own socket is taken in
        // between short waits, so two processes posting to each other never
        // wait on each other's full sockets.
        connection->WaitForRoom(kRoomSliceMs);
        queue->ReadPeers();
        written = connection->Write(message, block, event);
      }
    }
    switch (written) {
      case PeerConnection::Written::kYes:
        return true;
      case PeerConnection::Written::kFull:
        connection->SetStalled();
        CountDroppedPost(u"the receiver has taken no message for a second: its socket is full");
        return false;
      case PeerConnection::Written::kGone:
        Drop(connection);
        break;
    }
  }
  CountDroppedPost(u"the receiving thread has ended");
  return false;
}

PeerChannel::Started PeerChannel::StartSend(ProcessId process, ThreadId thread, WireMessage message,
                                            std::shared_ptr<PendingReply> pending,
                                            const WireBlock* block, const WireEvent* event) {
  message.kind = kWireSend;
  message.id = FNextId++;
  for (const bool fresh : {false, true}) {
    const auto connection = ConnectionTo(process, thread, fresh);
    if (!connection) return {};
    if (block != nullptr && !connection->HandArenaOver()) return {};
    {
      std::lock_guard lock(FMutex);
      FWaiting[message.id] = {connection, pending};
    }
    if (event != nullptr) CarriedEvents::Instance().Bind(event->token, connection);
    switch (connection->Write(message, block, event)) {
      case PeerConnection::Written::kYes:
        return {message.id, connection, false, {}};
      case PeerConnection::Written::kFull:
        return {message.id,
                connection,
                true,
                {message, block != nullptr ? *block : WireBlock{},
                 event != nullptr ? *event : WireEvent{}}};
      case PeerConnection::Written::kGone:
        Abandon(message.id);
        Drop(connection);
        break;
    }
  }
  return {};
}

bool PeerChannel::RetryUnsent(Started& started) {
  if (!started.unsent) return true;
  switch (started.connection->Write(started.request.message, &started.request.block,
                                    &started.request.event)) {
    case PeerConnection::Written::kYes:
      started.unsent = false;
      return true;
    case PeerConnection::Written::kFull:
      return true;
    case PeerConnection::Written::kGone:
      break;
  }
  Drop(started.connection);
  return false;
}

void PeerChannel::ReadResults(const std::shared_ptr<PeerConnection>& connection) {
  // Several threads of this process may wait on one connection: one reads at
  // a time, so that the receiver's arena is taken before a reply that comes
  // after it is. Nothing here waits for the peer.
  const std::lock_guard reading(connection->ReadMutex());
  WirePacket packet;
  const WireMessage& message = packet.message;
  for (;;) {
    UniqueFd arena;
    const int read = connection->Read(packet, &arena);
    if (read == 0) return;
    if (read < 0) {
      Drop(connection);
      return;
    }
    if (message.kind == kWireArena) {
      // The receiver's arena, before the first result block in it.
      if (arena) BlockArena::Instance().Adopt(connection->Peer(), std::move(arena));
      continue;
    }
    if (message.kind == kWireSignal) {
      CarriedEvents::Instance().SignalFromPeer(message.id, connection.get());
      continue;
    }
    const bool carriesBlock = packet.block.generation != 0;
    if (message.kind != kWireReply && message.kind != kWireFailed) {
      if (carriesBlock) BlockArena::Instance().Release(connection->Peer(), packet.block);
      continue;
    }
    std::shared_ptr<PendingReply> reply;
    {
      std::lock_guard lock(FMutex);
      const auto found = FWaiting.find(message.id);
      // Its sender gave up; or the reply came on another connection than its
      // request went out on, which only a peer that forges replies does.
      if (found != FWaiting.end() && found->second.connection == connection) {
        reply = found->second.reply;
        FWaiting.erase(found);
      }
    }
    // The result block that came with the reply is entered before the sender
    // learns of the reply, so that its open by name finds it (Enter lets go
    // of one it refuses); that of a reply nobody waits for is let go of.
    if (carriesBlock) {
      if (reply) {
        BlockArena::Instance().Enter(connection->Peer(), packet.block);
      } else {
        BlockArena::Instance().Release(connection->Peer(), packet.block);
      }
    }
    // The procedure signalled the send's event: before the sender learns of
    // the reply, which may make it look at the event.
    if (message.kind == kWireReply && message.wParam != 0)
      CarriedEvents::Instance().SignalFromPeer(message.wParam, connection.get());
    if (reply)
      reply->Complete(message.kind == kWireReply, static_cast<std::intptr_t>(message.result));
  }
}

void PeerChannel::Drop(const std::shared_ptr<PeerConnection>& connection) {
  connection->SetDropped();
  std::vector<std::shared_ptr<PendingReply>> failed;
  {
    std::lock_guard lock(FMutex);
    for (auto it = FConnections.begin(); it != FConnections.end();) {
      it = it->second.connection == connection ? FConnections.erase(it) : std::next(it);
    }
    for (auto it = FWaiting.begin(); it != FWaiting.end();) {
      if (it->second.connection == connection) {
        failed.push_back(it->second.reply);
        it = FWaiting.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& reply : failed) reply->Complete(false, 0);
}

void PeerChannel::Abandon(std::uint64_t id) noexcept {
  try {
    std::lock_guard lock(FMutex);
    FWaiting.erase(id);
  } catch (...) {
    RecordCurrentError(u"abandoning a send");
  }
}

}  // namespace nx::platform::posix
