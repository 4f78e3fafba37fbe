/*
 * Reads the local wall clock, the millisecond tick counter and fresh GUID text through Windows
 * calls, throwing when a GUID cannot be made.
 */
#include "platform/Clock.h"

#include <windows.h>
#include <objbase.h>

#include <stdexcept>

namespace nx::platform {

LocalTimeParts LocalTimeNow() noexcept {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
}

// Milliseconds since boot, 32-bit, so it wraps about every 49.7 days.
std::uint32_t TickCount() noexcept { return ::GetTickCount(); }

std::u16string NewGuidText() {
  GUID guid{};
  if (FAILED(::CoCreateGuid(&guid))) throw std::runtime_error("A call to an OS function failed");
  wchar_t buffer[40] = {};
  const int length = ::StringFromGUID2(guid, buffer, 40);
  // The count includes the terminating NUL, hence length - 1; 0 means failure, though 40 wide
  // characters fit the 38 of a braced GUID.
  if (length <= 1) throw std::runtime_error("A call to an OS function failed");
  // StringFromGUID2 writes upper-case hexadecimal in braces.
  return std::u16string(reinterpret_cast<const char16_t*>(buffer),
                        static_cast<std::size_t>(length - 1));
}

}  // namespace nx::platform
