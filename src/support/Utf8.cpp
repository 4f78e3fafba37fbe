/*
 * Converts between UTF-8 bytes and UTF-16 text, turning ill-formed input into U+FFFD in both
 * directions. Decode writes straight into a buffer sized to the byte count, which is always
 * enough: a byte gives at most one unit, and a four-byte sequence gives two. The string is then
 * shrunk to the units written. Encoding first measures the exact output with Utf8Length, sizes the
 * vector to it and fills it through a raw pointer. Utf8Length and WideToUtf8 must therefore
 * classify every unit in the same way.
 */
#include "support/Utf8.h"

#include <cstdint>
#include <cstring>

namespace nx {
namespace {

constexpr char16_t kReplacement = 0xFFFD;
// The top bit of each of eight bytes; any set bit means the word holds a non-ASCII byte.
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

bool IsContinuation(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }

// Decodes into `out`, which has room for at least `bytes.size()` units;
// returns the number of units written.
std::size_t Decode(std::string_view bytes, char16_t* out) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  char16_t* o = out;
  while (i < n) {
    // Runs of ASCII are the common case: eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, s + i, 8);
      // The word has a byte of 0x80 or more, so the fast path stops and the byte-by-byte path goes
      // on from i.
      if (word & kHighBits) break;
      for (int k = 0; k < 8; ++k) o[k] = s[i + k];
      o += 8;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char lead = s[i];
    if (lead < 0x80) {
      *o++ = lead;
      ++i;
      continue;
    }
    // The range the second byte must fall in, and the sequence length.
    unsigned char low = 0x80, high = 0xBF;
    std::size_t length;
    std::uint32_t value;
    // 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms; for
    // example C0 80 would encode U+0000.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      value = lead & 0x0F;
      // After E0 a second byte below A0 would encode a value below 0x800 in three bytes, which is
      // overlong.
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;  // no encoded surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      value = lead & 0x07;
      // After F0 a second byte below 90 would encode a value below 0x10000, which is overlong.
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
      *o++ = kReplacement;
      // Stray continuation bytes, C0, C1 and F5 to FF each give one U+FFFD and consume only
      // themselves.
      ++i;
      continue;
    }
    std::size_t k = 1;
    bool complete = true;
    for (; k < length; ++k) {
      if (i + k >= n) {
        complete = false;
        break;
      }
      const unsigned char byte = s[i + k];
      // Only the second byte has the narrowed range; every later byte just has to be 10xxxxxx.
      const bool valid = k == 1 ? (byte >= low && byte <= high) : IsContinuation(byte);
      if (!valid) {
        complete = false;
        break;
      }
      value = (value << 6) | (byte & 0x3F);
    }
    // k counts only the bytes accepted, so the byte that broke the sequence starts the next one.
    // For example, E2 82 41 consumes two bytes for one U+FFFD and then decodes 'A'.
    i += k;  // a broken sequence gives one U+FFFD for its maximal valid prefix
    if (!complete) {
      *o++ = kReplacement;
    } else if (value >= 0x10000) {
      // Splits into a surrogate pair. For example, U+1F600 gives 0xF600, so high is
      // 0xD800+0x3D=0xD83D and low is 0xDC00+0x200=0xDE00.
      value -= 0x10000;
      *o++ = static_cast<char16_t>(0xD800 + (value >> 10));
      *o++ = static_cast<char16_t>(0xDC00 + (value & 0x3FF));
    } else {
      *o++ = static_cast<char16_t>(value);
    }
  }
  return static_cast<std::size_t>(o - out);
}

bool IsHighSurrogate(char16_t unit) noexcept { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) noexcept { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

void Utf8ToWide(std::string_view bytes, WideString& out) {
  out.Wipe();
  // One unit per input byte is the upper bound on Decode's output.
  out.resize(bytes.size());
  out.resize(Decode(bytes, out.data()));
}

WideString Utf8ToWide(std::string_view bytes) {
  WideString out;
  Utf8ToWide(bytes, out);
  return out;
}

std::size_t Utf8Length(std::u16string_view text) noexcept {
  std::size_t length = 0;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t unit = text[i];
    if (unit < 0x80) {
      length += 1;
    } else if (unit < 0x800) {
      length += 2;
    } else if (IsHighSurrogate(unit) && i + 1 < n && IsLowSurrogate(text[i + 1])) {
      length += 4;
      ++i;
    } else {
      // This covers units from 0x800 to 0xFFFF, and U+FFFD also takes three bytes.
      length += 3;  // includes U+FFFD for an unpaired surrogate
    }
  }
  return length;
}

void WideToUtf8(std::u16string_view text, Utf8Bytes& out) {
  out.clear();
  // The exact size: the loop below writes through a raw pointer with no bounds check.
  out.resize(Utf8Length(text));
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t value = text[i];
    if (value < 0x80) {
      *o++ = static_cast<unsigned char>(value);
      continue;
    }
    if (value < 0x800) {
      *o++ = static_cast<unsigned char>(0xC0 | (value >> 6));
      *o++ = static_cast<unsigned char>(0x80 | (value & 0x3F));
      continue;
    }
    if (IsHighSurrogate(text[i]) && i + 1 < n && IsLowSurrogate(text[i + 1])) {
      // For example, D83D DE00 gives 0x10000 + (0x3D<<10) + 0x200 = 0x1F600.
      value = 0x10000 + ((value - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
      *o++ = static_cast<unsigned char>(0xF0 | (value >> 18));
      *o++ = static_cast<unsigned char>(0x80 | ((value >> 12) & 0x3F));
      *o++ = static_cast<unsigned char>(0x80 | ((value >> 6) & 0x3F));
      *o++ = static_cast<unsigned char>(0x80 | (value & 0x3F));
      continue;
    }
    // A lone surrogate is written as EF BF BD.
    if (value >= 0xD800 && value <= 0xDFFF) value = kReplacement;
    *o++ = static_cast<unsigned char>(0xE0 | (value >> 12));
    *o++ = static_cast<unsigned char>(0x80 | ((value >> 6) & 0x3F));
    *o++ = static_cast<unsigned char>(0x80 | (value & 0x3F));
  }
}

Utf8Bytes WideToUtf8(std::u16string_view text) {
  Utf8Bytes out;
  WideToUtf8(text, out);
  return out;
}

}  // namespace nx
