/*
 * Maps Win32 error codes to the thread's last error and to the system's message text.
 */
#include "platform/SystemError.h"

#include <windows.h>

#include "platform/win32/Wide.h"

namespace nx::platform {

std::uint32_t LastSystemError() noexcept { return ::GetLastError(); }

std::u16string SystemErrorMessage(std::uint32_t code) {
  wchar_t buffer[1024] = {};
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ARGUMENT_ARRAY,
      nullptr, code, 0, buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
  while (length > 0 && (buffer[length - 1] <= 32 || buffer[length - 1] == L'.')) --length;
  // Trailing spaces, control characters and periods are cut, so "...specified.\r\n" ends at
  // "specified"; an unknown code gives an empty string.
  return FromWide(std::wstring_view(buffer, length));
}

}  // namespace nx::platform
