/*
 * A ring of posts shared between two processes through a sealed memfd: the sender creates, sizes,
 * seals and maps it, and the receiver maps it only after checking those seals and its size. Both
 * sides keep 64-bit indices that only grow and are masked into the ring, so each record is a
 * header and a body padded to 8 bytes, possibly split across the end. The receiver calls Snapshot,
 * then Peek and Take for each record up to the snapshot's end. A sleeping flag, paired with the
 * write index, tells the sender when a write must also wake the receiver.
 */
#include "platform/posix/PostRing.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <utility>

#include "base/SecureZero.h"
#include "platform/posix/LinkWire.h"
#include "platform/posix/SystemFailure.h"

namespace nx::platform::posix {
namespace {

// Indices are masked rather than taken modulo, which holds only while kLinkRingCapacity is a power
// of two.
constexpr std::size_t kMask = kLinkRingCapacity - 1;

// Rounds up to a multiple of 8: 13 becomes 16, 16 stays 16, 0 stays 0.
std::uint64_t Padded(std::uint64_t length) noexcept { return (length + 7) & ~std::uint64_t{7}; }

// The room a record of `length` body bytes takes in the ring.
std::uint64_t RecordRoom(std::uint64_t length) noexcept {
  return sizeof(LinkRingRecord) + Padded(length);
}

template <typename T>
std::atomic_ref<T> At(std::byte* ring, std::size_t offset) noexcept {
  // The indices and flag live in memory shared with another process, so they must be atomic
  // without any lock.
  static_assert(std::atomic_ref<T>::is_always_lock_free);
  return std::atomic_ref<T>(*reinterpret_cast<T*>(ring + offset));
}

std::byte* Records(std::byte* ring) noexcept { return ring + kLinkRingRecordsAt; }

// Copies between the ring at index `at` (wrapping at the end) and `bytes`.
void CopyIn(std::byte* ring, std::uint64_t at, const void* bytes, std::size_t length) noexcept {
  const std::size_t offset = at & kMask;
  // When the copy crosses the end, `first` bytes go up to the end and the rest to the start;
  // otherwise `length - first` is 0 and the second copy does nothing.
  const std::size_t first = std::min(length, kLinkRingCapacity - offset);
  std::memcpy(Records(ring) + offset, bytes, first);
  std::memcpy(Records(ring), static_cast<const std::byte*>(bytes) + first, length - first);
}

void CopyOut(std::byte* ring, std::uint64_t at, void* bytes, std::size_t length) noexcept {
  const std::size_t offset = at & kMask;
  const std::size_t first = std::min(length, kLinkRingCapacity - offset);
  std::memcpy(bytes, Records(ring) + offset, first);
  std::memcpy(static_cast<std::byte*>(bytes) + first, Records(ring), length - first);
}

void Wipe(std::byte* ring, std::uint64_t at, std::size_t length) noexcept {
  const std::size_t offset = at & kMask;
  const std::size_t first = std::min(length, kLinkRingCapacity - offset);
  SecureZero(Records(ring) + offset, first);
  SecureZero(Records(ring), length - first);
}

ErrorOr<RingMapping> MapRing(int fd) {
  void* data = ::mmap(nullptr, kLinkRingBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) return ErrnoError(u"mapping the ring of a connection's posts", {});
  return RingMapping(static_cast<std::byte*>(data));
}

}  // namespace

// A moved-from mapping holds null and unmaps nothing.
RingMapping::~RingMapping() {
  if (FData != nullptr) ::munmap(FData, kLinkRingBytes);
}

RingMapping::RingMapping(RingMapping&& other) noexcept
    : FData(std::exchange(other.FData, nullptr)) {}

RingMapping& RingMapping::operator=(RingMapping&& other) noexcept {
  if (this != &other) {
    // The mapping being replaced is released first, so assigning over a live mapping does not leak
    // it.
    if (FData != nullptr) ::munmap(FData, kLinkRingBytes);
    FData = std::exchange(other.FData, nullptr);
  }
  return *this;
}

// --- The sender's side --------------------------------------------------------

ErrorOr<PostRingWriter> PostRingWriter::Make() {
  UniqueFd fd(::memfd_create("nxNMHost-posts", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd) return ErrnoError(u"creating a memfd for the ring of posts", {});
  // Sizing must come before sealing, since the seals forbid resizing afterwards; F_SEAL_SEAL stops
  // anyone from changing the seals later.
  if (::ftruncate(fd.Get(), static_cast<off_t>(kLinkRingBytes)) != 0)
    return ErrnoError(u"sizing the ring of posts", {});
  if (::fcntl(fd.Get(), F_ADD_SEALS, kLinkRingSeals | F_SEAL_SEAL) != 0)
    return ErrnoError(u"sealing the ring of posts", {});
  RingMapping mapping = TRY(MapRing(fd.Get()));
  return PostRingWriter(std::move(fd), std::move(mapping));
}

PostRingWriter::Wrote PostRingWriter::Write(std::uint64_t number,
                                            std::span<const std::byte> body) noexcept {
  std::byte* ring = FMapping.Data();
  const std::uint64_t room = RecordRoom(body.size());
  // A body longer than the ring allows is reported as full, not as a broken ring.
  if (body.size() > kLinkRingBodyMax) return Wrote::kFull;
  // The receiver's index is read again only when the room seen last is short:
  // its cache line stays with the receiver meanwhile.
  if (kLinkRingCapacity - (FWritten - FReadSeen) < room) {
    const std::uint64_t read =
        At<std::uint64_t>(ring, kLinkRingReadIndexAt).load(std::memory_order_acquire);
    // A read index that went backwards or past what was written cannot come from a well-behaved
    // receiver, so the ring is treated as broken.
    if (read < FReadSeen || read > FWritten) return Wrote::kBroken;
    FReadSeen = read;
    if (kLinkRingCapacity - (FWritten - FReadSeen) < room) return Wrote::kFull;
  }
  LinkRingRecord record;
  record.length = static_cast<std::uint32_t>(body.size());
  record.number = number;
  CopyIn(ring, FWritten, &record, sizeof(record));
  CopyIn(ring, FWritten + sizeof(record), body.data(), body.size());
  const std::uint64_t zeros = 0;
  // Fills the 0 to 7 bytes of padding with zeros, so the bytes after the body are always written.
  CopyIn(ring, FWritten + sizeof(record) + body.size(), &zeros, Padded(body.size()) - body.size());
  FWritten += room;
  // Sequentially consistent, as the receiver's store of its flag and load of
  // this index in Sleep: either it sees this record, or this sees its flag.
  At<std::uint64_t>(ring, kLinkRingWriteIndexAt).store(FWritten, std::memory_order_seq_cst);
  std::atomic_ref<std::uint32_t> sleeping = At<std::uint32_t>(ring, kLinkRingSleepingAt);
  // The plain load avoids writing to the shared line while the flag is clear. The exchange reports
  // a wake only if the flag was still set, so a receiver that already cleared it is not woken
  // again.
  if (sleeping.load(std::memory_order_seq_cst) != 0 &&
      sleeping.exchange(0, std::memory_order_relaxed) != 0)
    return Wrote::kYesWake;
  return Wrote::kYes;
}

// --- The receiver's side ------------------------------------------------------

ErrorOr<PostRingReader> PostRingReader::Map(int memfd) {
  const int seals = ::fcntl(memfd, F_GET_SEALS);
  if (seals < 0) return ErrnoError(u"reading the seals of the ring of posts", {});
  // All the seals the link needs must be present, so the sender cannot shrink or resize the memory
  // while it is mapped here.
  if ((seals & kLinkRingSeals) != kLinkRingSeals)
    return CodeError(EPERM, u"taking a ring of posts that can be resized", {});
  struct stat status;
  if (::fstat(memfd, &status) != 0) return ErrnoError(u"inspecting the ring of posts", {});
  // The mapping always covers kLinkRingBytes, so a file of another size is refused before it is
  // mapped.
  if (status.st_size != static_cast<off_t>(kLinkRingBytes))
    return CodeError(EBADMSG, u"taking a ring of posts of another size than the link's", {});
  RingMapping mapping = TRY(MapRing(memfd));
  return PostRingReader(std::move(mapping));
}

PostRingReader::Next PostRingReader::Snapshot(const char16_t*& why) noexcept {
  const std::uint64_t written =
      At<std::uint64_t>(FMapping.Data(), kLinkRingWriteIndexAt).load(std::memory_order_acquire);
  // The write index may lead by at most one ring's capacity. Anything else means the sender broke
  // the ring.
  if (written < FRead || written - FRead > kLinkRingCapacity) {
    why = u"a ring of posts whose write index is out of bounds";
    return Next::kBroken;
  }
  // Peek and Take stay within FEnd until the next Snapshot, even if the sender writes more
  // meanwhile.
  FEnd = written;
  return FEnd == FRead ? Next::kNone : Next::kRecord;
}

PostRingReader::Next PostRingReader::Peek(Record& record, const char16_t*& why) noexcept {
  if (FEnd == FRead) return Next::kNone;
  // Peek never advances FRead; the record is consumed only by Take. Every header field is checked,
  // because the sender can write anything into the shared memory.
  if (FEnd - FRead < sizeof(LinkRingRecord)) {
    why = u"a ring of posts that ends inside a record";
    return Next::kBroken;
  }
  LinkRingRecord header;
  CopyOut(FMapping.Data(), FRead, &header, sizeof(header));
  if (header.length > kLinkRingBodyMax || header.reserved != 0) {
    why = u"a record of the ring of posts longer than the longest";
    return Next::kBroken;
  }
  if (RecordRoom(header.length) > FEnd - FRead) {
    why = u"a record of the ring of posts beyond its write index";
    return Next::kBroken;
  }
  record.number = header.number;
  record.length = header.length;
  return Next::kRecord;
}

SecureBytes PostRingReader::Take(const Record& record) {
  std::byte* ring = FMapping.Data();
  // The length checked by Peek, not what the ring says now.
  SecureBytes bytes(record.length);
  CopyOut(ring, FRead + sizeof(LinkRingRecord), bytes.data(), record.length);
  const std::uint64_t room = RecordRoom(record.length);
  // The consumed bytes are zeroed before the read index is released, so a post's content does not
  // stay in shared memory once the sender may reuse the space.
  Wipe(ring, FRead, room);
  FRead += room;
  At<std::uint64_t>(ring, kLinkRingReadIndexAt).store(FRead, std::memory_order_release);
  return bytes;
}

// Returns false when nothing was written, leaving the flag set so the caller may wait for a wake.
// Returns true when records arrived, clearing the flag so the caller reads them instead.
bool PostRingReader::Sleep() noexcept {
  std::byte* ring = FMapping.Data();
  std::atomic_ref<std::uint32_t> sleeping = At<std::uint32_t>(ring, kLinkRingSleepingAt);
  sleeping.store(1, std::memory_order_seq_cst);
  const std::uint64_t written =
      At<std::uint64_t>(ring, kLinkRingWriteIndexAt).load(std::memory_order_seq_cst);
  if (written == FRead) return false;
  sleeping.store(0, std::memory_order_relaxed);
  return true;
}

void PostRingReader::Awake() noexcept {
  std::atomic_ref<std::uint32_t> sleeping = At<std::uint32_t>(FMapping.Data(), kLinkRingSleepingAt);
  // Clears the flag after a wake; the load first skips a needless write to the shared line.
  if (sleeping.load(std::memory_order_relaxed) != 0) sleeping.store(0, std::memory_order_relaxed);
}

}  // namespace nx::platform::posix
