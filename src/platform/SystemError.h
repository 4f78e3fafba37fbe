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
  ErrorOr(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  ErrorOr(SystemError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool IsError() const noexcept { return state_.index() == 1; }
  explicit operator bool() const noexcept { return !IsError(); }

  T& Value() & { return std::get<0>(state_); }
  const T& Value() const& { return std::get<0>(state_); }
  T ReleaseValue() { return std::move(std::get<0>(state_)); }
  const SystemError& Error() const& { return std::get<1>(state_); }
  SystemError ReleaseError() { return std::move(std::get<1>(state_)); }

 private:
  std::variant<T, SystemError> state_;
};

template <>
class [[nodiscard]] ErrorOr<void> {
 public:
  ErrorOr() = default;
  ErrorOr(SystemError error) : error_(std::move(error)), failed_(true) {}

  bool IsError() const noexcept { return failed_; }
  explicit operator bool() const noexcept { return !failed_; }

  const SystemError& Error() const& { return error_; }
  SystemError ReleaseError() { return std::move(error_); }

 private:
  SystemError error_;
  bool failed_ = false;
};

}  // namespace nx::platform
