/*
 * Builds the messages of EOSError. Each message is a heading with the decimal error code, then
 * either the system's text for that code or, for a platform::SystemError, an optional "doing: "
 * prefix and the error's description. Every constructor leads to the one taking a code and a
 * message. That constructor keeps the UTF-16 message and hands std::runtime_error a UTF-8 copy.
 */
#include "support/OsError.h"

#include <string>

#include "platform/SystemError.h"
#include "base/Utf8.h"

namespace nx {
namespace {

WideString OsErrorHeading(std::uint32_t errorCode) {
  // The digits are ASCII, so each char widens to the same code unit. Code 5 gives "System Error.
  // Code: 5.\r\n".
  const std::string code = std::to_string(errorCode);
  WideString text(u"System Error.  Code: ");
  text.append(code.begin(), code.end());
  text.append(u".\r\n");
  return text;
}

WideString OsErrorText(std::uint32_t errorCode) {
  WideString text = OsErrorHeading(errorCode);
  text.append(platform::SystemErrorMessage(errorCode));
  return text;
}

}  // namespace

EOSError::EOSError(std::uint32_t errorCode) : EOSError(errorCode, OsErrorText(errorCode)) {}

EOSError::EOSError(std::uint32_t errorCode, WideString message)
    : std::runtime_error(WideToUtf8String(message)),
      FErrorCode(errorCode),
      FMessage(std::move(message)) {}

void RaiseOSError(std::uint32_t errorCode) { throw EOSError(errorCode); }

EOSError::EOSError(const platform::SystemError& error, std::u16string_view doing)
    : EOSError(error.code, [&] {
        WideString text = OsErrorHeading(error.code);
        if (!doing.empty()) {
          text.append(doing);
          text.append(u": ");
        }
        text.append(platform::DescribeSystemError(error));
        return text;
      }()) {}

void RaiseOSError(const platform::SystemError& error, std::u16string_view doing) {
  throw EOSError(error, doing);
}

}  // namespace nx
