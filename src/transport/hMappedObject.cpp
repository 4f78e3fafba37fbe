#include "transport/hMappedObject.h"

#include <cstring>
#include <mutex>
#include <random>

namespace nx {

ThMappedObject::ThMappedObject(std::u16string_view fileName, ThMappedObjectAccess access)
    : FAccess(access) {
  FFile = platform::OpenFileForMapping(fileName, access == ThMappedObjectAccess::moaReadWrite);
  if (FFile == platform::kInvalidFileHandle) {
    throw EFOpenError(FormatMessage("Cannot open file \"%s\"", fileName));
  }
  Create(false);
}

ThMappedObject::~ThMappedObject() {
  platform::UnmapMapping(FView);
  platform::CloseMapping(FMappingHandle);
  platform::CloseFileHandle(FFile);
}

void ThMappedObject::Create(bool clearMemory, bool existingOnly) {
  ThMappedObjectInfo info;
  if (FFile != platform::kInvalidFileHandle) {
    info.hFile = FFile;
    const std::uint64_t size = platform::FileSizeOf(FFile);
    info.MappingSize = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size);
  } else {
    FAccess = ThMappedObjectAccess::moaReadWrite;
    GetMappingInfo(info);
  }
  FLowLevelIntegrity = info.LowLevelIntegrity;
  const bool readWrite = FAccess == ThMappedObjectAccess::moaReadWrite;
  const platform::Mapping mapping = platform::CreateOrOpenMapping(
      {info.MappingName.View(), info.MappingSize, readWrite, info.hFile,
       existingOnly && info.hFile == platform::kInvalidFileHandle, FLowLevelIntegrity});
  FMappingHandle = mapping.handle;
  FExisted = mapping.existed;
  FView = platform::MapWholeMapping(FMappingHandle, readWrite);
  FMemory = FView.memory;
  FMemorySize = info.MappingSize;
  if (clearMemory) Clear();
}

void ThMappedObject::Release() noexcept {
  platform::UnmapMapping(FView);
  platform::CloseMapping(FMappingHandle);
  FView = {};
  FMemory = nullptr;
  FMappingHandle = 0;
  FExisted = false;
}

void ThMappedObject::Clear() noexcept {
  // Never past the view, whatever size was asked for.
  if (FMemory != nullptr && FMemorySize > 0) {
    std::memset(FMemory, 0, std::min<std::size_t>(FMemorySize, FView.size));
  }
}

platform::MappingHandle ThMappedObject::CloneMappingHandle() noexcept {
  if (FMappingHandle == 0) return 0;
  return platform::DuplicateMapping(FMappingHandle, FLowLevelIntegrity);
}

std::uint32_t ThMappedObject::GenerateMappingNameID() {
  // Seeded from the system's random source, not the clock: two processes
  // started in the same millisecond must not draw the same identifiers.
  static std::mutex lock;
  static std::mt19937_64 generator(platform::SystemRandomSeed());
  static std::uniform_int_distribution<std::uint32_t> range(19094u, 4294967293u);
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
