#pragma once
#include <optional>
#include <string_view>

#include "base/WideString.h"

namespace nx {

// Days since 1899-12-30 00:00; the fraction is the time of day.
using TDateTime = double;

struct DateTimeParts {
  int Year = 0, Month = 0, Day = 0;
  int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

// The value of a valid calendar date and time of day.
TDateTime EncodeDateTime(const DateTimeParts& parts) noexcept;

// None for values outside the years 1..9999 or not a number.
std::optional<DateTimeParts> DecodeDateTime(TDateTime value) noexcept;

// Formats with a pattern of d, dd, m, mm, yy, yyyy, h, hh, n, nn, s, ss, zzz,
// "/" (date separator, here "."), ":" (the given time separator), text in
// single or double quotes and any other character as a literal. None when the
// value cannot be decoded or the pattern is malformed (an unclosed quote).
std::optional<WideString> FormatDateTime(std::u16string_view pattern, TDateTime value,
                                         char16_t timeSeparator);

}  // namespace nx
