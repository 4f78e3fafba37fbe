#pragma once
#include <cstdint>
#include <string>

namespace nx::platform {

// The local calendar date and time of day, to the millisecond.
struct LocalTimeParts {
  int Year = 0, Month = 0, Day = 0;
  int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

LocalTimeParts LocalTimeNow() noexcept;

// Milliseconds since the system started, wrapping around every 2^32 ms
// (about 49.7 days): compare two readings only by their difference.
std::uint32_t TickCount() noexcept;

// A freshly generated identifier in its brace-enclosed upper-case text form,
// {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
std::u16string NewGuidText();

}  // namespace nx::platform
