/*
 * Maps Windows-1252 bytes to UTF-16 code units and back. Only 0x80..0x9F differ from their own
 * value, so both directions share one 32-entry table, and the reverse direction searches it
 * linearly.
 */
#include "base/Windows1252.h"

#include <array>

namespace nx {

namespace {

// 0x80..0x9F; every other byte is the code unit of the same value.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

char16_t Windows1252ToUtf16(unsigned char byte) noexcept {
  if (byte >= 0x80 && byte <= 0x9F) return kHighControls[byte - 0x80];
  return byte;
}

std::optional<unsigned char> Utf16ToWindows1252(char16_t unit) noexcept {
  // For example, U+00E9 gives byte 0xE9 directly, while U+20AC is found at index 0 and gives 0x80.
  if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) return static_cast<unsigned char>(unit);
  for (std::size_t i = 0; i < kHighControls.size(); ++i)
    if (kHighControls[i] == unit) return static_cast<unsigned char>(0x80 + i);
  return std::nullopt;
}

}  // namespace nx
