#pragma once
#include <string>
#include <string_view>

#include "base/Utf8.h"

namespace nx::platform {

// File names, arguments and environment values on POSIX are UTF-8 bytes.
inline std::u16string FromNarrow(std::string_view text) {
  const WideString wide = Utf8ToWide(text);
  return std::u16string(wide.View());
}

inline std::string ToNarrow(std::u16string_view text) { return WideToUtf8String(text); }

}  // namespace nx::platform
