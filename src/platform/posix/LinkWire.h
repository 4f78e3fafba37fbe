#pragma once
// What travels on a connection of the POSIX link (SocketLink.h): one
// SOCK_SEQPACKET datagram per message, a fixed header then the body's bytes
// inline; a body beyond kLinkInlineMax travels instead in a memfd passed with
// the datagram (SCM_RIGHTS), sealed against writing, growing and shrinking,
// and the datagram is the header alone. Small posts travel instead through a
// ring in shared memory (PostRing.h) that the connecting side passes once; a
// header-only datagram wakes the receiver when it said it sleeps. Posts are
// numbered on their connection, so that the receiver hands them on in the
// order they went, whichever way each came. The receiver refuses any datagram
// or record that breaks a rule below; nothing a peer writes is taken on trust.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/PeerLink.h"
#include "platform/SystemError.h"

namespace nx::platform::posix {

inline constexpr std::uint32_t kLinkMagic = 0x314C586E;  // "nXL1"

enum LinkKind : std::uint8_t {
  kLinkCall = 1,
  // Its call number is the post's number on the connection (from 1).
  kLinkPost = 2,
  kLinkAnswer = 3,
  // The ring of the connection's posts, in the memfd that comes with it; the
  // header's body length is the memfd's size, its call number that of the
  // first post that may come through the ring. Once per connection.
  kLinkRing = 4,
  // A header alone: records wait in the ring.
  kLinkWake = 5,
};

enum LinkFlag : std::uint8_t {
  // The body is in the memfd that came with the datagram.
  kLinkInMemfd = 1,
  // An answer: the receiver took the call but answered nothing.
  kLinkNoAnswer = 2,
};

struct LinkHeader {
  std::uint32_t magic = kLinkMagic;
  // The conversation's identifier (PeerLink::Open): any other is refused.
  std::uint32_t transportId = 0;
  std::uint8_t kind = 0;
  std::uint8_t flags = 0;
  std::uint16_t reserved = 0;
  std::uint32_t reserved2 = 0;
  // A call's number on its connection; its answer carries the same.
  std::uint64_t callNumber = 0;
  // The body's length: the bytes after the header, or the memfd's size.
  std::uint64_t bodyLength = 0;
};
static_assert(sizeof(LinkHeader) == 32);

// Bodies up to this size travel in the datagram itself.
inline constexpr std::size_t kLinkInlineMax = 64 * 1024;
// No body is larger (a 16 MiB page is 32 MiB of UTF-16 text).
inline constexpr std::uint64_t kLinkBodyMax = 256ull << 20;
// Connections a link accepts, in all and from one process.
inline constexpr std::size_t kLinkMaxConnections = 256;
inline constexpr std::size_t kLinkMaxConnectionsPerProcess = 16;
// How long a post waits for room in a full socket.
inline constexpr unsigned kLinkPostRoomWaitMs = 1000;
// The seals a body's memfd must carry.
inline constexpr int kLinkSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;

// The ring of posts: three indexes, each on a cache line of its own, then the
// records. The indexes count bytes since the start (a record's place is its
// index modulo the capacity). The sender writes the write index, the receiver
// the read index and the sleeping flag (the sender clears the flag when it
// sends the wake datagram).
inline constexpr std::size_t kLinkRingWriteIndexAt = 0;
inline constexpr std::size_t kLinkRingReadIndexAt = 64;
inline constexpr std::size_t kLinkRingSleepingAt = 128;
inline constexpr std::size_t kLinkRingRecordsAt = 256;
inline constexpr std::size_t kLinkRingCapacity = 512 * 1024;
inline constexpr std::size_t kLinkRingBytes = kLinkRingRecordsAt + kLinkRingCapacity;
static_assert((kLinkRingCapacity & (kLinkRingCapacity - 1)) == 0);
// A record: this header, the body, zeros up to a multiple of 8 bytes; it may
// wrap around the end of the capacity.
struct LinkRingRecord {
  std::uint32_t length = 0;
  std::uint32_t reserved = 0;
  // The post's number on its connection.
  std::uint64_t number = 0;
};
static_assert(sizeof(LinkRingRecord) == 16);
// The longest body a record carries; longer ones go as datagrams.
inline constexpr std::size_t kLinkRingBodyMax = 8 * 1024;
// The seals a ring's memfd must carry (it is written by both sides).
inline constexpr int kLinkRingSeals = F_SEAL_SHRINK | F_SEAL_GROW;
// Post datagrams a receiver keeps while it waits for an earlier post.
inline constexpr std::size_t kLinkPostsHeldMax = 16;

// "l<8 hex digits>.sock": a listener's socket in the private directory.
std::string ListenerSocketName(PeerAddress address);
class PrivateDirectory;
// The socket address of a listener in `directory` (through /proc/self/fd when
// the path is too long for one).
ErrorOr<void> ListenerSocketAddress(const PrivateDirectory& directory, PeerAddress address,
                                    sockaddr_un& socketAddress, socklen_t& length);

}  // namespace nx::platform::posix
