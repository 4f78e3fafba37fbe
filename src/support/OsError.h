#pragma once
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "base/WideString.h"
#include "platform/SystemError.h"

namespace nx {

// A failed operating-system call: its error code and the text
// "System Error.  Code: <code>.\r\n<system message>".
class EOSError : public std::runtime_error {
 public:
  explicit EOSError(std::uint32_t errorCode);

  std::uint32_t ErrorCode() const noexcept { return FErrorCode; }
  const WideString& Message() const noexcept { return FMessage; }

  // The error's code, then what was being done and the failed call on the
  // line of the system's text (see RaiseOSError).
  EOSError(const platform::SystemError& error, std::u16string_view doing);

 private:
  EOSError(std::uint32_t errorCode, WideString message);

  std::uint32_t FErrorCode;
  WideString FMessage;
};

// Throws EOSError for the given code.
[[noreturn]] void RaiseOSError(std::uint32_t errorCode);
// Throws EOSError for a failed call returned by the platform, its text built
// here from the values: "System Error.  Code: 17.\r\n<doing>: creating
// /run/user/1000/nxNMHost/x: File exists" (without "<doing>: " when empty).
[[noreturn]] void RaiseOSError(const platform::SystemError& error, std::u16string_view doing = {});

}  // namespace nx
