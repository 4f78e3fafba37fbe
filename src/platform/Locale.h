#pragma once

namespace nx::platform {

// The separators of the user's number and time formats.
char16_t DecimalSeparator();
char16_t TimeSeparator();

}  // namespace nx::platform
