// The POSIX link to the password manager (platform/PeerLink.h), served by an
// EpollLoop (EpollLoop.h); PeerLink::Open and EventLoop::Create make them.
//
// A listener is a SOCK_SEQPACKET socket "l<address in hex>.sock" in the user's
// private directory; its address is a random non-zero number that no live
// listener has. Connections are accepted on the loop, only from processes of
// the same user (SO_PEERCRED), at most kLinkMaxConnections in all and
// kLinkMaxConnectionsPerProcess from one process; each message is one
// datagram (LinkWire.h), and a call's answer comes back on the connection the
// call went out on, matched by the call's number.
//
// A sender keeps one connection to each listener it talks to, shared by all
// its threads: a call is told from the others on it by its number, so a
// process needs one connection per listener whatever its threads do (the
// receiver's bound per process stays meaningful, and no connection is left
// behind by a thread that ends). Whichever thread waits for an answer reads
// the connection while no other does, and hands each answer it reads to the
// call it belongs to; the loop watches the connection too, so a call made on
// the loop's thread is answered while that thread serves its loop (and two
// processes that call each other both progress), and an answer that comes
// after its caller gave up is read and dropped. A connection that closes
// fails the calls waiting on it at once.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/SecureBytes.h"
#include "base/SecureZero.h"
#include "base/Utf8.h"
#include "platform/Diagnostics.h"
#include "platform/EventLoop.h"
#include "platform/PeerLink.h"
#include "platform/posix/EpollLoop.h"
#include "platform/posix/LinkWire.h"
#include "platform/posix/NamedObjects.h"
#include "platform/posix/PostRing.h"
#include "platform/posix/PrivateDirectory.h"
#include "platform/posix/SystemFailure.h"

namespace nx::platform::posix {

std::string ListenerSocketName(PeerAddress address) {
  char name[32];
  std::snprintf(name, sizeof(name), "l%08x.sock", static_cast<unsigned>(address));
  return name;
}

namespace {

ErrorOr<void> SocketAddressIn(const PrivateDirectory& directory, PeerAddress address,
                              sockaddr_un& socketAddress, socklen_t& length) {
  socketAddress = {};
  socketAddress.sun_family = AF_UNIX;
  const std::string name = ListenerSocketName(address);
  std::string path = directory.PathOf(name);
  if (path.size() >= sizeof(socketAddress.sun_path)) {
    // A socket address holds only 107 bytes; a deeper private directory is
    // reached through its open descriptor, whose path is short.
    path = "/proc/self/fd/" + std::to_string(directory.Fd()) + "/" + name;
  }
  if (path.size() >= sizeof(socketAddress.sun_path))
    return CodeError(ENAMETOOLONG, u"making a socket address of", directory.PathOf(name));
  std::memcpy(socketAddress.sun_path, path.data(), path.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return {};
}

}  // namespace

ErrorOr<void> ListenerSocketAddress(const PrivateDirectory& directory, PeerAddress address,
                                    sockaddr_un& socketAddress, socklen_t& length) {
  return SocketAddressIn(directory, address, socketAddress, length);
}

namespace {

using Clock = std::chrono::steady_clock;

// Calls given no time of their own wait this long.
constexpr unsigned kDefaultCallTimeoutMs = 60000;
// Outgoing connections kept beyond those calls wait on.
constexpr std::size_t kMaxIdleConnections = 64;
// Datagrams an accepted connection is read for at one turn of the loop: a
// peer that floods one connection does not keep the loop from the others.
constexpr int kDatagramsPerTurn = 16;
// Descriptors looked at in one datagram (the rest are cut off: MSG_CTRUNC).
constexpr std::size_t kMaxPassed = 4;
// A post that waits for room on the loop's thread serves the loop this often.
constexpr unsigned kRoomSliceMs = 2;

int MillisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1 << 30));
}

std::u16string AddressText(PeerAddress address) { return FromNarrow(ListenerSocketName(address)); }

// Counts like "3" in a record, without streams.
std::u16string Number(std::uint64_t value) { return FromNarrow(std::to_string(value)); }

// --- Memory ---------------------------------------------------------------

// A mapping, unmapped when it goes; a writable one is wiped first.
class Mapping {
 public:
  Mapping() = default;
  Mapping(void* data, std::size_t size, bool wipe) noexcept
      : FData(data), FSize(size), FWipe(wipe) {}
  ~Mapping() { Release(); }
  Mapping(Mapping&& other) noexcept
      : FData(std::exchange(other.FData, nullptr)),
        FSize(std::exchange(other.FSize, 0)),
        FWipe(other.FWipe) {}
  Mapping& operator=(Mapping&& other) noexcept {
    if (this != &other) {
      Release();
      FData = std::exchange(other.FData, nullptr);
      FSize = std::exchange(other.FSize, 0);
      FWipe = other.FWipe;
    }
    return *this;
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  std::byte* Data() const noexcept { return static_cast<std::byte*>(FData); }
  std::size_t Size() const noexcept { return FSize; }
  // Unmapped without a wipe: the bytes are what goes.
  void Unmap() noexcept {
    FWipe = false;
    Release();
  }
  void Release() noexcept {
    if (FData == nullptr) return;
    if (FWipe) SecureZero(FData, FSize);
    ::munmap(FData, FSize);
    FData = nullptr;
    FSize = 0;
  }

 private:
  void* FData = nullptr;
  std::size_t FSize = 0;
  bool FWipe = false;
};

// Bytes that came in: a copy out of the datagram, or the mapping of a sealed
// memfd. A sealed memfd can be written by nobody, this process included: its
// pages go back to the system when the last mapping goes, and the system
// clears pages before it hands them to anyone.
class LinkBytes {
 public:
  LinkBytes() = default;
  explicit LinkBytes(SecureBytes bytes) noexcept : FCopy(std::move(bytes)) {}
  explicit LinkBytes(Mapping mapping) noexcept : FMapped(std::move(mapping)) {}

  std::span<const std::byte> Bytes() const noexcept {
    if (FMapped.Data() != nullptr) return {FMapped.Data(), FMapped.Size()};
    return {reinterpret_cast<const std::byte*>(FCopy.data()), FCopy.size()};
  }
  void Release() noexcept {
    FCopy.Release();
    FMapped.Release();
  }

 private:
  SecureBytes FCopy;
  Mapping FMapped;
};

class LinkReceived final : public ReceivedBody {
 public:
  explicit LinkReceived(LinkBytes bytes) noexcept : FBytes(std::move(bytes)) {}
  std::span<const std::byte> Bytes() const noexcept override { return FBytes.Bytes(); }

 private:
  LinkBytes FBytes;
};

// A body written in place: a wiped buffer when it fits the datagram, else a
// memfd's writable mapping, which goes (wiped, unless it was sent) before the
// memfd is sealed: the system refuses F_SEAL_WRITE while a writable shared
// mapping of the file exists.
class LinkBody final : public OutgoingBody {
  // Smaller pieces are copied into the mapping: a system call costs more.
  static constexpr std::size_t kThroughFileMin = 4096;

 public:
  static ErrorOr<std::unique_ptr<LinkBody>> Make(std::size_t size) {
    auto body = std::unique_ptr<LinkBody>(new LinkBody(size));
    if (size <= kLinkInlineMax) {
      // Made zero, as a memfd's are: a writer that leaves bytes untouched
      // sends no earlier body's.
      body->FInline = SecureBytes(size);
      if (size > 0) std::memset(body->FInline.data(), 0, size);
      return body;
    }
    if (size > kLinkBodyMax) return CodeError(EMSGSIZE, u"making a message body of", {});
    body->FMemfd = UniqueFd(::memfd_create("nxNMHost-body", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!body->FMemfd) return ErrnoError(u"creating a memfd for a message body", {});
    if (::ftruncate(body->FMemfd.Get(), static_cast<off_t>(size)) != 0)
      return ErrnoError(u"sizing a memfd for a message body", {});
    void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, body->FMemfd.Get(), 0);
    if (data == MAP_FAILED) return ErrnoError(u"mapping a memfd for a message body", {});
    body->FWritable = Mapping(data, size, true);
    return body;
  }

  std::span<std::byte> Bytes() noexcept override {
    if (FMemfd) return {FWritable.Data(), FWritable.Size()};
    return {reinterpret_cast<std::byte*>(FInline.data()), FInline.size()};
  }

  ErrorOr<void> WriteAt(std::size_t offset, std::span<const std::byte> bytes) override {
    if (FSealed || offset > FSize || bytes.size() > FSize - offset)
      return CodeError(EINVAL, u"writing beyond a message body", {});
    if (bytes.empty()) return {};
    if (!FMemfd || bytes.size() < kThroughFileMin) {
      std::memcpy(Bytes().data() + offset, bytes.data(), bytes.size());
      return {};
    }
    // Through the file: the pages are made as they are written, not zeroed
    // first at a fault each.
    while (!bytes.empty()) {
      const ssize_t written =
          ::pwrite(FMemfd.Get(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) return ErrnoError(u"writing into the memfd of a message body", {});
      if (written == 0) return CodeError(EIO, u"writing into the memfd of a message body", {});
      offset += static_cast<std::size_t>(written);
      bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
  }

  // Makes the body ready to go: a memfd is sealed, after which nobody can
  // change it (nor write it again here). Once is enough.
  ErrorOr<void> Seal() {
    if (!FMemfd || FSealed) return {};
    FWritable.Unmap();
    if (::fcntl(FMemfd.Get(), F_ADD_SEALS, kLinkSeals) != 0)
      return ErrnoError(u"sealing the memfd of a message body", {});
    FSealed = true;
    return {};
  }

  std::size_t Size() const noexcept { return FSize; }
  int Memfd() const noexcept { return FMemfd.Get(); }
  std::span<const std::byte> Inline() const noexcept {
    return {reinterpret_cast<const std::byte*>(FInline.data()), FInline.size()};
  }

 private:
  explicit LinkBody(std::size_t size) noexcept : FSize(size) {}
  std::size_t FSize;
  SecureBytes FInline;
  UniqueFd FMemfd;
  Mapping FWritable;
  bool FSealed = false;
};

ErrorOr<LinkBody*> OwnBody(const std::unique_ptr<OutgoingBody>& body) {
  auto* own = dynamic_cast<LinkBody*>(body.get());
  if (own == nullptr) return CodeError(EINVAL, u"sending a body not made by this link", {});
  return own;
}

// --- Datagrams --------------------------------------------------------------

enum class Sent { kYes, kFull, kGone };

// Sends the header and the body's bytes (or its memfd) as one datagram,
// without waiting. kGone leaves errno as the system set it.
Sent SendDatagram(int fd, const LinkHeader& header, std::span<const std::byte> inlineBody,
                  int memfd) noexcept {
  iovec parts[2] = {{const_cast<LinkHeader*>(&header), sizeof(header)},
                    {const_cast<std::byte*>(inlineBody.data()), inlineBody.size()}};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = inlineBody.empty() ? 1 : 2;
  if (memfd >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    cmsghdr* rights = CMSG_FIRSTHDR(&message);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(rights), &memfd, sizeof(int));
  }
  for (;;) {
    if (::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) return Sent::kYes;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) return Sent::kFull;
    return Sent::kGone;
  }
}

// Sends, waiting for room until `deadline`; the loop's thread serves its loop
// meanwhile (its peer may be waiting for room in this process's socket).
Sent SendWaiting(EpollLoop& loop, int fd, const LinkHeader& header,
                 std::span<const std::byte> inlineBody, int memfd, Clock::time_point deadline) {
  const bool serve = loop.IsLoopThread();
  for (;;) {
    const Sent sent = SendDatagram(fd, header, inlineBody, memfd);
    if (sent != Sent::kFull) return sent;
    const int left = MillisecondsUntil(deadline);
    if (left == 0) return Sent::kFull;
    pollfd room{fd, POLLOUT, 0};
    ::poll(&room, 1, serve ? std::min<int>(left, kRoomSliceMs) : left);
    if (serve) loop.RunOnce(0);
  }
}

LinkHeader HeaderFor(std::uint32_t transportId, LinkKind kind, std::uint64_t callNumber,
                     const LinkBody& body) {
  LinkHeader header;
  header.transportId = transportId;
  header.kind = kind;
  header.callNumber = callNumber;
  header.bodyLength = body.Size();
  if (body.Memfd() >= 0) header.flags = kLinkInMemfd;
  return header;
}

Sent SendBody(EpollLoop& loop, int fd, const LinkHeader& header, const LinkBody& body,
              Clock::time_point deadline) {
  return SendWaiting(loop, fd, header,
                     body.Memfd() >= 0 ? std::span<const std::byte>{} : body.Inline(), body.Memfd(),
                     deadline);
}

struct Datagram {
  LinkHeader header;
  LinkBytes body;
  // A ring of posts (kLinkRing), mapped.
  std::unique_ptr<PostRingReader> ring;
};

enum class Read { kNothing, kMessage, kRefused, kGone };

// Maps a body's memfd, when it is what the header says: sealed against every
// change, of the header's size.
ErrorOr<Mapping> MapSealedBody(int memfd, std::uint64_t length) {
  const int seals = ::fcntl(memfd, F_GET_SEALS);
  if (seals < 0) return ErrnoError(u"reading the seals of a body's memfd", {});
  if ((seals & kLinkSeals) != kLinkSeals)
    return CodeError(EPERM, u"taking a body's memfd that is not sealed", {});
  struct stat status;
  if (::fstat(memfd, &status) != 0) return ErrnoError(u"inspecting a body's memfd", {});
  if (status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) != length)
    return CodeError(EBADMSG, u"taking a body's memfd of another size than its header's", {});
  const auto size = static_cast<std::size_t>(length);
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, memfd, 0);
  if (data == MAP_FAILED) return ErrnoError(u"mapping a body's memfd", {});
  return Mapping(data, size, false);
}

// Reads one datagram of a connection, without waiting. `scratch` holds an
// inline body while it is read (a buffer of the connection's, of
// kLinkInlineMax bytes); the body is then copied to a buffer of its own size,
// and the scratch wiped. kRefused: the datagram broke a rule, said in `why`.
Read ReadDatagram(int fd, SecureBytes& scratch, std::uint32_t transportId, Datagram& datagram,
                  std::u16string& why) {
  if (scratch.size() != kLinkInlineMax) scratch = SecureBytes(kLinkInlineMax);
  iovec parts[2] = {{&datagram.header, sizeof(LinkHeader)}, {scratch.data(), scratch.size()}};
  alignas(cmsghdr) char control[CMSG_SPACE(kMaxPassed * sizeof(int))];
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = 2;
  message.msg_control = control;
  message.msg_controllen = sizeof(control);
  ssize_t received;
  do {
    // MSG_TRUNC: the datagram's own length, also when it is longer than the
    // buffer (whose end the system cuts off without a word).
    received = ::recvmsg(fd, &message, MSG_DONTWAIT | MSG_TRUNC | MSG_CMSG_CLOEXEC);
  } while (received < 0 && errno == EINTR);
  if (received < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? Read::kNothing : Read::kGone;
  // Every descriptor that came is closed unless it is taken below.
  std::vector<UniqueFd> passed;
  for (cmsghdr* item = CMSG_FIRSTHDR(&message); item != nullptr;
       item = CMSG_NXTHDR(&message, item)) {
    if (item->cmsg_level != SOL_SOCKET || item->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (item->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int descriptor;
      std::memcpy(&descriptor, CMSG_DATA(item) + i * sizeof(int), sizeof(int));
      passed.emplace_back(descriptor);
    }
  }
  // A seqpacket socket reads 0 bytes at its end only.
  if (received == 0) return Read::kGone;
  const auto length = static_cast<std::size_t>(received);
  const std::size_t bodyBytes = length > sizeof(LinkHeader) ? length - sizeof(LinkHeader) : 0;
  // The inline bytes read are wiped however the datagram ends.
  struct Wipe {
    SecureBytes& scratch;
    std::size_t bytes;
    ~Wipe() { SecureZero(scratch.data(), std::min(bytes, scratch.size())); }
  } wipe{scratch, bodyBytes};
  const LinkHeader& header = datagram.header;
  if ((message.msg_flags & MSG_CTRUNC) != 0) {
    why = u"descriptors were cut off";
  } else if ((message.msg_flags & MSG_TRUNC) != 0 || bodyBytes > kLinkInlineMax) {
    why = u"longer than a header and the longest inline body";
  } else if (length < sizeof(LinkHeader)) {
    why = u"shorter than a header";
  } else if (header.magic != kLinkMagic) {
    why = u"no header of the link";
  } else if (header.transportId != transportId) {
    why = u"of another conversation (transport identifier)";
  } else if (header.kind < kLinkCall || header.kind > kLinkWake ||
             (header.flags & ~(kLinkInMemfd | kLinkNoAnswer)) != 0) {
    why = u"of an unknown kind";
  } else if (header.kind == kLinkRing) {
    if (passed.size() != 1 || bodyBytes != 0 || header.flags != 0 ||
        header.bodyLength != kLinkRingBytes) {
      why = u"a ring of posts without one memfd, with inline bytes, or of another size";
    } else {
      ErrorOr<PostRingReader> mapped = PostRingReader::Map(passed.front().Get());
      if (mapped.IsError()) {
        why = DescribeSystemError(mapped.Error());
      } else {
        datagram.ring = std::make_unique<PostRingReader>(mapped.ReleaseValue());
        return Read::kMessage;
      }
    }
  } else if (header.kind == kLinkWake) {
    if (!passed.empty() || bodyBytes != 0 || header.flags != 0 || header.bodyLength != 0) {
      why = u"a wake with a body or descriptors";
    } else {
      return Read::kMessage;
    }
  } else if (header.bodyLength > kLinkBodyMax) {
    why = u"a body beyond the longest";
  } else if ((header.flags & kLinkInMemfd) != 0) {
    if (passed.size() != 1 || bodyBytes != 0 || header.bodyLength <= kLinkInlineMax) {
      why = u"a memfd body without one memfd, with inline bytes, or that fits inline";
    } else {
      ErrorOr<Mapping> mapped = MapSealedBody(passed.front().Get(), header.bodyLength);
      if (mapped.IsError()) {
        why = DescribeSystemError(mapped.Error());
      } else {
        datagram.body = LinkBytes(mapped.ReleaseValue());
        return Read::kMessage;
      }
    }
  } else if (!passed.empty()) {
    why = u"descriptors with an inline body";
  } else if (header.bodyLength != bodyBytes) {
    why = u"an inline body of another length than its header's";
  } else {
    datagram.body = LinkBytes(SecureBytes(std::string_view(scratch.data(), bodyBytes)));
    return Read::kMessage;
  }
  return Read::kRefused;
}

void RecordRefused(std::u16string_view why) noexcept {
  RecordError(u"refusing a datagram of the link", why);
}

// --- Calls on a connection of the sender's ------------------------------------

struct PendingCall {
  // Under the connection's mutex.
  bool done = false;
  bool gone = false;
  std::unique_ptr<ReceivedBody> answer;
  // The loop to wake when the caller is the loop's thread.
  EpollLoop* waker = nullptr;
};

// A connection of this process to a listener; its calls wait for their answers on it.
class Outgoing {
 public:
  Outgoing(EpollLoop& loop, UniqueFd fd, ProcessId peer, std::uint32_t transportId) noexcept
      : FLoop(loop), FFd(std::move(fd)), FPeer(peer), FTransportId(transportId) {}
  ~Outgoing() {
    if (FWatch != 0) FLoop.Unwatch(FWatch);
  }
  Outgoing(const Outgoing&) = delete;
  Outgoing& operator=(const Outgoing&) = delete;

  void SetWatch(EpollLoop::WatchId watch) noexcept { FWatch = watch; }
  int Fd() const noexcept { return FFd.Get(); }
  ProcessId Peer() const noexcept { return FPeer; }
  bool Closed() {
    std::lock_guard lock(FMutex);
    return FClosed;
  }
  bool Idle() {
    std::lock_guard lock(FMutex);
    return FPending.empty();
  }
  std::uint64_t LastUse() const noexcept { return FLastUse; }
  // Under the link's mutex.
  void Touch(std::uint64_t use) noexcept { FLastUse = use; }

  // A post that let the whole room wait pass: later ones fail at once until
  // one goes through.
  bool Stalled() const noexcept { return FStalled.load(std::memory_order_relaxed); }
  void SetStalled(bool stalled) noexcept { FStalled.store(stalled, std::memory_order_relaxed); }

  // False when the connection has closed already.
  bool Expect(std::uint64_t number, std::shared_ptr<PendingCall> call) {
    std::lock_guard lock(FMutex);
    if (FClosed) return false;
    // The loop reads the answers only while its own thread waits for one: a
    // caller on another thread reads its answer itself, and the loop woken
    // for it would only hand it over. Switched when the waiting thread
    // changes, not per call.
    const bool loopWaits = call->waker != nullptr ||
                           std::any_of(FPending.begin(), FPending.end(), [](const auto& pending) {
                             return pending.second->waker != nullptr;
                           });
    if (loopWaits != FLoopReads && FWatch != 0) {
      const ErrorOr<void> changed = FLoop.SetReadable(FWatch, FFd.Get(), loopWaits);
      if (changed.IsError()) {
        RecordError(u"switching the reader of a connection's answers",
                    DescribeSystemError(changed.Error()));
      } else {
        FLoopReads = loopWaits;
      }
    }
    FPending.emplace(number, std::move(call));
    return true;
  }
  void Forget(std::uint64_t number) {
    std::lock_guard lock(FMutex);
    FPending.erase(number);
  }

  // Waits for `call`'s answer until `deadline`, serving the loop when this
  // is its thread; the answer (null: none), or why there is none.
  ErrorOr<std::unique_ptr<ReceivedBody>> Await(std::uint64_t number, PendingCall& call,
                                               Clock::time_point deadline, PeerAddress to) {
    if (FLoop.IsLoopThread()) {
      while (!Done(call) && Clock::now() < deadline)
        FLoop.RunOnce(static_cast<unsigned>(MillisecondsUntil(deadline)));
    } else {
      AwaitOffLoop(call, deadline);
    }
    std::lock_guard lock(FMutex);
    if (!call.done) {
      FPending.erase(number);
      return CodeError(ETIMEDOUT, u"waiting for the answer of", ToNarrow(AddressText(to)));
    }
    if (call.gone)
      return CodeError(ECONNRESET, u"waiting for the answer of (the connection closed)",
                       ToNarrow(AddressText(to)));
    return std::move(call.answer);
  }

  // The loop's handler: something new came.
  void OnReadable() {
    {
      std::lock_guard lock(FMutex);
      if (FReading) {
        // The thread reading now reads it before it stops.
        FMissed = true;
        return;
      }
      FReading = true;
    }
    ReadAll();
    StopReading();
  }

  // Sends post `body` in its turn: through the ring when it fits a record and
  // there is room, else as a datagram; waits for room in the socket until
  // `deadline` (serving the loop meanwhile on its thread). The post lock is
  // held while a post goes, never while it waits: a handler the wait serves
  // may post too (and its post then goes first).
  Sent Post(const LinkBody& body, Clock::time_point deadline) {
    const bool serve = FLoop.IsLoopThread();
    for (;;) {
      const Sent sent = TryPost(body);
      if (sent != Sent::kFull) return sent;
      const int left = MillisecondsUntil(deadline);
      if (left == 0) return Sent::kFull;
      pollfd room{FFd.Get(), POLLOUT, 0};
      ::poll(&room, 1, serve ? std::min<int>(left, kRoomSliceMs) : left);
      if (serve) FLoop.RunOnce(0);
    }
  }

  // Fails every call waiting on the connection.
  void Close() {
    std::vector<EpollLoop*> wakers;
    {
      std::lock_guard lock(FMutex);
      FClosed = true;
      for (auto& [number, call] : FPending) {
        call->done = call->gone = true;
        if (call->waker != nullptr) wakers.push_back(call->waker);
      }
      FPending.clear();
    }
    FChanged.notify_all();
    for (EpollLoop* loop : wakers) loop->Wake();
  }

 private:
  bool Done(const PendingCall& call) {
    std::lock_guard lock(FMutex);
    return call.done;
  }

  // A thread other than the loop's reads the connection itself while no
  // other thread does, else waits for the reader to hand it its answer.
  void AwaitOffLoop(PendingCall& call, Clock::time_point deadline) {
    std::unique_lock lock(FMutex);
    while (!call.done && Clock::now() < deadline) {
      if (FReading) {
        FChanged.wait_until(lock, deadline);
        continue;
      }
      FReading = true;
      lock.unlock();
      pollfd ready{FFd.Get(), POLLIN, 0};
      ::poll(&ready, 1, MillisecondsUntil(deadline));
      ReadAll();
      StopReading();
      lock.lock();
    }
  }

  void StopReading() {
    std::unique_lock lock(FMutex);
    while (FMissed) {
      FMissed = false;
      lock.unlock();
      ReadAll();
      lock.lock();
    }
    FReading = false;
    lock.unlock();
    // Another waiter reads on.
    FChanged.notify_all();
  }

  // One try at sending a post, without waiting.
  Sent TryPost(const LinkBody& body) {
    std::lock_guard lock(FPostMutex);
    const bool small = body.Memfd() < 0 && body.Size() <= kLinkRingBodyMax;
    if (small && !FRingSent && !FRingFailed) {
      if (OfferRing() == Sent::kGone) return Sent::kGone;
    }
    if (small && FRingSent) {
      switch (FRing->Write(FNextPost, body.Inline())) {
        case PostRingWriter::Wrote::kYes:
          ++FNextPost;
          return Sent::kYes;
        case PostRingWriter::Wrote::kYesWake: {
          ++FNextPost;
          LinkHeader wake;
          wake.transportId = FTransportId;
          wake.kind = kLinkWake;
          // A full socket has something to read already: its receiver wakes
          // for that, and reads the ring too.
          return SendDatagram(FFd.Get(), wake, {}, -1) == Sent::kGone ? Sent::kGone : Sent::kYes;
        }
        case PostRingWriter::Wrote::kFull:
          // As a datagram, in its turn: the receiver takes the ring's records
          // before it.
          break;
        case PostRingWriter::Wrote::kBroken:
          RecordError(u"posting through the ring of a connection",
                      u"its receiver's read index is out of bounds; posts go as datagrams");
          FRing.reset();
          FRingSent = false;
          FRingFailed = true;
          break;
      }
    }
    const LinkHeader header = HeaderFor(FTransportId, kLinkPost, FNextPost, body);
    const Sent sent = SendDatagram(FFd.Get(), header,
                                   body.Memfd() >= 0 ? std::span<const std::byte>{} : body.Inline(),
                                   body.Memfd());
    if (sent == Sent::kYes) ++FNextPost;
    return sent;
  }

  // Makes the connection's ring of posts (once) and passes it to the
  // receiver; a ring that cannot be made leaves the posts to datagrams.
  Sent OfferRing() {
    if (!FRing) {
      ErrorOr<PostRingWriter> made = PostRingWriter::Make();
      if (made.IsError()) {
        RecordError(u"making the ring of a connection's posts", DescribeSystemError(made.Error()));
        FRingFailed = true;
        return Sent::kYes;
      }
      FRing.emplace(made.ReleaseValue());
    }
    LinkHeader header;
    header.transportId = FTransportId;
    header.kind = kLinkRing;
    header.callNumber = FNextPost;
    header.bodyLength = kLinkRingBytes;
    const Sent sent = SendDatagram(FFd.Get(), header, {}, FRing->Fd());
    if (sent == Sent::kYes) {
      FRingSent = true;
      FRing->CloseFd();
    }
    return sent;
  }

  // Reads every answer there is (only while reading is this thread's).
  void ReadAll() {
    for (;;) {
      Datagram datagram;
      std::u16string why;
      switch (ReadDatagram(FFd.Get(), FScratch, FTransportId, datagram, why)) {
        case Read::kNothing:
          return;
        case Read::kGone:
          Close();
          return;
        case Read::kRefused:
          RecordRefused(why);
          continue;
        case Read::kMessage:
          break;
      }
      if (datagram.header.kind != kLinkAnswer) {
        RecordRefused(u"a call or post on a connection that carries answers only");
        continue;
      }
      // Nobody waits any more: what else may come is read with the next
      // call's answer (a read saved per answer).
      if (Complete(std::move(datagram))) return;
    }
  }

  // True when no call waits any more.
  bool Complete(Datagram datagram) {
    EpollLoop* waker = nullptr;
    bool idle = false;
    {
      std::lock_guard lock(FMutex);
      const auto found = FPending.find(datagram.header.callNumber);
      // Its caller gave up: the answer is wiped as it goes.
      if (found == FPending.end()) return false;
      PendingCall& call = *found->second;
      if ((datagram.header.flags & kLinkNoAnswer) == 0)
        call.answer = std::make_unique<LinkReceived>(std::move(datagram.body));
      call.done = true;
      waker = call.waker;
      FPending.erase(found);
      idle = FPending.empty();
    }
    FChanged.notify_all();
    // The loop's own thread reading its answer is awake already: waking it
    // would cost a write now and a read and a wait at its next turn.
    if (waker != nullptr && !waker->IsLoopThread()) waker->Wake();
    return idle;
  }

  EpollLoop& FLoop;
  UniqueFd FFd;
  const ProcessId FPeer;
  const std::uint32_t FTransportId;
  EpollLoop::WatchId FWatch = 0;
  std::uint64_t FLastUse = 0;
  std::atomic<bool> FStalled{false};
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::map<std::uint64_t, std::shared_ptr<PendingCall>> FPending;
  bool FReading = false;
  bool FMissed = false;
  // Whether the loop's watch reports arrivals (see Expect).
  bool FLoopReads = true;
  bool FClosed = false;
  // The reader's (one thread at a time).
  SecureBytes FScratch;
  // Posts go one at a time, each with the next number.
  std::mutex FPostMutex;
  std::uint64_t FNextPost = 1;
  std::optional<PostRingWriter> FRing;
  bool FRingSent = false;
  bool FRingFailed = false;
};

// --- The receiving side -----------------------------------------------------

// The bound on accepted connections, shared by a link's listeners.
class Admission {
 public:
  bool Admit(ProcessId peer) {
    std::lock_guard lock(FMutex);
    std::size_t& fromPeer = FPerProcess[peer];
    if (FTotal >= kLinkMaxConnections || fromPeer >= kLinkMaxConnectionsPerProcess) {
      if (fromPeer == 0) FPerProcess.erase(peer);
      ++FRefused;
      // A flood is told of, not each connection of it.
      if ((FRefused & (FRefused - 1)) == 0) {
        RecordError(u"accepting a connection of the link",
                    u"beyond the bound on connections; refused so far: " + Number(FRefused));
      }
      return false;
    }
    ++fromPeer;
    ++FTotal;
    return true;
  }
  void Release(ProcessId peer) {
    std::lock_guard lock(FMutex);
    if (--FPerProcess[peer] == 0) FPerProcess.erase(peer);
    --FTotal;
  }

 private:
  std::mutex FMutex;
  std::map<ProcessId, std::size_t> FPerProcess;
  std::size_t FTotal = 0;
  std::uint64_t FRefused = 0;
};

// A connection a listener accepted; answers go back on it from any thread.
// The descriptor is closed when the last holder (a message still to be
// answered) lets go, so an answer never reaches a reused descriptor.
struct Accepted {
  Accepted(UniqueFd socket, ProcessId process) noexcept : fd(std::move(socket)), peer(process) {}
  UniqueFd fd;
  const ProcessId peer;
  EpollLoop::WatchId watch = 0;
  // The rest on the loop's thread only.
  SecureBytes scratch;
  bool dropped = false;
  // The ring of its posts, once it came; the number of the next post to hand
  // on; post datagrams that came ahead of their turn.
  std::unique_ptr<PostRingReader> ring;
  std::uint64_t nextPost = 0;
  std::map<std::uint64_t, Datagram> held;
  // The ring's next record waits for a post that went as a datagram.
  bool ringWaits = false;
};

class LinkIncoming final : public IncomingMessage {
 public:
  LinkIncoming(EpollLoop& loop, std::shared_ptr<Accepted> connection, const LinkHeader& header,
               std::shared_ptr<LinkBytes> body) noexcept
      : FLoop(loop),
        FConnection(std::move(connection)),
        FTransportId(header.transportId),
        FCall(header.kind == kLinkCall),
        FNumber(header.callNumber),
        FBody(std::move(body)) {}

  ~LinkIncoming() override {
    if (!FCall || FAnswered.exchange(true)) return;
    // Dropped unanswered: its sender gets no answer at once, not at its time-out.
    LinkHeader header;
    header.transportId = FTransportId;
    header.kind = kLinkAnswer;
    header.flags = kLinkNoAnswer;
    header.callNumber = FNumber;
    // A sender that is gone needs no answer; one whose socket is full is told of.
    if (SendDatagram(FConnection->fd.Get(), header, {}, -1) == Sent::kFull)
      RecordError(u"answering a dropped call of the link", u"its sender's socket takes nothing");
  }

  std::span<const std::byte> Body() const noexcept override { return FBody->Bytes(); }
  bool IsCall() const noexcept override { return FCall; }

  ErrorOr<void> Answer(std::span<const std::byte> bytes) override {
    if (!FCall) return CodeError(EINVAL, u"answering a post", {});
    if (FAnswered.exchange(true)) return CodeError(EALREADY, u"answering a call again", {});
    std::unique_ptr<LinkBody> body = TRY(LinkBody::Make(bytes.size()));
    if (!bytes.empty()) std::memcpy(body->Bytes().data(), bytes.data(), bytes.size());
    TRY(body->Seal());
    const LinkHeader header = HeaderFor(FTransportId, kLinkAnswer, FNumber, *body);
    const Sent sent = SendBody(FLoop, FConnection->fd.Get(), header, *body,
                               Clock::now() + std::chrono::milliseconds(kLinkPostRoomWaitMs));
    if (sent == Sent::kYes) return {};
    if (sent == Sent::kFull)
      return CodeError(EAGAIN, u"answering a call (its sender takes nothing)", {});
    return ErrnoError(u"answering a call (its sender is gone)", {});
  }

 private:
  EpollLoop& FLoop;
  const std::shared_ptr<Accepted> FConnection;
  const std::uint32_t FTransportId;
  const bool FCall;
  const std::uint64_t FNumber;
  const std::shared_ptr<LinkBytes> FBody;
  std::atomic<bool> FAnswered{false};
};

class ListenerCore : public std::enable_shared_from_this<ListenerCore> {
 public:
  ListenerCore(EpollLoop& loop, std::shared_ptr<Admission> admission, std::uint32_t transportId,
               PeerLink::Handler handler, PeerAddress address, UniqueFd socket,
               std::shared_ptr<const PrivateDirectory> directory) noexcept
      : FLoop(loop),
        FAdmission(std::move(admission)),
        FTransportId(transportId),
        FHandler(std::move(handler)),
        FAddress(address),
        FSocket(std::move(socket)),
        FKeptDirectory(std::move(directory)),
        FDirectory(*FKeptDirectory) {}
  ~ListenerCore() { Close(); }
  ListenerCore(const ListenerCore&) = delete;
  ListenerCore& operator=(const ListenerCore&) = delete;

  PeerAddress Address() const noexcept { return FAddress; }

  ErrorOr<void> Start() {
    std::weak_ptr<ListenerCore> self = weak_from_this();
    FWatch = TRY(FLoop.Watch(FSocket.Get(), false, [self] {
      if (const auto core = self.lock()) core->Accept();
    }));
    FHook = FLoop.AddTurnHook([self](bool sleeping) {
      const auto core = self.lock();
      return core && core->OnTurn(sleeping);
    });
    return {};
  }

  // No message comes any more; accepted connections close (their senders'
  // waiting calls fail at once).
  void Close() noexcept {
    std::map<Accepted*, std::shared_ptr<Accepted>> connections;
    {
      std::lock_guard lock(FMutex);
      if (FClosed) return;
      FClosed = true;
      connections.swap(FConnections);
    }
    if (FWatch != 0) FLoop.Unwatch(FWatch);
    if (FHook != 0) FLoop.RemoveTurnHook(FHook);
    // The name goes before the socket, so no sender connects to a socket
    // nobody accepts on.
    ::unlinkat(FDirectory.Fd(), ListenerSocketName(FAddress).c_str(), 0);
    FSocket = UniqueFd();
    for (auto& [key, connection] : connections) Disconnect(*connection);
  }

 private:
  void Accept() {
    for (int i = 0; i < kDatagramsPerTurn; ++i) {
      {
        std::lock_guard lock(FMutex);
        if (FClosed) return;
      }
      UniqueFd socket(::accept4(FSocket.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!socket) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
          RecordError(u"accepting a connection of the link",
                      DescribeSystemError(ErrnoError(u"accept4", {})));
        return;
      }
      ucred credentials{};
      socklen_t size = sizeof(credentials);
      if (::getsockopt(socket.Get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
          credentials.uid != ::geteuid()) {
        RecordError(u"accepting a connection of the link", u"a process of another user");
        continue;
      }
      const auto peer = static_cast<ProcessId>(credentials.pid);
      if (!FAdmission->Admit(peer)) continue;
      auto connection = std::make_shared<Accepted>(std::move(socket), peer);
      std::weak_ptr<ListenerCore> self = weak_from_this();
      std::weak_ptr<Accepted> weakConnection = connection;
      ErrorOr<EpollLoop::WatchId> watch =
          FLoop.Watch(connection->fd.Get(), false, [self, weakConnection] {
            const auto core = self.lock();
            const auto accepted = weakConnection.lock();
            if (core && accepted) core->Serve(accepted);
          });
      if (watch.IsError()) {
        FAdmission->Release(peer);
        RecordError(u"accepting a connection of the link", DescribeSystemError(watch.Error()));
        continue;
      }
      connection->watch = watch.Value();
      std::unique_lock lock(FMutex);
      if (FClosed) {
        lock.unlock();
        Disconnect(*connection);
        return;
      }
      FConnections.emplace(connection.get(), connection);
    }
  }

  void Disconnect(Accepted& connection) noexcept {
    FLoop.Unwatch(connection.watch);
    // The sender sees the end at once, also while an unanswered message
    // still holds the descriptor.
    ::shutdown(connection.fd.Get(), SHUT_RDWR);
    FAdmission->Release(connection.peer);
  }

  void Drop(const std::shared_ptr<Accepted>& connection) {
    connection->dropped = true;
    std::erase(FRinged, connection);
    {
      std::lock_guard lock(FMutex);
      if (FConnections.erase(connection.get()) == 0) return;
    }
    Disconnect(*connection);
  }

  // Records why, and drops the connection: false, for the callers to return.
  bool Refuse(const std::shared_ptr<Accepted>& connection, std::u16string_view why) {
    RecordRefused(why);
    Drop(connection);
    return false;
  }

  bool Closed() {
    std::lock_guard lock(FMutex);
    return FClosed;
  }

  // Reads what came on a connection, a bounded number of datagrams at a
  // turn, and hands on what its ring holds.
  void Serve(const std::shared_ptr<Accepted>& connection) {
    for (int i = 0; i < kDatagramsPerTurn; ++i) {
      if (Closed()) return;
      Datagram datagram;
      std::u16string why;
      switch (
          ReadDatagram(connection->fd.Get(), connection->scratch, FTransportId, datagram, why)) {
        case Read::kNothing:
          Deliver(connection);
          return;
        case Read::kGone:
          // The posts its ring holds went before the end.
          if (Deliver(connection) != Delivered::kDropped) Drop(connection);
          return;
        case Read::kRefused:
          RecordRefused(why);
          continue;
        case Read::kMessage:
          break;
      }
      if (!Take(connection, std::move(datagram))) return;
    }
    Deliver(connection);
  }

  // False when the connection was dropped.
  bool Take(const std::shared_ptr<Accepted>& connection, Datagram datagram) {
    Accepted& accepted = *connection;
    switch (datagram.header.kind) {
      case kLinkAnswer:
        RecordRefused(u"an answer on a connection that carries calls and posts");
        return true;
      case kLinkRing:
        if (accepted.ring) return Refuse(connection, u"a second ring of posts");
        accepted.ring = std::move(datagram.ring);
        accepted.nextPost = datagram.header.callNumber;
        FRinged.push_back(connection);
        return Deliver(connection) != Delivered::kDropped;
      case kLinkWake:
        return Deliver(connection) != Delivered::kDropped;
      case kLinkPost:
        if (!accepted.ring) break;
        // In its turn, with the ring's records.
        {
          const std::uint64_t number = datagram.header.callNumber;
          if (number < accepted.nextPost || accepted.held.count(number) != 0)
            return Refuse(connection, u"a post whose number came already");
          if (accepted.held.size() >= kLinkPostsHeldMax)
            return Refuse(connection, u"too many posts ahead of their turn");
          accepted.held.emplace(number, std::move(datagram));
        }
        return Deliver(connection) != Delivered::kDropped;
      default:
        // A call: after the posts that went before it.
        if (Deliver(connection) == Delivered::kDropped) return false;
        break;
    }
    Hand(connection, datagram.header, std::move(datagram.body));
    return true;
  }

  enum class Delivered { kNothing, kSome, kDropped };

  // Hands on the connection's posts in their numbers' order, from the ring
  // (up to its write index as it is now) and the datagrams held, until the
  // next is in neither.
  Delivered Deliver(const std::shared_ptr<Accepted>& connection) {
    Accepted& accepted = *connection;
    if (!accepted.ring) return Delivered::kNothing;
    PostRingReader& ring = *accepted.ring;
    const char16_t* why = u"";
    if (ring.Snapshot(why) == PostRingReader::Next::kBroken) {
      Refuse(connection, why);
      return Delivered::kDropped;
    }
    ring.Awake();
    accepted.ringWaits = false;
    Delivered delivered = Delivered::kNothing;
    while (!accepted.dropped && !Closed()) {
      if (!accepted.held.empty() && accepted.held.begin()->first == accepted.nextPost) {
        Datagram datagram = std::move(accepted.held.begin()->second);
        accepted.held.erase(accepted.held.begin());
        ++accepted.nextPost;
        delivered = Delivered::kSome;
        Hand(connection, datagram.header, std::move(datagram.body));
        continue;
      }
      PostRingReader::Record record;
      switch (ring.Peek(record, why)) {
        case PostRingReader::Next::kNone:
          return delivered;
        case PostRingReader::Next::kBroken:
          Refuse(connection, why);
          return Delivered::kDropped;
        case PostRingReader::Next::kRecord:
          break;
      }
      if (record.number != accepted.nextPost) {
        if (record.number < accepted.nextPost) {
          Refuse(connection, u"a record of the ring of posts whose number came already");
          return Delivered::kDropped;
        }
        // A post that went as a datagram comes first; its datagram serves
        // the connection again.
        accepted.ringWaits = true;
        return delivered;
      }
      LinkHeader header;
      header.transportId = FTransportId;
      header.kind = kLinkPost;
      header.callNumber = record.number;
      header.bodyLength = record.length;
      LinkBytes bytes(ring.Take(record));
      ++accepted.nextPost;
      delivered = Delivered::kSome;
      Hand(connection, header, std::move(bytes));
    }
    return delivered;
  }

  // At each turn of the loop: the rings' records that came without a
  // datagram; before the loop sleeps, each ring is told so (and looked at
  // once more, so that no record waits for a wake that nobody sends).
  bool OnTurn(bool sleeping) {
    if (Closed()) {
      FRinged.clear();
      return false;
    }
    if (FRinged.empty()) return false;
    bool served = false;
    // Served from a copy: a connection may be dropped meanwhile, and a
    // handler that serves the loop (a call's wait) comes here again.
    const std::vector<std::shared_ptr<Accepted>> turn = FRinged;
    for (const std::shared_ptr<Accepted>& connection : turn) {
      if (connection->dropped || connection->ringWaits) continue;
      const Delivered delivered = Deliver(connection);
      if (delivered == Delivered::kSome) {
        served = true;
      } else if (delivered == Delivered::kNothing && sleeping && !connection->ringWaits &&
                 connection->ring->Sleep()) {
        served = true;
      }
    }
    return served;
  }

  // Hands one message to the handler; its bytes are wiped once the handler
  // is done, also when it raises (the loop records that).
  void Hand(const std::shared_ptr<Accepted>& connection, const LinkHeader& header,
            LinkBytes bytes) {
    auto body = std::make_shared<LinkBytes>(std::move(bytes));
    struct Wipe {
      LinkBytes& bytes;
      ~Wipe() { bytes.Release(); }
    } wipe{*body};
    FHandler(std::make_unique<LinkIncoming>(FLoop, connection, header, body));
  }

  EpollLoop& FLoop;
  const std::shared_ptr<Admission> FAdmission;
  const std::uint32_t FTransportId;
  const PeerLink::Handler FHandler;
  const PeerAddress FAddress;
  UniqueFd FSocket;
  // Its socket's name goes when it closes, also after the link has gone.
  const std::shared_ptr<const PrivateDirectory> FKeptDirectory;
  const PrivateDirectory& FDirectory;
  EpollLoop::WatchId FWatch = 0;
  std::mutex FMutex;
  std::map<Accepted*, std::shared_ptr<Accepted>> FConnections;
  bool FClosed = false;
  EpollLoop::HookId FHook = 0;
  // The loop thread's: the connections that have a ring.
  std::vector<std::shared_ptr<Accepted>> FRinged;
};

class LinkListener final : public Listener {
 public:
  explicit LinkListener(std::shared_ptr<ListenerCore> core) noexcept : FCore(std::move(core)) {}
  ~LinkListener() override { FCore->Close(); }
  PeerAddress Address() const noexcept override { return FCore->Address(); }

 private:
  std::shared_ptr<ListenerCore> FCore;
};

// --- The link -----------------------------------------------------------------

struct Connected {
  UniqueFd fd;
  ProcessId peer = 0;
};

// Connects to the listener at `address` without waiting (a listener whose
// backlog is full is not taking messages): only to a process of the user.
ErrorOr<Connected> ConnectTo(const PrivateDirectory& directory, PeerAddress address) {
  sockaddr_un socketAddress;
  socklen_t length;
  TRY(SocketAddressIn(directory, address, socketAddress, length));
  const std::string name = directory.PathOf(ListenerSocketName(address));
  UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return ErrnoError(u"making a socket for", name);
  int result;
  do {
    result = ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&socketAddress), length);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return ErrnoError(u"connecting to", name);
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (::getsockopt(fd.Get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
    return ErrnoError(u"reading the credentials of", name);
  if (credentials.uid != ::geteuid())
    return CodeError(EPERM, u"connecting to (another user's listener)", name);
  return Connected{std::move(fd), static_cast<ProcessId>(credentials.pid)};
}

// Socket files of listeners that ended without cleaning up (a crash, a
// kill): nobody answers on them any more.
void SweepStaleListeners(const PrivateDirectory& directory) {
  std::vector<PeerAddress> stale;
  ForEachEntry(directory.Fd(), [&](std::string_view name) {
    unsigned address = 0;
    char tail[8] = {};
    if (name.size() != 14 || std::sscanf(name.data(), "l%8x%7s", &address, tail) != 2 ||
        std::strcmp(tail, ".sock") != 0)
      return;
    const ErrorOr<Connected> probe = ConnectTo(directory, address);
    if (probe.IsError() && probe.Error().code == ECONNREFUSED) stale.push_back(address);
  });
  for (const PeerAddress address : stale) directory.Remove(ListenerSocketName(address));
}

class SocketLink final : public PeerLink {
 public:
  SocketLink(EpollLoop& loop, std::uint32_t transportId,
             std::shared_ptr<const PrivateDirectory> directory)
      : FLoop(loop),
        FTransportId(transportId),
        FKeptDirectory(std::move(directory)),
        FDirectory(*FKeptDirectory),
        FObjects(std::make_shared<NamedObjects>(FKeptDirectory)),
        FAdmission(std::make_shared<Admission>()) {}

  ErrorOr<std::unique_ptr<OutgoingBody>> NewBody(std::size_t size) override {
    std::unique_ptr<OutgoingBody> body = TRY(LinkBody::Make(size));
    return body;
  }

  ErrorOr<std::unique_ptr<ReceivedBody>> Call(PeerAddress to, std::unique_ptr<OutgoingBody> body,
                                              const CallOptions& options) override {
    // On POSIX nothing holds the receiver while its sender waits, and the
    // loop's thread always serves its loop meanwhile: nonBlocking changes
    // nothing here.
    LinkBody* own = TRY(OwnBody(body));
    TRY(own->Seal());
    const unsigned timeoutMs = options.timeoutMs != 0 ? options.timeoutMs : kDefaultCallTimeoutMs;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // A connection whose listener has gone since it was last used fails the
    // first datagram: once more on a fresh one.
    for (const bool fresh : {false, true}) {
      const std::shared_ptr<Outgoing> connection = TRY(ConnectionTo(to, fresh));
      const std::uint64_t number = FNextCall.fetch_add(1, std::memory_order_relaxed);
      auto call = std::make_shared<PendingCall>();
      if (FLoop.IsLoopThread()) call->waker = &FLoop;
      if (!connection->Expect(number, call)) continue;
      const LinkHeader header = HeaderFor(FTransportId, kLinkCall, number, *own);
      switch (SendBody(FLoop, connection->Fd(), header, *own, deadline)) {
        case Sent::kYes:
          return connection->Await(number, *call, deadline, to);
        case Sent::kFull:
          connection->Forget(number);
          return CodeError(ETIMEDOUT, u"calling (its socket stayed full)",
                           ToNarrow(AddressText(to)));
        case Sent::kGone:
          connection->Forget(number);
          connection->Close();
          break;
      }
    }
    return CodeError(ECONNRESET, u"calling", ToNarrow(AddressText(to)));
  }

  ErrorOr<void> Post(PeerAddress to, std::unique_ptr<OutgoingBody> body) override {
    ErrorOr<void> posted = PostOnce(to, body);
    if (posted.IsError()) {
      const std::uint64_t failed = FFailedPosts.fetch_add(1, std::memory_order_relaxed) + 1;
      RecordError(u"posting on the link", DescribeSystemError(posted.Error()) + u" (" +
                                              Number(failed) + u" posts failed in this process)");
    }
    return posted;
  }

  ErrorOr<std::unique_ptr<Listener>> Listen(Handler handler) override {
    for (int attempt = 0; attempt < 64; ++attempt) {
      PeerAddress address = 0;
      if (::getrandom(&address, sizeof(address), 0) != static_cast<ssize_t>(sizeof(address)))
        return ErrnoError(u"drawing a listener's address", {});
      if (address == 0) continue;
      ErrorOr<UniqueFd> bound = Bind(address);
      if (bound.IsError()) {
        // Taken by a live listener: another number.
        if (bound.Error().code == EADDRINUSE) continue;
        return bound.ReleaseError();
      }
      auto core =
          std::make_shared<ListenerCore>(FLoop, FAdmission, FTransportId, std::move(handler),
                                         address, bound.ReleaseValue(), FKeptDirectory);
      TRY(core->Start());
      std::unique_ptr<Listener> listener = std::make_unique<LinkListener>(std::move(core));
      return listener;
    }
    return CodeError(EADDRINUSE, u"finding a free listener address in", FDirectory.Path());
  }

  EventLoop& Loop() const noexcept override { return FLoop; }

  SharedObjects& Objects() noexcept override { return *FObjects; }

  ProcessId ListenerProcess(PeerAddress address) noexcept override {
    if (address == 0) return 0;
    for (const bool fresh : {false, true}) {
      ErrorOr<std::shared_ptr<Outgoing>> connection = ConnectionTo(address, fresh);
      if (connection.IsError()) return 0;
      // A connection whose listener has gone since is hung up.
      pollfd state{connection.Value()->Fd(), 0, 0};
      if (::poll(&state, 1, 0) == 0) return connection.Value()->Peer();
      connection.Value()->Close();
    }
    return 0;
  }

 private:
  ErrorOr<void> PostOnce(PeerAddress to, const std::unique_ptr<OutgoingBody>& body) {
    LinkBody* own = TRY(OwnBody(body));
    TRY(own->Seal());
    for (const bool fresh : {false, true}) {
      const std::shared_ptr<Outgoing> connection = TRY(ConnectionTo(to, fresh));
      // A receiver that let a post wait out the whole room wait gets one try.
      const Clock::time_point deadline =
          connection->Stalled() ? Clock::now()
                                : Clock::now() + std::chrono::milliseconds(kLinkPostRoomWaitMs);
      switch (connection->Post(*own, deadline)) {
        case Sent::kYes:
          connection->SetStalled(false);
          return {};
        case Sent::kFull:
          connection->SetStalled(true);
          return CodeError(EAGAIN, u"posting to (its receiver has taken nothing for a second)",
                           ToNarrow(AddressText(to)));
        case Sent::kGone:
          connection->Close();
          break;
      }
    }
    return CodeError(ECONNRESET, u"posting to", ToNarrow(AddressText(to)));
  }

  ErrorOr<UniqueFd> Bind(PeerAddress address) {
    sockaddr_un socketAddress;
    socklen_t length;
    TRY(SocketAddressIn(FDirectory, address, socketAddress, length));
    const std::string path = FDirectory.PathOf(ListenerSocketName(address));
    for (int attempt = 0; attempt < 2; ++attempt) {
      UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      if (!fd) return ErrnoError(u"making a socket for", path);
      if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&socketAddress), length) == 0) {
        if (::listen(fd.Get(), 128) != 0) {
          const SystemError error = ErrnoError(u"listening on", path);
          FDirectory.Remove(ListenerSocketName(address));
          return error;
        }
        return fd;
      }
      if (errno != EADDRINUSE) return ErrnoError(u"binding a socket to", path);
      // Left by a listener that ended without cleaning up, or in use: only a
      // socket nobody answers on is replaced.
      const ErrorOr<Connected> probe = ConnectTo(FDirectory, address);
      if (!probe.IsError() || probe.Error().code != ECONNREFUSED) break;
      FDirectory.Remove(ListenerSocketName(address));
    }
    return CodeError(EADDRINUSE, u"binding a socket to", path);
  }

  ErrorOr<std::shared_ptr<Outgoing>> ConnectionTo(PeerAddress address, bool fresh) {
    {
      std::lock_guard lock(FMutex);
      const auto found = FOutgoing.find(address);
      if (found != FOutgoing.end() && !fresh && !found->second->Closed()) {
        found->second->Touch(++FUses);
        return found->second;
      }
    }
    Connected connected = TRY(ConnectTo(FDirectory, address));
    auto connection =
        std::make_shared<Outgoing>(FLoop, std::move(connected.fd), connected.peer, FTransportId);
    std::weak_ptr<Outgoing> weak = connection;
    connection->SetWatch(TRY(FLoop.Watch(connection->Fd(), true, [weak] {
      if (const auto open = weak.lock()) open->OnReadable();
    })));
    std::vector<std::shared_ptr<Outgoing>> closing;
    std::lock_guard lock(FMutex);
    std::shared_ptr<Outgoing>& entry = FOutgoing[address];
    // Another thread connected meanwhile: one connection per listener.
    if (entry && !fresh && !entry->Closed()) {
      closing.push_back(std::move(connection));
    } else {
      if (entry) closing.push_back(entry);
      entry = connection;
    }
    entry->Touch(++FUses);
    Prune(closing);
    return entry;
  }

  // Lets go of connections whose listener has gone, then of the least
  // recently used idle ones beyond the bound (closed by the caller, after
  // the lock).
  void Prune(std::vector<std::shared_ptr<Outgoing>>& closing) {
    std::vector<std::pair<std::uint64_t, PeerAddress>> idle;
    for (auto it = FOutgoing.begin(); it != FOutgoing.end();) {
      if (it->second->Closed()) {
        closing.push_back(std::move(it->second));
        it = FOutgoing.erase(it);
        continue;
      }
      if (it->second->Idle()) idle.emplace_back(it->second->LastUse(), it->first);
      ++it;
    }
    if (FOutgoing.size() <= kMaxIdleConnections) return;
    std::sort(idle.begin(), idle.end());
    const std::size_t excess = FOutgoing.size() - kMaxIdleConnections;
    for (std::size_t i = 0; i < idle.size() && i < excess; ++i) {
      const auto found = FOutgoing.find(idle[i].second);
      closing.push_back(std::move(found->second));
      FOutgoing.erase(found);
    }
  }

  EpollLoop& FLoop;
  const std::uint32_t FTransportId;
  const std::shared_ptr<const PrivateDirectory> FKeptDirectory;
  const PrivateDirectory& FDirectory;
  // Shared with the owners of its handles, which may outlive the link.
  const std::shared_ptr<NamedObjects> FObjects;
  const std::shared_ptr<Admission> FAdmission;
  std::atomic<std::uint64_t> FNextCall{1};
  std::atomic<std::uint64_t> FFailedPosts{0};
  std::mutex FMutex;
  std::map<PeerAddress, std::shared_ptr<Outgoing>> FOutgoing;
  std::uint64_t FUses = 0;
};

}  // namespace

}  // namespace nx::platform::posix

namespace nx::platform {

ErrorOr<bool> PeerLink::IsListening(PeerAddress address) {
  if (address == 0) return false;
  ErrorOr<posix::PrivateDirectory::Made> found = posix::PrivateDirectory::OpenExisting();
  if (found.IsError()) {
    if (found.Error().code == ENOENT) return false;
    return found.ReleaseError();
  }
  // Through the directory's descriptor: its path may be too long for a
  // socket address.
  const std::string path = "/proc/self/fd/" + std::to_string(found.Value().directory.Get()) + "/" +
                           posix::ListenerSocketName(address);
  sockaddr_un socketAddress{};
  socketAddress.sun_family = AF_UNIX;
  if (path.size() >= sizeof(socketAddress.sun_path))
    return posix::CodeError(ENAMETOOLONG, u"making a socket address of", path);
  std::memcpy(socketAddress.sun_path, path.data(), path.size());
  const posix::UniqueFd probe(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!probe) return posix::ErrnoError(u"making a socket to look at", path);
  if (::connect(probe.Get(), reinterpret_cast<const sockaddr*>(&socketAddress),
                sizeof(socketAddress)) == 0)
    return true;
  // No socket, or one nobody listens at any more (its listener died).
  if (errno == ENOENT || errno == ECONNREFUSED) return false;
  return posix::ErrnoError(u"connecting to",
                           found.Value().path + "/" + posix::ListenerSocketName(address));
}

// The loop must be an EpollLoop (EventLoop::Create makes one on POSIX).
ErrorOr<std::unique_ptr<PeerLink>> PeerLink::Open(EventLoop& loop, std::uint32_t transportId) {
  auto* epoll = dynamic_cast<posix::EpollLoop*>(&loop);
  if (epoll == nullptr)
    return posix::CodeError(EINVAL, u"opening the link on a loop without epoll", {});
  std::shared_ptr<const posix::PrivateDirectory> directory = TRY(posix::PrivateDirectory::Open());
  posix::SweepStaleListeners(*directory);
  std::unique_ptr<PeerLink> link =
      std::make_unique<posix::SocketLink>(*epoll, transportId, std::move(directory));
  return link;
}

}  // namespace nx::platform
