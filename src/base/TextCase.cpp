/*
 * Compares UTF-16 strings unit by unit, ignoring case: a pair of differing units is folded to
 * upper case and compared again, with the fold (full or ASCII-only) chosen as a template argument,
 * so both public functions share one loop.
 */
#include "base/TextCase.h"

namespace nx {

namespace {

char16_t FoldAscii(char16_t unit) noexcept {
  return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 0x20) : unit;
}

char16_t Fold(char16_t unit) noexcept {
  if (unit < 0x80) return FoldAscii(unit);
  // Latin-1 lower-case letters lie 0x20 above their capitals; 0xF7 in this range is no letter and
  // stays.
  if (unit >= 0xE0 && unit <= 0xFE && unit != 0xF7) return static_cast<char16_t>(unit - 0x20);
  if (unit == 0xFF) return 0x178;
  if (unit >= 0x100 && unit <= 0x17F) {
    // Latin Extended-A pairs an upper-case letter with the next code unit,
    // starting on even units except in 0139..0148 and 0179..017E.
    const bool oddStart = (unit >= 0x139 && unit <= 0x148) || (unit >= 0x179 && unit <= 0x17E);
    const bool isLower = oddStart ? (unit % 2 == 0) : (unit % 2 == 1);
    if (unit == 0x130 || unit == 0x131 || unit == 0x138 || unit == 0x149 || unit == 0x17F)
      return unit;
    return isLower ? static_cast<char16_t>(unit - 1) : unit;
  }
  // Tested before the Greek range: 0x3C2 minus 0x20 would be 0x3A2, so final sigma goes straight
  // to 0x3A3 to match the other sigma.
  if (unit == 0x3C2) return 0x3A3;
  if (unit >= 0x3B1 && unit <= 0x3C9) return static_cast<char16_t>(unit - 0x20);
  if (unit >= 0x430 && unit <= 0x44F) return static_cast<char16_t>(unit - 0x20);
  if (unit >= 0x450 && unit <= 0x45F) return static_cast<char16_t>(unit - 0x50);
  return unit;
}

template <char16_t (*FoldUnit)(char16_t) noexcept>
bool Equal(std::u16string_view left, std::u16string_view right) noexcept {
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i)
    if (left[i] != right[i] && FoldUnit(left[i]) != FoldUnit(right[i])) return false;
  return true;
}

}  // namespace

bool SameText(std::u16string_view left, std::u16string_view right) noexcept {
  return Equal<Fold>(left, right);
}

bool SameTextAscii(std::u16string_view left, std::u16string_view right) noexcept {
  return Equal<FoldAscii>(left, right);
}

}  // namespace nx
