// Writes input bytes as datagrams on a connection to a listener of the POSIX
// link (platform/posix/SocketLink.cpp), as any process of the user can (the
// socket lives in the private directory and admits the same user), with a
// memfd beside a datagram where the input asks for one, and lets the loop
// take them in: calls, posts and answers of any size and kind, for this
// conversation or another, bodies inline or in memfds sealed or not, of the
// size their header says or another, datagrams cut short or too long. Every
// length and count must be held to its bound; a call taken is answered (or
// dropped) once; a body's bytes are readable in whole; nothing may crash.
//
// The input is a list of records, each started by a byte `c`:
// - c % 4 == 0: a datagram with a header built from the input: kind
//   (byte % 4), flags (byte), call number (byte), the transport identifier
//   (this conversation's unless a byte says otherwise), the body length (two
//   bytes) and that many bytes of body after it, as far as the input goes;
// - c % 4 == 1: (byte + 1) raw bytes as one datagram;
// - c % 4 == 2: a header for a body in a memfd of (two bytes % 4096 * 64)
//   bytes,
//   the header's length that or another (a byte), its seals from a byte;
// - c % 4 == 3: the same header with several memfds beside it (byte % 4 + 2).
// A header of the ring's kind (kLinkRing) in a record of type 2 carries a
// ring instead: a memfd of the ring's size, its seals from a byte, its write
// index (two bytes, times 8) and the start of its records (a byte's count
// of bytes) from the input; a wake datagram follows it.
// Bit 0x80 of `c` makes the handler answer the calls of the datagrams that
// follow; without it they are dropped.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "PrivateRuntime.h"
#include "posix/DatagramSender.h"
#include "platform/Diagnostics.h"
#include "platform/EventLoop.h"
#include "platform/PeerLink.h"
#include "platform/posix/LinkWire.h"
#include "platform/posix/PrivateDirectory.h"

namespace {

using namespace nx::platform;
using namespace nx::platform::posix;

constexpr std::uint32_t kTransportId = 0x5EED;
constexpr std::size_t kMaxRecords = 64;

void IgnoreRecord(std::u16string_view, std::u16string_view) noexcept {}

struct Setup {
  Setup() {
    SetErrorRecorder(&IgnoreRecord);
    auto madeLoop = EventLoop::Create();
    if (madeLoop.IsError()) __builtin_trap();
    loop = madeLoop.ReleaseValue();
    auto opened = PeerLink::Open(*loop, kTransportId);
    if (opened.IsError()) __builtin_trap();
    link = opened.ReleaseValue();
    auto listening = link->Listen([this](std::unique_ptr<IncomingMessage> message) {
      // Every byte of the body is there to be read.
      std::uint8_t sum = 0;
      for (const std::byte b : message->Body())
        sum = static_cast<std::uint8_t>(sum + std::to_integer<std::uint8_t>(b));
      checksum = static_cast<std::uint8_t>(checksum ^ sum);
      if (answer && message->IsCall()) {
        const std::byte reply[2] = {std::byte{'o'}, std::byte{sum}};
        [[maybe_unused]] const auto answered = message->Answer(reply);
      }
    });
    if (listening.IsError()) __builtin_trap();
    listener = listening.ReleaseValue();
    if (MakeAddress(listener->Address(), address, addressLength).IsError()) __builtin_trap();
  }

  static ErrorOr<void> MakeAddress(PeerAddress to, sockaddr_un& socketAddress, socklen_t& length) {
    const std::unique_ptr<PrivateDirectory> directory = TRY(PrivateDirectory::Open());
    return ListenerSocketAddress(*directory, to, socketAddress, length);
  }

  std::unique_ptr<EventLoop> loop;
  std::unique_ptr<PeerLink> link;
  std::unique_ptr<Listener> listener;
  sockaddr_un address{};
  socklen_t addressLength = 0;
  bool answer = false;
  std::uint8_t checksum = 0;
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : FData(data), FSize(size) {}
  bool Empty() const noexcept { return FAt >= FSize; }
  std::uint8_t Byte() noexcept { return FAt < FSize ? FData[FAt++] : 0; }
  std::uint16_t Word() noexcept {
    const std::uint16_t low = Byte();
    return static_cast<std::uint16_t>(low | (Byte() << 8));
  }
  // Up to `count` bytes, as far as the input goes.
  std::vector<char> Bytes(std::size_t count) {
    const std::size_t taken = std::min(count, FSize - std::min(FAt, FSize));
    std::vector<char> bytes(FData + FAt, FData + FAt + taken);
    FAt += taken;
    return bytes;
  }

 private:
  const std::uint8_t* FData;
  std::size_t FSize;
  std::size_t FAt = 0;
};

// Sends without waiting: a full socket drops the datagram, as a peer that
// gives up would.
void Send(int socket, const std::vector<char>& bytes, const std::vector<int>& descriptors) {
  [[maybe_unused]] const ssize_t sent = nx::testing::SendDatagram(
      socket, bytes.data(), bytes.size(), descriptors, MSG_NOSIGNAL | MSG_DONTWAIT);
}

LinkHeader HeaderFrom(Input& input) {
  LinkHeader header;
  header.kind = static_cast<std::uint8_t>(input.Byte() % 6);
  header.flags = input.Byte();
  header.callNumber = input.Byte();
  const std::uint8_t other = input.Byte();
  header.transportId = other < 0xF0 ? kTransportId : kTransportId + other;
  return header;
}

std::vector<char> Bytes(const LinkHeader& header, const std::vector<char>& body = {}) {
  std::vector<char> bytes(reinterpret_cast<const char*>(&header),
                          reinterpret_cast<const char*>(&header) + sizeof(header));
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}

int Memfd(std::size_t size, std::uint8_t sealBits) {
  const int memfd = ::memfd_create("fuzz-body", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (memfd < 0) return -1;
  if (::ftruncate(memfd, static_cast<off_t>(size)) != 0) {
    ::close(memfd);
    return -1;
  }
  int seals = 0;
  if (sealBits & 1) seals |= F_SEAL_SHRINK;
  if (sealBits & 2) seals |= F_SEAL_GROW;
  if (sealBits & 4) seals |= F_SEAL_WRITE;
  if (sealBits & 8) seals |= F_SEAL_SEAL;
  if (seals != 0) ::fcntl(memfd, F_ADD_SEALS, seals);
  return memfd;
}

// A ring of posts written from the input, passed, then a wake.
void SendRing(int socket, LinkHeader header, Input& input) {
  const int memfd = Memfd(kLinkRingBytes, input.Byte());
  if (memfd < 0) return;
  void* mapped = ::mmap(nullptr, kLinkRingBytes, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
  if (mapped != MAP_FAILED) {
    auto* ring = static_cast<char*>(mapped);
    const std::uint64_t written = std::uint64_t{input.Word()} * 8;
    std::memcpy(ring + kLinkRingWriteIndexAt, &written, sizeof(written));
    const std::vector<char> records = input.Bytes(input.Byte());
    if (!records.empty()) std::memcpy(ring + kLinkRingRecordsAt, records.data(), records.size());
    ::munmap(mapped, kLinkRingBytes);
  }
  header.bodyLength = kLinkRingBytes;
  Send(socket, Bytes(header), {memfd});
  ::close(memfd);
  LinkHeader wake;
  wake.transportId = header.transportId;
  wake.kind = kLinkWake;
  Send(socket, Bytes(wake), {});
}

// Reads and drops what came back (answers), so that the socket never fills;
// stops at the end of the connection (the link may drop a peer).
void DrainAnswers(int socket) {
  char buffer[512];
  while (::recv(socket, buffer, sizeof(buffer), MSG_DONTWAIT | MSG_TRUNC) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  nx::fuzz::UsePrivateRuntimeDirectory();
  TheSetup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Setup& setup = TheSetup();
  const int socket = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (socket < 0) return 0;
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&setup.address), setup.addressLength) !=
      0) {
    ::close(socket);
    return 0;
  }
  Input input(data, size);
  setup.answer = false;
  for (std::size_t record = 0; record < kMaxRecords && !input.Empty(); ++record) {
    const std::uint8_t control = input.Byte();
    setup.answer = (control & 0x80) != 0;
    switch (control % 4) {
      case 0: {
        LinkHeader header = HeaderFrom(input);
        header.bodyLength = input.Word();
        Send(socket, Bytes(header, input.Bytes(header.bodyLength)), {});
        break;
      }
      case 1:
        Send(socket, input.Bytes(static_cast<std::size_t>(input.Byte()) + 1), {});
        break;
      case 2:
      case 3: {
        LinkHeader header = HeaderFrom(input);
        if (control % 4 == 2 && header.kind == kLinkRing) {
          SendRing(socket, header, input);
          break;
        }
        const std::size_t memfdSize = static_cast<std::size_t>(input.Word() % 4096) * 64;
        const std::uint8_t lengthChange = input.Byte();
        header.bodyLength = lengthChange < 0xE0 ? memfdSize : memfdSize + lengthChange - 0xF0;
        const std::uint8_t seals = input.Byte();
        const int count = control % 4 == 2 ? 1 : input.Byte() % 4 + 2;
        std::vector<int> memfds;
        for (int i = 0; i < count; ++i) {
          const int memfd = Memfd(memfdSize, seals);
          if (memfd >= 0) memfds.push_back(memfd);
        }
        Send(socket, Bytes(header), memfds);
        for (const int memfd : memfds) ::close(memfd);
        break;
      }
    }
    // The loop takes in what is there, one pass per datagram.
    setup.loop->RunOnce(0);
    DrainAnswers(socket);
  }
  setup.loop->RunOnce(0);
  DrainAnswers(socket);
  ::close(socket);
  // The link sees the connection go before the next input comes.
  setup.loop->RunOnce(0);
  return 0;
}
