/*
 * Implements the stream classes over owned memory, a caller's region, a byte counter and files.
 * TStream builds Size, ReadBuffer, WriteBuffer and CopyFrom from the Read, Write and Seek of each
 * subclass. The memory-based streams and the counting stream keep FSize and FPosition and resolve
 * seeks through SeekedPosition, which caps every position at the signed 32-bit maximum.
 * TMemoryStream grows and wipes its own buffer, TFixedMemoryStream writes only inside its region,
 * and TFileStream wraps a file buffer.
 */
#include "base/Streams.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <limits>

#include "base/SecureZero.h"

namespace nx {

namespace {

// Memory streams, the counting stream and their seeks stay at or below 2^31-1 bytes.
constexpr std::int64_t kMaxMemorySize = std::numeric_limits<std::int32_t>::max();

}  // namespace

// Adds the offset to the start, the current position or the size, and rejects a negative result, a
// result beyond kMaxMemorySize and a sum that would overflow; offset -10 from soEnd with size 100
// gives 90. Positions beyond the size are allowed.
std::size_t SeekedPosition(std::int64_t offset, TSeekOrigin origin, std::size_t position,
                           std::size_t size) {
  std::int64_t base = 0;
  if (origin == TSeekOrigin::soCurrent) base = static_cast<std::int64_t>(position);
  if (origin == TSeekOrigin::soEnd) base = static_cast<std::int64_t>(size);
  if ((offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset) ||
      base + offset < 0 || base + offset > kMaxMemorySize)
    throw EStreamError("Invalid stream position");
  return static_cast<std::size_t>(base + offset);
}

// --- TStream -----------------------------------------------------------------

std::int64_t TStream::Size() {
  // Only Seek is needed: it seeks to the end for the size, then returns to the saved position.
  const std::int64_t position = Position();
  const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(position, TSeekOrigin::soBeginning);
  return size;
}

std::int64_t TStream::Remaining() {
  const std::int64_t remaining = Size() - Position();
  return remaining > 0 ? remaining : 0;
}

void TStream::ReadBuffer(void* buffer, std::size_t count) {
  // A short transfer throws; a zero count never calls Read or Write.
  if (count != 0 && Read(buffer, count) != count) throw EReadError();
}

void TStream::WriteBuffer(const void* buffer, std::size_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError();
}

void TStream::CopyFrom(TStream& source, std::int64_t count) {
  // The count is checked against the source's remaining bytes first, so neither path reads past
  // its end.
  if (count < 0 || count > source.Remaining()) throw EReadError();
  if (TCustomMemoryStream* memory = source.AsMemory()) {
    // One write straight from the source's memory.
    const auto position = static_cast<std::size_t>(memory->Position());
    WriteBuffer(memory->Memory() + position, static_cast<std::size_t>(count));
    // Advances the source as a read would, so both paths leave it at the same position.
    memory->Seek(count, TSeekOrigin::soCurrent);
    return;
  }
  std::array<std::byte, 64 * 1024> chunk;
  while (count > 0) {
    // Copies in 64 KiB pieces; a 150,000-byte copy moves 65,536, 65,536 and 18,928 bytes.
    const std::size_t part = static_cast<std::size_t>(std::min<std::int64_t>(count, chunk.size()));
    source.ReadBuffer(chunk.data(), part);
    WriteBuffer(chunk.data(), part);
    count -= static_cast<std::int64_t>(part);
  }
  // The chunk may have carried secrets.
  SecureZero(chunk.data(), chunk.size());
}

// --- TCustomMemoryStream -----------------------------------------------------

std::size_t TCustomMemoryStream::Read(void* buffer, std::size_t count) {
  // A read at or past the end, possible after seeking beyond FSize, returns 0.
  if (FPosition >= FSize) return 0;
  const std::size_t part = std::min(count, FSize - FPosition);
  if (part == 0) return 0;
  std::memcpy(buffer, FMemory + FPosition, part);
  FPosition += part;
  return part;
}

std::int64_t TCustomMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  FPosition = SeekedPosition(offset, origin, FPosition, FSize);
  return static_cast<std::int64_t>(FPosition);
}

void TCustomMemoryStream::SaveToStream(TStream& destination) {
  destination.WriteBuffer(FMemory, FSize);
}

void TCustomMemoryStream::SaveToFile(std::u16string_view fileName) {
  TFileStream file(fileName, TFileMode::fmCreate);
  SaveToStream(file);
}

// --- TMemoryStream -----------------------------------------------------------

TMemoryStream::~TMemoryStream() { Reallocate(0); }

// Allocates exactly `capacity`, copies what fits, wipes the old block when FWipe is set, then
// swaps in the new one; capacity 0 frees the buffer, and a capacity below FSize drops the tail.
void TMemoryStream::Reallocate(std::size_t capacity) {
  Buffer replacement(nullptr, SizedDelete{capacity});
  if (capacity != 0) {
    replacement.reset(static_cast<std::byte*>(::operator new(capacity)));
    if (const std::size_t kept = std::min(FSize, capacity); kept != 0)
      std::memcpy(replacement.get(), FBuffer.get(), kept);
  }
  if (FWipe) SecureZero(FBuffer.get(), FCapacity);
  FBuffer = std::move(replacement);
  FCapacity = capacity;
  FMemory = FBuffer.get();
  FSize = std::min(FSize, capacity);
}

void TMemoryStream::SetCapacity(std::size_t capacity) {
  if (capacity > static_cast<std::size_t>(kMaxMemorySize))
    throw EStreamError("Out of memory while expanding memory stream");
  // Never goes below the current size, so the content is kept.
  Reallocate(std::max(capacity, FSize));
}

void TMemoryStream::EnsureSize(std::size_t size) {
  if (size <= FCapacity) return;
  if (size > static_cast<std::size_t>(kMaxMemorySize))
    throw EStreamError("Out of memory while expanding memory stream");
  // Grows geometrically so that a run of small writes stays linear; a write
  // beyond that step leaves an eighth of headroom, so that the small writes
  // after a large one (a page, then the rest of its message) do not copy it
  // again at half as much again.
  const std::size_t grown = std::max<std::size_t>(FCapacity + FCapacity / 2, 256);
  // With capacity 1000, a write ending at 1200 grows to 1500, while one ending at 4000 grows to
  // 4500.
  const std::size_t wanted = size > grown ? size + size / 8 : grown;
  Reallocate(std::min(wanted, static_cast<std::size_t>(kMaxMemorySize)));
}

std::size_t TMemoryStream::Write(const void* buffer, std::size_t count) {
  if (count == 0) return 0;
  // Compared as a subtraction so that FPosition + count cannot overflow.
  if (count > static_cast<std::size_t>(kMaxMemorySize) - FPosition)
    throw EStreamError("Out of memory while expanding memory stream");
  const std::size_t end = FPosition + count;
  EnsureSize(end);
  // Bytes between the old end and a position beyond it read as zeros.
  if (FPosition > FSize) std::memset(FMemory + FSize, 0, FPosition - FSize);
  std::memcpy(FMemory + FPosition, buffer, count);
  FSize = std::max(FSize, end);
  FPosition = end;
  return count;
}

void TMemoryStream::SetSize(std::int64_t size) {
  if (size < 0 || size > kMaxMemorySize)
    throw EStreamError("Out of memory while expanding memory stream");
  const auto newSize = static_cast<std::size_t>(size);
  // Grows to exactly the requested size, without the headroom EnsureSize adds.
  if (newSize > FCapacity) Reallocate(newSize);
  if (newSize > FSize) {
    // Growing exposes zeros; shrinking wipes the dropped tail when FWipe is set, and its storage
    // stays allocated.
    std::memset(FMemory + FSize, 0, newSize - FSize);
  } else if (FWipe) {
    SecureZero(FMemory + newSize, FSize - newSize);
  }
  FSize = newSize;
  FPosition = std::min(FPosition, FSize);
}

void TMemoryStream::Clear() {
  Reallocate(0);
  FSize = 0;
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  // Always loads from the source's start, whatever its position; the old content is replaced and
  // the position set to 0.
  source.SetPosition(0);
  const std::int64_t size = source.Size();
  SetSize(size);
  FPosition = 0;
  source.ReadBuffer(FMemory, FSize);
}

void TMemoryStream::LoadFromFile(std::u16string_view fileName) {
  TFileStream file(fileName, TFileMode::fmOpenRead);
  LoadFromStream(file);
}

// --- TCountingStream ---------------------------------------------------------

std::size_t TCountingStream::Read(void*, std::size_t) { return 0; }

// Counts bytes without storing them, so the size after a run of writes is the length the output
// would have; reads always return 0.
std::size_t TCountingStream::Write(const void*, std::size_t count) {
  if (count > static_cast<std::size_t>(kMaxMemorySize) - FPosition)
    throw EStreamError("Out of memory while expanding memory stream");
  FPosition += count;
  FSize = std::max(FSize, FPosition);
  return count;
}

std::int64_t TCountingStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  FPosition = SeekedPosition(offset, origin, FPosition, FSize);
  return static_cast<std::int64_t>(FPosition);
}

void TCountingStream::SetSize(std::int64_t size) {
  if (size < 0 || size > kMaxMemorySize)
    throw EStreamError("Out of memory while expanding memory stream");
  FSize = static_cast<std::size_t>(size);
  FPosition = std::min(FPosition, FSize);
}

// --- TFixedMemoryStream ------------------------------------------------------

TFixedMemoryStream::TFixedMemoryStream(std::span<std::byte> region)
    : TFixedMemoryStream(region, region.size()) {}

TFixedMemoryStream::TFixedMemoryStream(std::span<std::byte> region, std::size_t size)
    : FCapacity(region.size()) {
  // The starting size may be less than the region, and the rest remains writable capacity.
  if (size > region.size()) throw EStreamError("Invalid stream size");
  FMemory = region.data();
  FSize = size;
}

TFixedMemoryStream::TFixedMemoryStream(std::span<const std::byte> region)
    : FCapacity(region.size()), FReadOnly(true) {
  // Never written through: every write is refused below.
  FMemory = const_cast<std::byte*>(region.data());
  FSize = region.size();
}

std::size_t TFixedMemoryStream::Write(const void* buffer, std::size_t count) {
  // Writes are clipped to the region; a full or read-only stream returns 0, which WriteBuffer
  // turns into EWriteError.
  if (FReadOnly || FPosition >= FCapacity || count == 0) return 0;
  const std::size_t part = std::min(count, FCapacity - FPosition);
  // As in TMemoryStream, a gap left by seeking beyond the end is zero-filled before the write.
  if (FPosition > FSize) std::memset(FMemory + FSize, 0, FPosition - FSize);
  std::memcpy(FMemory + FPosition, buffer, part);
  FPosition += part;
  FSize = std::max(FSize, FPosition);
  return part;
}

void TFixedMemoryStream::SetSize(std::int64_t size) {
  if (FReadOnly || size < 0 || static_cast<std::uint64_t>(size) > FCapacity) throw EWriteError();
  const auto newSize = static_cast<std::size_t>(size);
  if (newSize > FSize) std::memset(FMemory + FSize, 0, newSize - FSize);
  FSize = newSize;
  FPosition = std::min(FPosition, FSize);
}

// --- TFileStream -------------------------------------------------------------

TFileStream::TFileStream(std::u16string_view fileName, TFileMode mode) : FPath(fileName) {
  // fmCreate adds writing and truncation, fmOpenReadWrite adds writing without truncation, and any
  // other mode opens for reading only.
  std::ios::openmode openMode = std::ios::binary | std::ios::in;
  if (mode == TFileMode::fmCreate) openMode |= std::ios::out | std::ios::trunc;
  if (mode == TFileMode::fmOpenReadWrite) openMode |= std::ios::out;
  if (FFile.open(std::filesystem::path(FPath.View()), openMode) == nullptr)
    throw EFOpenError(FormatMessage("Cannot open file \"%s\"", fileName));
}

std::size_t TFileStream::Read(void* buffer, std::size_t count) {
  std::size_t done = 0;
  auto* bytes = static_cast<char*>(buffer);
  while (done < count) {
    // Keeps each sgetn call within a signed 32-bit count and stops early at end of file; the
    // number of bytes read is returned.
    const auto part = static_cast<std::streamsize>(
        std::min<std::size_t>(count - done, std::numeric_limits<std::int32_t>::max()));
    const std::streamsize got = FFile.sgetn(bytes + done, part);
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::size_t TFileStream::Write(const void* buffer, std::size_t count) {
  std::size_t done = 0;
  const auto* bytes = static_cast<const char*>(buffer);
  while (done < count) {
    const auto part = static_cast<std::streamsize>(
        std::min<std::size_t>(count - done, std::numeric_limits<std::int32_t>::max()));
    const std::streamsize put = FFile.sputn(bytes + done, part);
    // A short put ends the loop, and WriteBuffer then raises EWriteError.
    if (put <= 0) break;
    done += static_cast<std::size_t>(put);
  }
  return done;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::ios::seekdir direction = std::ios::beg;
  if (origin == TSeekOrigin::soCurrent) direction = std::ios::cur;
  if (origin == TSeekOrigin::soEnd) direction = std::ios::end;
  // Moves the shared get and put position; a failed seek returns -1, which raises EStreamError.
  const std::streamoff position = FFile.pubseekoff(offset, direction, std::ios::in | std::ios::out);
  if (position < 0) throw EStreamError("Invalid stream position");
  return position;
}

void TFileStream::SetSize(std::int64_t size) {
  if (size < 0) throw EWriteError();
  const std::int64_t position = Position();
  // Flushes buffered writes before resizing through the filesystem, so pending bytes are neither
  // lost nor written past the new end later.
  if (FFile.pubsync() != 0) throw EWriteError();
  std::error_code error;
  std::filesystem::resize_file(std::filesystem::path(FPath.View()),
                               static_cast<std::uintmax_t>(size), error);
  if (error) throw EWriteError();
  // Re-reads the file's end and keeps the position, as a native handle would.
  Seek(position, TSeekOrigin::soBeginning);
}

}  // namespace nx
