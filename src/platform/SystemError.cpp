/*
 * Turns a SystemError into one line of text for the caller that reports it.
 */
#include "platform/SystemError.h"

namespace nx::platform {

std::u16string DescribeSystemError(const SystemError& error) {
  std::u16string text(error.call);
  if (!error.object.empty()) {
    if (!text.empty()) text += u' ';
    text += error.object;
  }
  // With neither call nor object, the text is just the system's message, with no leading colon.
  if (!text.empty()) text += u": ";
  text += SystemErrorMessage(error.code);
  return text;
}

}  // namespace nx::platform
