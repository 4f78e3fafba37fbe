#include "platform/Locale.h"

#include <clocale>

namespace nx::platform {

char16_t DecimalSeparator() {
  const std::lconv* conventions = std::localeconv();
  const char* point = conventions != nullptr ? conventions->decimal_point : nullptr;
  // Only a one-byte ASCII separator can be one code unit as is.
  if (point == nullptr || point[0] == '\0' || point[1] != '\0' ||
      static_cast<unsigned char>(point[0]) >= 0x80)
    return u'.';
  return static_cast<char16_t>(point[0]);
}

char16_t TimeSeparator() { return u':'; }

}  // namespace nx::platform
