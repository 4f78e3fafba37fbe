#pragma once
#include <cstdint>
#include <string_view>

namespace nx::platform {

// The separator of the platform's own paths: a backslash on Windows, "/" on
// POSIX. Path splitting accepts it besides the backslash and the colon, so the
// executable's own path splits correctly on POSIX.
char16_t PathSeparator() noexcept;

// The major number of a file's version resource (the high word of the fixed
// file version's most significant 32 bits); 0 when the file has none. POSIX
// executables carry no version resource, so there it is always 0.
std::uint32_t FileMajorVersion(std::u16string_view path);

}  // namespace nx::platform
