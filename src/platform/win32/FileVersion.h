#pragma once
// Windows only: what a file's version resource says.
#include <cstdint>
#include <string_view>

#include "platform/BrowserExecutables.h"

namespace nx::platform {

// The major number of a file's version resource (the high word of the fixed
// file version's most significant 32 bits); 0 when the file has none.
std::uint32_t FileMajorVersion(std::u16string_view path);

// BrowserOfExecutable's decision for a file whose version resource gives
// `majorVersion` (0: none): only Opera's depends on it.
BrowserExecutable BrowserOfExecutable(std::u16string_view path, std::uint32_t majorVersion);

}  // namespace nx::platform
