/*
 * Gives the POSIX path separator, the forward slash.
 */
#include "platform/FileSystem.h"

namespace nx::platform {

char16_t PathSeparator() noexcept { return u'/'; }

}  // namespace nx::platform
