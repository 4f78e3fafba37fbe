#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace nx::platform {

// A whole file mapped read-only into memory. The file is opened for reading,
// sharing reading and writing with others. An empty file cannot be mapped.
class ReadOnlyFileView {
 public:
  ReadOnlyFileView() noexcept = default;
  ReadOnlyFileView(ReadOnlyFileView&& other) noexcept;
  ReadOnlyFileView& operator=(ReadOnlyFileView&& other) noexcept;
  ~ReadOnlyFileView() { Close(); }

  // False when the file cannot be opened or mapped.
  bool Open(std::u16string_view fileName);
  void Close() noexcept;

  const void* Data() const noexcept { return FData; }
  std::size_t Size() const noexcept { return FSize; }

 private:
  // What each system does (posix/ and win32/MappedFile.cpp); the rest is in
  // platform/MappedFile.cpp. Map sets both or neither and is false when the
  // file cannot be opened, is empty or cannot be mapped.
  static bool Map(std::u16string_view fileName, const void*& data, std::size_t& size);
  static void Unmap(const void* data, std::size_t size) noexcept;

  const void* FData = nullptr;
  std::size_t FSize = 0;
};

}  // namespace nx::platform
