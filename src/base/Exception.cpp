/*
 * Builds a UTF-8 message by putting up to two UTF-16 arguments in place of successive "%s" markers
 * and copying every other pattern byte.
 */
#include "base/Exception.h"

#include "base/Utf8.h"

namespace nx {

std::string FormatMessage(std::string_view pattern, std::u16string_view first,
                          std::u16string_view second) {
  const std::u16string_view arguments[] = {first, second};
  std::size_t next = 0;
  std::string result;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // A third "%s" or a lone trailing '%' is copied as written.
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's' && next < 2) {
      const Utf8Bytes bytes = WideToUtf8(arguments[next++]);
      result.append(bytes.data(), bytes.size());
      ++i;
    } else {
      result.push_back(pattern[i]);
    }
  }
  return result;
}

}  // namespace nx
