#pragma once
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <new>
#include <span>
#include <string_view>

#include "base/Exception.h"
#include "base/Lifetime.h"
#include "base/WideString.h"

namespace nx {

class EStreamError : public Exception {
 public:
  using Exception::Exception;
};
class EReadError : public EStreamError {
 public:
  EReadError() : EStreamError("Stream read error") {}
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
 public:
  EWriteError() : EStreamError("Stream write error") {}
};
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// Where a seek from `origin` by `offset` lands in a stream of memory, whose
// positions stay within what such a stream can hold; raises the stream error
// for a position before the start or beyond that.
std::size_t SeekedPosition(std::int64_t offset, TSeekOrigin origin, std::size_t position,
                           std::size_t size);

class TCustomMemoryStream;
class TMemoryStream;

// A byte stream with a position. Read and Write move as many bytes as they
// can and say how many; ReadBuffer and WriteBuffer demand all of them.
class TStream {
 public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  virtual ~TStream() = default;

  virtual std::size_t Read(void* buffer, std::size_t count) = 0;
  virtual std::size_t Write(const void* buffer, std::size_t count) = 0;
  // Positions before the start are refused; positions after the end are allowed.
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
  virtual std::int64_t Size();
  virtual void SetSize(std::int64_t size) = 0;

  std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(std::int64_t position) { Seek(position, TSeekOrigin::soBeginning); }
  // Bytes between the position and the end; 0 when the position is past it.
  std::int64_t Remaining();

  void ReadBuffer(void* buffer, std::size_t count);
  void WriteBuffer(const void* buffer, std::size_t count);
  // Copies count bytes from the source's position to this stream's position.
  void CopyFrom(TStream& source, std::int64_t count);

  // What kind of stream this is, for writers and readers that work on its
  // memory in place or only count: asked for every string of every message,
  // so a virtual call rather than a dynamic_cast (which compares type names).
  virtual TCustomMemoryStream* AsMemory() noexcept { return nullptr; }
  virtual TMemoryStream* AsGrowable() noexcept { return nullptr; }
  // True for a stream that only counts what is written to it.
  virtual bool CountsOnly() const noexcept { return false; }
};

// A stream whose whole content is one contiguous block in memory.
class TCustomMemoryStream : public TStream {
 public:
  std::size_t Read(void* buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(FSize); }
  TCustomMemoryStream* AsMemory() noexcept override { return this; }

  std::byte* Memory() noexcept NX_LIFETIMEBOUND { return FMemory; }
  const std::byte* Memory() const noexcept NX_LIFETIMEBOUND { return FMemory; }
  std::size_t DataSize() const noexcept { return FSize; }

  void SaveToStream(TStream& destination);
  void SaveToFile(std::u16string_view fileName);

 protected:
  std::byte* FMemory = nullptr;
  std::size_t FSize = 0;
  std::size_t FPosition = 0;
};

// Releases a block with a sized delete, the way the wiping allocators do.
struct SizedDelete {
  std::size_t size = 0;
  void operator()(std::byte* block) const noexcept { ::operator delete(block, size); }
};

// A growable memory stream.
class TMemoryStream : public TCustomMemoryStream {
 public:
  TMemoryStream() : TMemoryStream(false) {}
  ~TMemoryStream() override;
  TMemoryStream* AsGrowable() noexcept override { return this; }

  std::size_t Write(const void* buffer, std::size_t count) override;
  void SetSize(std::int64_t size) override;
  void SetCapacity(std::size_t capacity);
  std::size_t Capacity() const noexcept { return FCapacity; }
  // Releases the buffer; size and position become 0.
  void Clear();

  // Replaces the content with the source's whole content, read from its start.
  void LoadFromStream(TStream& source);
  void LoadFromFile(std::u16string_view fileName);

 protected:
  // With wipeReleasedMemory every buffer is zeroed before it is released or
  // replaced, and the bytes cut off by shrinking are zeroed at once.
  explicit TMemoryStream(bool wipeReleasedMemory) noexcept : FWipe(wipeReleasedMemory) {}

 private:
  void Reallocate(std::size_t capacity);
  void EnsureSize(std::size_t size);

  using Buffer = std::unique_ptr<std::byte[], SizedDelete>;

  Buffer FBuffer;
  std::size_t FCapacity = 0;
  bool FWipe;
};

// A stream over a memory region that the caller owns. It never grows beyond
// the region: writes past its end are cut short and raise the write error.
class TFixedMemoryStream : public TCustomMemoryStream {
 public:
  // The stream starts with `size` bytes of content (the whole region by default).
  explicit TFixedMemoryStream(std::span<std::byte> region);
  TFixedMemoryStream(std::span<std::byte> region, std::size_t size);
  // A read-only stream over the region: every write fails.
  explicit TFixedMemoryStream(std::span<const std::byte> region);

  std::size_t Write(const void* buffer, std::size_t count) override;
  void SetSize(std::int64_t size) override;

 private:
  std::size_t FCapacity;
  bool FReadOnly = false;
};

// A stream that keeps nothing: it counts what is written to it, so that a
// writer can learn the size it needs before it writes into a region of
// exactly that size. Reads give nothing.
class TCountingStream : public TStream {
 public:
  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(FSize); }
  bool CountsOnly() const noexcept override { return true; }
  void SetSize(std::int64_t size) override;

 private:
  std::size_t FPosition = 0;
  std::size_t FSize = 0;
};

enum class TFileMode { fmCreate, fmOpenRead, fmOpenReadWrite };

class TFileStream : public TStream {
 public:
  TFileStream(std::u16string_view fileName, TFileMode mode);

  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  void SetSize(std::int64_t size) override;

 private:
  WideString FPath;
  std::filebuf FFile;
};

}  // namespace nx
