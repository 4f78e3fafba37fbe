/*
 * Converts between calendar dates and TDateTime day counts, and formats a value by a pattern. Both
 * conversions work on a day count from 0000-03-01 and shift it by kEpochShift to the 1899-12-30
 * epoch. FormatDateTime decodes the value once, then walks the pattern: it copies quoted text and
 * emits each run of one field letter as a single number.
 */
#include "base/DateTime.h"

#include <cmath>

namespace nx {

namespace {

constexpr double kMillisecondsPerDay = 86400000.0;
// Days from 0000-03-01 (proleptic Gregorian) to 1899-12-30.
constexpr long long kEpochShift = 693899;

// Splits days since 0000-03-01 into 400-year eras of 146097 days, so the year arithmetic runs on a
// non-negative day within its era; the year starts in March, which puts the leap day at its end.
void CivilFromDays(long long days, int& year, int& month, int& day) noexcept {
  // Howard Hinnant's civil_from_days, counted from 0000-03-01.
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long dayOfEra = days - era * 146097;
  const long long yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const long long shiftedMonth = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

long long DaysFromCivil(int year, int month, int day) noexcept {
  // Howard Hinnant's days_from_civil, counted from 0000-03-01.
  const long long y = month <= 2 ? year - 1 : year;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yearOfEra = y - era * 400;
  // Months are shifted so March is 0, and (153*m+2)/5 gives the days before month m; May (m=2)
  // gives 61, that is 31 for March plus 30 for April.
  const long long dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra;
}

// Writes the digits in reverse, pads with zeros up to `digits`, then appends them back to front;
// value 7 with two digits appends "07", and a longer value is never cut.
void AppendNumber(WideString& out, int value, int digits) {
  char16_t text[12];
  int length = 0;
  do {
    text[length++] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (length < digits) text[length++] = u'0';
  while (length > 0) out.push_back(text[--length]);
}

// OR-ing 0x20 folds ASCII case, so "YYyy" is one run of 4.
std::size_t RunLength(std::u16string_view pattern, std::size_t at) noexcept {
  std::size_t end = at;
  const char16_t letter = static_cast<char16_t>(pattern[at] | 0x20);
  while (end < pattern.size() && static_cast<char16_t>(pattern[end] | 0x20) == letter) ++end;
  return end - at;
}

}  // namespace

TDateTime EncodeDateTime(const DateTimeParts& parts) noexcept {
  const auto days =
      static_cast<double>(DaysFromCivil(parts.Year, parts.Month, parts.Day) - kEpochShift);
  // Noon is 43,200,000 ms, half a day; for 1899-12-29 (days -1) the result is -1.5.
  const double time =
      ((parts.Hour * 60.0 + parts.Minute) * 60.0 + parts.Second) * 1000.0 + parts.Millisecond;
  // Before the epoch the day counts back while the fraction still counts forward.
  return days >= 0 ? days + time / kMillisecondsPerDay : days - time / kMillisecondsPerDay;
}

std::optional<DateTimeParts> DecodeDateTime(TDateTime value) noexcept {
  // The bounds are the day counts of 0001-01-01 and 10000-01-01.
  if (!std::isfinite(value) || value < -693593.0 || value >= 2958466.0) return std::nullopt;
  // Negative values count days back, but their fraction is still the time of day.
  double wholeDays = std::trunc(value);
  auto milliseconds =
      static_cast<long long>(std::llround(std::fabs(value - wholeDays) * kMillisecondsPerDay));
  if (milliseconds >= 86400000) {
    milliseconds -= 86400000;
    wholeDays += value < 0 ? -1 : 1;
  }
  DateTimeParts parts;
  // Truncation toward zero puts -1.25 on day -1 at 6:00, the inverse of how EncodeDateTime builds
  // negative values.
  CivilFromDays(static_cast<long long>(wholeDays) + kEpochShift, parts.Year, parts.Month,
                parts.Day);
  if (parts.Year < 1 || parts.Year > 9999) return std::nullopt;
  parts.Hour = static_cast<int>(milliseconds / 3600000);
  parts.Minute = static_cast<int>(milliseconds / 60000 % 60);
  parts.Second = static_cast<int>(milliseconds / 1000 % 60);
  parts.Millisecond = static_cast<int>(milliseconds % 1000);
  return parts;
}

std::optional<WideString> FormatDateTime(std::u16string_view pattern, TDateTime value,
                                         char16_t timeSeparator) {
  const std::optional<DateTimeParts> parts = DecodeDateTime(value);
  if (!parts) return std::nullopt;
  WideString out;
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char16_t unit = pattern[i];
    if (unit == u'\'' || unit == u'"') {
      const std::size_t close = pattern.find(unit, i + 1);
      if (close == std::u16string_view::npos) return std::nullopt;
      out.append(pattern.substr(i + 1, close - i - 1));
      i = close + 1;
      continue;
    }
    const bool isField = std::u16string_view(u"dmyhnsz").find(static_cast<char16_t>(unit | 0x20)) !=
                         std::u16string_view::npos;
    // A field letter consumes its whole run, so "ddd" prints the day once, two digits wide; any
    // other character is taken alone.
    const std::size_t run = isField ? RunLength(pattern, i) : 1;
    const int twoDigits = run >= 2 ? 2 : 1;
    switch (unit | 0x20) {
      case u'd':
        AppendNumber(out, parts->Day, twoDigits);
        break;
      case u'm':
        AppendNumber(out, parts->Month, twoDigits);
        break;
      case u'y':
        // Three or more y print the year padded to four digits; one or two print year % 100 as two
        // digits, so 2024 becomes 24.
        if (run >= 3)
          AppendNumber(out, parts->Year, 4);
        else
          AppendNumber(out, parts->Year % 100, 2);
        break;
      case u'h':
        AppendNumber(out, parts->Hour, twoDigits);
        break;
      case u'n':
        AppendNumber(out, parts->Minute, twoDigits);
        break;
      case u's':
        AppendNumber(out, parts->Second, twoDigits);
        break;
      case u'z':
        AppendNumber(out, parts->Millisecond, run >= 3 ? 3 : 1);
        break;
      default:
        if (unit == u':')
          out.push_back(timeSeparator);
        else if (unit == u'/')
          out.push_back(u'.');
        else
          out.append(pattern.substr(i, run));
        break;
    }
    i += run;
  }
  return out;
}

}  // namespace nx
