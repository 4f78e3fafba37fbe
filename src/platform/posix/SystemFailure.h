#pragma once
// The POSIX backend's system errors. Its functions return them as values
// (platform::ErrorOr), from the system call up to the interface.
#include <errno.h>

#include <string_view>

#include "platform/SystemError.h"
#include "platform/posix/Narrow.h"

namespace nx::platform::posix {

// The error of the call that just failed: errno, the call, a path.
inline SystemError ErrnoError(std::u16string_view call, std::string_view path) {
  return {static_cast<std::uint32_t>(errno), std::u16string(call), FromNarrow(path)};
}

inline SystemError CodeError(int code, std::u16string_view call, std::string_view path) {
  return {static_cast<std::uint32_t>(code), std::u16string(call), FromNarrow(path)};
}

}  // namespace nx::platform::posix
