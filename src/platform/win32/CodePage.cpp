/*
 * Converts between UTF-16 text and the system's ANSI code page, asking Windows first for the
 * output length and then converting into a buffer of exactly that size.
 */
#include "platform/CodePage.h"

#include <windows.h>

#include <limits>

#include "base/Exception.h"

namespace nx::platform {

namespace {

int CheckedLength(std::size_t size) {
  // The Windows calls take int lengths; text past INT_MAX units throws rather than being cut.
  if (size > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    throw Exception("Text too long for code page conversion");
  return static_cast<int>(size);
}

}  // namespace

AnsiString WideToAnsi(std::u16string_view text) {
  if (text.empty()) return {};
  const auto* source = reinterpret_cast<const wchar_t*>(text.data());
  const int sourceLength = CheckedLength(text.size());
  const int length =
      WideCharToMultiByte(CP_ACP, 0, source, sourceLength, nullptr, 0, nullptr, nullptr);
  // A failed size query gives empty text, the same as empty input.
  if (length <= 0) return {};
  AnsiString result(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, 0, source, sourceLength, result.data(), length, nullptr, nullptr);
  return result;
}

WideString AnsiToWide(std::string_view text) {
  if (text.empty()) return {};
  const int sourceLength = CheckedLength(text.size());
  const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), sourceLength, nullptr, 0);
  if (length <= 0) return {};
  WideString result(static_cast<std::size_t>(length), u'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), sourceLength,
                      reinterpret_cast<wchar_t*>(result.data()), length);
  return result;
}

}  // namespace nx::platform
