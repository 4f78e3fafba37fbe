#pragma once
// The ring of a connection's small posts (LinkWire.h): shared memory in a
// memfd that the sending side makes and passes once, so that a small post is
// a copy into the ring instead of a datagram; a datagram wakes the receiver
// only when it said it was about to sleep.
//
// One writer (the sender, under its connection's post lock) and one reader
// (the receiving loop's thread). Each keeps its own index and only publishes
// it to the other: nothing read from the ring is trusted, since the other
// process may write any byte of it at any time.
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/SecureBytes.h"
#include "platform/SystemError.h"
#include "platform/posix/PrivateDirectory.h"

namespace nx::platform::posix {

// The ring's memory, unmapped when it goes. Not wiped: the reader wipes each
// record as it takes it, and the pages of a memfd go back to the system (which
// clears them before anyone else has them) when the last mapping goes.
class RingMapping {
 public:
  RingMapping() = default;
  explicit RingMapping(std::byte* data) noexcept : FData(data) {}
  ~RingMapping();
  RingMapping(RingMapping&& other) noexcept;
  RingMapping& operator=(RingMapping&& other) noexcept;
  RingMapping(const RingMapping&) = delete;
  RingMapping& operator=(const RingMapping&) = delete;
  std::byte* Data() const noexcept { return FData; }

 private:
  std::byte* FData = nullptr;
};

class PostRingWriter {
 public:
  // A new ring: a memfd sized, sealed against resizing (so that no mapping of
  // it can fault) and mapped for writing.
  static ErrorOr<PostRingWriter> Make();

  // The memfd to pass to the receiver; closed once it went (the mapping stays).
  int Fd() const noexcept { return FFd.Get(); }
  void CloseFd() noexcept { FFd = UniqueFd(); }

  enum class Wrote {
    kYes,
    // Written, and the receiver said it sleeps: it wants a wake datagram.
    kYesWake,
    kFull,
    // The receiver's index is out of bounds: the ring is not used any more.
    kBroken,
  };
  // Writes the record of post `number` when there is room for it.
  Wrote Write(std::uint64_t number, std::span<const std::byte> body) noexcept;

 private:
  PostRingWriter(UniqueFd fd, RingMapping mapping) noexcept
      : FFd(std::move(fd)), FMapping(std::move(mapping)) {}
  UniqueFd FFd;
  RingMapping FMapping;
  // Bytes written in all, and the receiver's read index as last seen.
  std::uint64_t FWritten = 0;
  std::uint64_t FReadSeen = 0;
};

class PostRingReader {
 public:
  // Maps the ring a sender passed, when it is what the link makes: a memfd of
  // the ring's size sealed against shrinking and growing.
  static ErrorOr<PostRingReader> Map(int memfd);

  struct Record {
    std::uint64_t number = 0;
    std::uint32_t length = 0;
  };
  enum class Next { kNone, kRecord, kBroken };
  // Takes the sender's write index as it is now; the records before it are
  // what Peek and Take go through until the next snapshot (so a sender that
  // writes as fast as it is read does not keep a drain going). kBroken when
  // the index is out of bounds, said in `why`.
  Next Snapshot(const char16_t*& why) noexcept;
  // The next record of the snapshot, checked against the ring's bounds.
  Next Peek(Record& record, const char16_t*& why) noexcept;
  // Copies the peeked record's bytes out, wipes them in the ring and gives
  // the room back to the sender.
  SecureBytes Take(const Record& record);

  // Before the receiver's loop sleeps: says so to the sender, then looks
  // again. True when something came meanwhile (the loop then does not sleep,
  // and the flag is taken back).
  bool Sleep() noexcept;
  // The receiver is awake: a sender's next post needs no wake datagram.
  void Awake() noexcept;

 private:
  explicit PostRingReader(RingMapping mapping) noexcept : FMapping(std::move(mapping)) {}
  RingMapping FMapping;
  std::uint64_t FRead = 0;
  std::uint64_t FEnd = 0;
};

}  // namespace nx::platform::posix
