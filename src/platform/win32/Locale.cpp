/*
 * Reads the user's decimal and time separators from the locale, keeping only the first UTF-16
 * unit.
 */
#include "platform/Locale.h"

#include <windows.h>

namespace nx::platform {

namespace {

char16_t FirstUnitOf(LCTYPE type, char16_t fallback) {
  wchar_t text[8] = {};
  // A return of 0 (failure) or 1 (only the terminator) gives the fallback.
  if (GetLocaleInfoW(LOCALE_USER_DEFAULT, type, text, 8) <= 1) return fallback;
  return static_cast<char16_t>(text[0]);
}

}  // namespace

char16_t DecimalSeparator() { return FirstUnitOf(LOCALE_SDECIMAL, u'.'); }

char16_t TimeSeparator() { return FirstUnitOf(LOCALE_STIME, u':'); }

}  // namespace nx::platform
