#pragma once
// Windows only: what a file's version resource says.
#include <cstdint>
#include <string_view>

namespace nx::platform {

// The major number of a file's version resource (the high word of the fixed
// file version's most significant 32 bits); 0 when the file has none.
std::uint32_t FileMajorVersion(std::u16string_view path);

// Whether an opera.exe of this major version (0: none) is Opera's Chromium
// build (15 and later).
bool IsChromiumOperaVersion(std::uint32_t majorVersion) noexcept;

}  // namespace nx::platform
