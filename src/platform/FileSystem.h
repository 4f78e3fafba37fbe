#pragma once
#include <cstdint>
#include <string_view>

namespace nx::platform {

// The separator of the platform's own paths: a backslash on Windows, "/" on
// POSIX. Path splitting accepts it besides the backslash and the colon, so the
// executable's own path splits correctly on POSIX.
char16_t PathSeparator() noexcept;

}  // namespace nx::platform
