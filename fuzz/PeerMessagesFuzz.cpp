// Writes input bytes as packets on a connection to this thread's socket, as
// any process of the user can (it lives in the private directory and admits
// the same user), and lets the thread take them in as it does while it pumps:
// posted, sent and notified messages for its window or for windows that are
// not its own, forged replies, packets of the wrong size. Every packet must be
// held to the wire size, queued only for the thread's own window, and every
// send answered once on the connection it came on; nothing may crash, and a
// peer that misbehaves is dropped.
//
// The peer hands over a block arena first, as the peer channel does, so that
// blocks that come with messages are taken in (or refused) against a real
// one.
//
// The input is a list of packets: a byte below 0x80 starts a whole message
// (the bytes of one that follow; its window is XORed with the thread's
// window, so that 0 names it); a byte from 0x80 to 0x9F a message with the
// block that travels with it (run, generation, size and name as the input
// gives them); from 0xA0 to 0xBF a message with a block and an event (its
// token and name, as the input gives them); any other byte starts a packet of
// (byte - 0xC0) bytes, a size the receiver must refuse unless it is exactly
// one of those three.
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "PrivateRuntime.h"
#include "platform/Messages.h"
#include "platform/Windows.h"
#include "platform/posix/PeerChannel.h"
#include "platform/posix/PrivateDirectory.h"

namespace {

using namespace nx;
using namespace nx::platform::posix;
using nx::platform::WindowHandle;

constexpr std::size_t kMaxPackets = 256;

struct Setup {
  Setup() {
    window = platform::CreateWindowFor(
        {}, [this](WindowHandle, std::uint32_t, std::uintptr_t wParam, std::intptr_t lParam) {
          ++served;
          return static_cast<std::intptr_t>(wParam) ^ lParam;
        });
    if (window == 0) __builtin_trap();
  }

  // A connection to this thread's socket, taken in by the thread.
  bool Connect() {
    const std::string path = PrivateDirectory::Instance().PathOf(
        "t" + std::to_string(platform::CurrentThreadId()) + ".sock");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) __builtin_trap();
    std::memcpy(address.sun_path, path.data(), path.size());
    peer = UniqueFd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!peer ||
        ::connect(peer.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      peer = UniqueFd();
      return false;
    }
    if (!arena) {
      arena = UniqueFd(::memfd_create("fuzz-arena", MFD_CLOEXEC | MFD_ALLOW_SEALING));
      if (!arena || ::ftruncate(arena.Get(), BlockArena::kArenaBytes) != 0 ||
          ::fcntl(arena.Get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) != 0)
        __builtin_trap();
    }
    if (!PeerConnection(::fcntl(peer.Get(), F_DUPFD_CLOEXEC, 0)).WriteArena(arena.Get()))
      __builtin_trap();
    platform::WaitForThreadInput(10);
    return true;
  }

  WindowHandle window = 0;
  std::size_t served = 0;
  UniqueFd peer;
  UniqueFd arena;
  std::multiset<std::uint64_t> unanswered;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UsePrivateRuntimeDirectory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup setup;
  if (!setup.peer && !setup.Connect()) __builtin_trap();

  // Ids of the sends written and not yet answered; one answer takes one.
  std::multiset<std::uint64_t>& sends = setup.unanswered;
  std::size_t packets = 0;
  std::size_t at = 0;
  bool closed = false;
  while (at < size && packets < kMaxPackets) {
    const std::uint8_t lead = data[at++];
    WirePacket whole;
    const void* packet = &whole;
    std::size_t length = lead < 0x80   ? sizeof(WireMessage)
                         : lead < 0xA0 ? kWireWithBlock
                                       : sizeof(WirePacket);
    if (lead < 0xC0) {
      if (size - at < length) break;
      std::memcpy(&whole, data + at, length);
      whole.message.window ^= setup.window;
    } else {
      length = lead - 0xC0u;
      if (size - at < length) break;
      packet = data + at;
    }
    at += length;
    const ssize_t sent = ::send(setup.peer.Get(), packet, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK) closed = true;
      break;
    }
    ++packets;
    if (length == sizeof(WireMessage) || length == kWireWithBlock || length == sizeof(WirePacket)) {
      WireMessage written;
      std::memcpy(&written, packet, sizeof written);
      if (written.kind == kWireSend) sends.insert(written.id);
    }
  }

  // The thread takes a bounded batch per peer at each look.
  for (std::size_t round = 0; round < packets / 64 + 3; ++round) platform::ProcessPendingMessages();

  for (;;) {
    WireMessage answer;
    const ssize_t received = ::recv(setup.peer.Get(), &answer, sizeof answer, MSG_DONTWAIT);
    if (received < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK) closed = true;
      break;
    }
    if (received == 0) {
      closed = true;  // the thread dropped this peer
      break;
    }
    // Only whole answers, only to sends, and no send answered twice.
    if (received != sizeof answer || (answer.kind != kWireReply && answer.kind != kWireFailed))
      __builtin_trap();
    const auto found = sends.find(answer.id);
    if (found == sends.end()) __builtin_trap();
    sends.erase(found);
  }
  if (closed) {
    // Sends that were still queued when the thread dropped the peer are
    // answered no more.
    setup.peer = UniqueFd();
    sends.clear();
  }
  return 0;
}
