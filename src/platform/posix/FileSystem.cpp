#include "platform/FileSystem.h"

namespace nx::platform {

char16_t PathSeparator() noexcept { return u'/'; }

std::uint32_t FileMajorVersion(std::u16string_view /*path*/) { return 0; }

}  // namespace nx::platform
