#pragma once
#include <cstdint>
#include <stdexcept>

#include "base/WideString.h"

namespace nx {

// A failed operating-system call: its error code and the text
// "System Error.  Code: <code>.\r\n<system message>".
class EOSError : public std::runtime_error {
 public:
  explicit EOSError(std::uint32_t errorCode);

  std::uint32_t ErrorCode() const noexcept { return errorCode_; }
  const WideString& Message() const noexcept { return message_; }

 private:
  EOSError(std::uint32_t errorCode, WideString message);

  std::uint32_t errorCode_;
  WideString message_;
};

// Throws EOSError for the given code.
[[noreturn]] void RaiseOSError(std::uint32_t errorCode);

}  // namespace nx
