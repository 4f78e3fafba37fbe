#pragma once
// The POSIX backend's system errors. Its functions return them as values
// (platform::ErrorOr); only the constructor of its process-wide object (the
// private directory), which cannot return one, throws it as
// a SystemFailure, and the interface operations above them catch it and
// return its value again.
#include <errno.h>

#include <stdexcept>
#include <string_view>
#include <utility>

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

class SystemFailure : public std::runtime_error {
 public:
  explicit SystemFailure(SystemError error)
      : std::runtime_error(ToNarrow(DescribeSystemError(error))), FError(std::move(error)) {}
  const SystemError& Error() const noexcept { return FError; }

 private:
  SystemError FError;
};

// The value, or its error thrown as a SystemFailure.
template <typename T>
T ValueOrThrow(ErrorOr<T>&& result) {
  if (result.IsError()) throw SystemFailure(result.ReleaseError());
  return result.ReleaseValue();
}

inline void ThrowIfError(ErrorOr<void>&& result) {
  if (result.IsError()) throw SystemFailure(result.ReleaseError());
}

}  // namespace nx::platform::posix
