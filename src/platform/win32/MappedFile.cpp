#include "platform/MappedFile.h"

#include <windows.h>

#include <utility>

#include "platform/win32/Wide.h"

namespace nx::platform {

ReadOnlyFileView::ReadOnlyFileView(ReadOnlyFileView&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

ReadOnlyFileView& ReadOnlyFileView::operator=(ReadOnlyFileView&& other) noexcept {
  if (this != &other) {
    Close();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

bool ReadOnlyFileView::Open(std::u16string_view fileName) {
  Close();
  const std::wstring name = ToWide(fileName);
  HANDLE file = ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  HANDLE mapping = nullptr;
  if (::GetFileSizeEx(file, &size) && size.QuadPart > 0)
    mapping = ::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ::CloseHandle(file);
  if (mapping == nullptr) return false;
  const void* data = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  ::CloseHandle(mapping);
  if (data == nullptr) return false;
  data_ = data;
  size_ = static_cast<std::size_t>(size.QuadPart);
  return true;
}

void ReadOnlyFileView::Close() noexcept {
  if (data_ != nullptr) ::UnmapViewOfFile(data_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace nx::platform
