#include "support/OsError.h"

#include <string>

#include "platform/SystemError.h"
#include "base/Utf8.h"

namespace nx {
namespace {

WideString OsErrorText(std::uint32_t errorCode) {
  const std::string code = std::to_string(errorCode);
  WideString text(u"System Error.  Code: ");
  text.append(code.begin(), code.end());
  text.append(u".\r\n");
  text.append(platform::SystemErrorMessage(errorCode));
  return text;
}

}  // namespace

EOSError::EOSError(std::uint32_t errorCode)
    : EOSError(errorCode, OsErrorText(errorCode)) {}

EOSError::EOSError(std::uint32_t errorCode, WideString message)
    : std::runtime_error(WideToUtf8String(message)), errorCode_(errorCode), message_(std::move(message)) {}

void RaiseOSError(std::uint32_t errorCode) { throw EOSError(errorCode); }

EOSError::EOSError(std::uint32_t errorCode, std::u16string_view whatFailed)
    : EOSError(errorCode, [&] {
        WideString text = OsErrorText(errorCode);
        if (!whatFailed.empty()) {
          text.append(u"\r\n");
          text.append(whatFailed);
        }
        return text;
      }()) {}

void RaiseOSError(std::uint32_t errorCode, std::u16string_view whatFailed) {
  throw EOSError(errorCode, whatFailed);
}

}  // namespace nx
