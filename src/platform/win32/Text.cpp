/*
 * Lower-cases UTF-16 text with the system's CharLowerBuffW on a wide copy; empty text comes back
 * empty.
 */
#include "platform/Text.h"

#include <windows.h>

#include "platform/win32/Wide.h"

namespace nx::platform {

std::u16string LowerCase(std::u16string_view text) {
  std::wstring lower = ToWide(text);
  if (!lower.empty()) ::CharLowerBuffW(lower.data(), static_cast<DWORD>(lower.size()));
  return FromWide(lower);
}

}  // namespace nx::platform
