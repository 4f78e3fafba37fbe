#pragma once
#include <string>
#include <string_view>

namespace nx::platform {

// wchar_t and char16_t are both UTF-16 code units on Windows.
inline std::wstring ToWide(std::u16string_view text) {
  return std::wstring(text.begin(), text.end());
}

inline std::u16string FromWide(std::wstring_view text) {
  return std::u16string(text.begin(), text.end());
}

}  // namespace nx::platform
