/*
 * Converts between UTF-16 and the Windows-1252 code page one unit at a time, so each result is
 * exactly as long as its input; a UTF-16 unit with no Windows-1252 byte becomes '?'.
 */
#include "platform/CodePage.h"

#include "base/Windows1252.h"

namespace nx::platform {

AnsiString WideToAnsi(std::u16string_view text) {
  AnsiString result(text.size(), '\0');
  for (std::size_t i = 0; i < text.size(); ++i)
    result[i] = static_cast<char>(Utf16ToWindows1252(text[i]).value_or('?'));
  return result;
}

WideString AnsiToWide(std::string_view text) {
  WideString result(text.size(), u'\0');
  for (std::size_t i = 0; i < text.size(); ++i)
    result[i] = Windows1252ToUtf16(static_cast<unsigned char>(text[i]));
  return result;
}

}  // namespace nx::platform
