#pragma once
#include <string_view>

namespace nx {

// Equality ignoring letter case: ASCII, Latin-1, Latin Extended-A, Greek and
// Cyrillic letters fold to upper case, code unit by code unit. The same on
// every system, so that a name matches the same way wherever it is loaded.
bool SameText(std::u16string_view left, std::u16string_view right) noexcept;

// Equality ignoring the case of the ASCII letters only.
bool SameTextAscii(std::u16string_view left, std::u16string_view right) noexcept;

}  // namespace nx
