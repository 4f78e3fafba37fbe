/*
 * Supplies the Windows path separator and reads a file's major version from its version resource.
 * Any failing version call yields 0.
 */
#include "platform/FileSystem.h"

#include <windows.h>

#include <vector>

#include "platform/win32/FileVersion.h"
#include "platform/win32/Wide.h"

namespace nx::platform {

char16_t PathSeparator() noexcept { return u'\\'; }

std::uint32_t FileMajorVersion(std::u16string_view path) {
  const std::wstring widePath = ToWide(path);
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(widePath.c_str(), &ignored);
  if (size == 0) return 0;
  std::vector<unsigned char> block(size);
  if (!::GetFileVersionInfoW(widePath.c_str(), 0, size, block.data())) return 0;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixedSize = 0;
  if (!::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize) ||
      fixed == nullptr || fixedSize < sizeof(VS_FIXEDFILEINFO)) {
    return 0;
  }
  // HIWORD keeps the top 16 bits: a dwFileVersionMS of 0x000F0002 gives 15.
  return HIWORD(fixed->dwFileVersionMS);
}

}  // namespace nx::platform
