/*
 * Opens a shared memory block, either backed by a file opened for mapping or named and sized by
 * GetMappingInfo, and maps its whole view into this process. The constructor opens the file and
 * then calls Create; Release unmaps and closes the block but keeps the file handle, which only the
 * destructor closes. ThCustomMappedStream then reads and writes such memory as a fixed-size
 * stream.
 */
#include "transport/hMappedObject.h"

#include <cstring>
#include <mutex>
#include <random>

#include "platform/Diagnostics.h"

namespace nx {

ThMappedObject::ThMappedObject(platform::SharedObjects& objects, std::u16string_view fileName,
                               ThMappedObjectAccess access)
    : FObjects(objects.shared_from_this()), FAccess(access) {
  platform::ErrorOr<platform::FileHandle> file =
      platform::OpenFileForMapping(fileName, access == ThMappedObjectAccess::moaReadWrite);
  // The open failure throws before any block is made.
  if (file.IsError()) throw EFOpenError(FormatMessage("Cannot open file \"%s\"", fileName));
  FFile = file.Value();
  Create(false);
}

ThMappedObject::~ThMappedObject() {
  platform::UnmapMapping(FView);
  FObjects->CloseBlock(FMappingHandle);
  platform::CloseFileHandle(FFile);
}

void ThMappedObject::Create(bool clearMemory, bool existingOnly) {
  ThMappedObjectInfo info;
  if (FFile != platform::kInvalidFileHandle) {
    info.hFile = FFile;
    const std::uint64_t size = platform::FileSizeOf(FFile);
    // Only 32 bits of size fit the block request, so a 5 GiB file is mapped with size 0xFFFFFFFF.
    info.MappingSize = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size);
  } else {
    // Without a file the block is made read-write whatever access was passed.
    FAccess = ThMappedObjectAccess::moaReadWrite;
    GetMappingInfo(info);
  }
  FLowLevelIntegrity = info.LowLevelIntegrity;
  const bool readWrite = FAccess == ThMappedObjectAccess::moaReadWrite;
  // Asking for an existing block only applies to named blocks; a file-backed one is always opened.
  const bool onlyExisting = existingOnly && info.hFile == platform::kInvalidFileHandle;
  platform::ErrorOr<platform::Mapping> mapping =
      FObjects->OpenBlock({info.MappingName.View(), info.MappingSize, readWrite, info.hFile,
                           onlyExisting, FLowLevelIntegrity});
  platform::Mapping made;
  if (mapping) {
    made = mapping.Value();
  } else if (!onlyExisting) {
    // A block asked for only if it exists is missing, not failed.
    platform::RecordError(u"opening a shared block",
                          platform::DescribeSystemError(mapping.Error()));
  }
  FMappingHandle = made.handle;
  FExisted = made.existed;
  FView = platform::MapWholeMapping(FMappingHandle, readWrite);
  FMemory = FView.memory;
  // The size asked for, not the view's size, which Clear compares against.
  FMemorySize = info.MappingSize;
  if (clearMemory) Clear();
}

void ThMappedObject::Release() noexcept {
  platform::UnmapMapping(FView);
  FObjects->CloseBlock(FMappingHandle);
  FView = {};
  FMemory = nullptr;
  FMappingHandle = 0;
  // FFile stays open, so Create can map the same file again.
  FExisted = false;
}

void ThMappedObject::Clear() noexcept {
  // Never past the view, whatever size was asked for.
  if (FMemory != nullptr && FMemorySize > 0) {
    std::memset(FMemory, 0, std::min<std::size_t>(FMemorySize, FView.size));
  }
}

platform::ErrorOr<platform::MappingHandle> ThMappedObject::CloneMappingHandle() {
  return FObjects->DuplicateBlock(FMappingHandle, FLowLevelIntegrity);
}

std::uint32_t ThMappedObject::GenerateMappingNameID() {
  // Seeded from the system's random source, not the clock: two processes
  // started in the same millisecond must not draw the same identifiers.
  static std::mutex lock;
  static std::mt19937_64 generator(platform::SystemRandomSeed());
  static std::uniform_int_distribution<std::uint32_t> range(19094u, 4294967293u);
  // The generator and distribution are shared by every thread; the lock serializes the draws.
  std::lock_guard guard(lock);
  return range(generator);
}

ThCustomMappedStream::ThCustomMappedStream(void* mappingMemory, std::uint32_t mappingSize)
    : TFixedMemoryStream(std::span<std::byte>(static_cast<std::byte*>(mappingMemory),
                                              mappingMemory == nullptr ? 0 : mappingSize)) {}

std::size_t ThCustomMappedStream::Write(const void* buffer, std::size_t count) {
  // All or nothing: a write that does not fit writes no byte.
  if (count == 0 ||
      static_cast<std::uint64_t>(Position()) + count > static_cast<std::uint64_t>(Size()))
    return 0;
  return TFixedMemoryStream::Write(buffer, count);
}

}  // namespace nx
