/*
 * Maps a whole file read-only into memory and unmaps it again.
 */
#include "platform/MappedFile.h"

#include <windows.h>

#include "platform/win32/Wide.h"

namespace nx::platform {

// The file and mapping handles are closed as soon as possible, since the view keeps the mapping
// alive by itself. An empty file fails because no mapping of zero length can be made. data and
// size are written only on success.
bool ReadOnlyFileView::Map(std::u16string_view fileName, const void*& data, std::size_t& size) {
  const std::wstring name = ToWide(fileName);
  HANDLE file = ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER fileSize{};
  HANDLE mapping = nullptr;
  if (::GetFileSizeEx(file, &fileSize) && fileSize.QuadPart > 0)
    mapping = ::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ::CloseHandle(file);
  if (mapping == nullptr) return false;
  const void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  ::CloseHandle(mapping);
  if (view == nullptr) return false;
  data = view;
  size = static_cast<std::size_t>(fileSize.QuadPart);
  return true;
}

void ReadOnlyFileView::Unmap(const void* data, std::size_t /*size*/) noexcept {
  ::UnmapViewOfFile(data);
}

}  // namespace nx::platform
