#pragma once
#include <string>
#include <string_view>

namespace nx::platform {

// Lower-cases text by the system's case tables (CharLowerBuffW on Windows,
// the C.UTF-8 locale on POSIX); surrogates are left as they are.
std::u16string LowerCase(std::u16string_view text);

}  // namespace nx::platform
