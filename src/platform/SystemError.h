#pragma once
// A failed system call as a value. The backends return it from the calls a
// caller turns into an exception, carrying the system's error code, the call
// and the object it was made on up to that caller, which builds the text once
// ("creating /run/user/1000/nxNMHost/x: File exists").
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace nx::platform {

// The calling thread's last system error code (GetLastError, errno).
std::uint32_t LastSystemError() noexcept;

// The system's text for an error code, without trailing line ends.
std::u16string SystemErrorMessage(std::uint32_t code);

struct SystemError {
  // errno on POSIX, GetLastError() on Windows.
  std::uint32_t code = 0;
  // What was being done: the call, as its caller would say it ("creating",
  // "binding a socket to", "CreateWindowExW").
  std::u16string call;
  // What it was done to: a path, a name; empty for none.
  std::u16string object;
};

// "<call> <object>: <the system's text for the code>".
std::u16string DescribeSystemError(const SystemError& error);

// A value or the system error that kept it from being had.
template <typename T>
class [[nodiscard]] ErrorOr {
 public:
  ErrorOr(T value) : FState(std::in_place_index<0>, std::move(value)) {}
  ErrorOr(SystemError error) : FState(std::in_place_index<1>, std::move(error)) {}

  bool IsError() const noexcept { return FState.index() == 1; }
  explicit operator bool() const noexcept { return !IsError(); }

  T& Value() & { return std::get<0>(FState); }
  const T& Value() const& { return std::get<0>(FState); }
  T ReleaseValue() { return std::move(std::get<0>(FState)); }
  const SystemError& Error() const& { return std::get<1>(FState); }
  SystemError ReleaseError() { return std::move(std::get<1>(FState)); }

 private:
  std::variant<T, SystemError> FState;
};

template <>
class [[nodiscard]] ErrorOr<void> {
 public:
  ErrorOr() = default;
  ErrorOr(SystemError error) : FError(std::move(error)), FFailed(true) {}

  bool IsError() const noexcept { return FFailed; }
  explicit operator bool() const noexcept { return !FFailed; }

  const SystemError& Error() const& { return FError; }
  SystemError ReleaseError() { return std::move(FError); }

 private:
  SystemError FError;
  bool FFailed = false;
};

// TRY's value: the value, or nothing for ErrorOr<void>.
template <typename T>
T TryValueOf(ErrorOr<T>&& result) {
  return result.ReleaseValue();
}
inline void TryValueOf(ErrorOr<void>&&) noexcept {}

}  // namespace nx::platform

// Passes a failed ErrorOr on to the caller (who returns an ErrorOr too), else
// gives its value: `auto fd = TRY(OpenDirectory(path));`.
#define TRY(expression)                                         \
  __extension__({                                               \
    auto&& tryResult_ = (expression);                           \
    if (tryResult_.IsError()) return tryResult_.ReleaseError(); \
    ::nx::platform::TryValueOf(std::move(tryResult_));          \
  })
