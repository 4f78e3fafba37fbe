#include "platform/SystemError.h"

#include <string.h>

#include <cerrno>

#include "platform/posix/Narrow.h"

namespace nx::platform {

std::uint32_t LastSystemError() noexcept { return static_cast<std::uint32_t>(errno); }

std::u16string SystemErrorMessage(std::uint32_t code) {
  char buffer[256] = {};
  // The GNU strerror_r may return a static text instead of filling the buffer.
  const char* text = ::strerror_r(static_cast<int>(code), buffer, sizeof(buffer));
  return FromNarrow(text != nullptr ? text : buffer);
}

}  // namespace nx::platform
