/*
 * Converts between UTF-8 and UTF-16. Decoding runs through Utf8SliceDecoder::Next, which takes
 * ASCII runs, two-byte forms and most three-byte forms inline and hands every other lead byte to
 * DecodeSequence. WideLengthOfUtf8 counts with that same DecodeSequence, so the length it gives,
 * cached by Utf8Text, matches what decoding produces. Encoding first sizes the output with
 * Utf8Length, then fills it.
 */
#include "base/Utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/SecureZero.h"

namespace nx {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }

// Widens the ASCII bytes at the start of s[0..n) into `o`, which has room for
// at least 16 units; returns how many were taken (at least 1 when s[0] is
// ASCII). Up to 16 units may be written: those past the count are scratch
// that later output overwrites.
std::size_t WidenAscii(const unsigned char* s, std::size_t n, char16_t* o) noexcept {
#if defined(__SSE2__)
  if (n >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(bytes, zero));
    const int mask = _mm_movemask_epi8(bytes);
    // Bit i of the mask is the top bit of byte i, so the trailing zero count is the length of the
    // ASCII run: 61 62 63 C3 ... returns 3.
    return mask == 0 ? 16 : static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  std::size_t i = 0;
  const std::size_t limit = n < 16 ? n : 16;
  while (i < limit && s[i] < 0x80) {
    o[i] = s[i];
    ++i;
  }
  return i;
}

// Decodes the sequence that starts with the non-ASCII byte at s[0] (n bytes
// remain); writes one or two units and returns the bytes taken.
std::size_t DecodeSequence(const unsigned char* s, std::size_t n, EncodedSurrogates surrogates,
                           char16_t*& o) noexcept {
  const unsigned char lead = s[0];
  // The range the second byte must fall in, and the sequence length.
  unsigned char low = 0x80, high = 0xBF;
  std::size_t length;
  std::uint32_t value;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    // After E0 a second byte below A0 would be an overlong three-byte form of a value under
    // U+0800; 0x90 after F0 guards the four-byte form alike.
    if (lead == 0xE0) low = 0xA0;
    // After ED a second byte above 9F encodes D800..DFFF; with kKeep it passes and becomes that
    // lone unit.
    if (lead == 0xED && surrogates == EncodedSurrogates::kReplace) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    *o++ = kReplacement;
    // Reached by C0, C1, F5..FF and stray continuation bytes: each becomes its own U+FFFD.
    return 1;
  }
  std::size_t k = 1;
  for (; k < length; ++k) {
    if (k >= n) break;
    const unsigned char byte = s[k];
    const bool valid = k == 1 ? (byte >= low && byte <= high) : IsContinuation(byte);
    if (!valid) break;
    value = (value << 6) | (byte & 0x3F);
  }
  if (k < length) {
    *o++ = kReplacement;  // one U+FFFD for the maximal valid prefix
  } else if (value >= 0x10000) {
    // U+1F600: 0xF600 splits into 0x3D and 0x200, giving D83D DE00.
    value -= 0x10000;
    *o++ = static_cast<char16_t>(0xD800 + (value >> 10));
    *o++ = static_cast<char16_t>(0xDC00 + (value & 0x3FF));
  } else {
    *o++ = static_cast<char16_t>(value);
  }
  // The breaking byte is not taken, so it starts the next sequence: E2 82 41 gives one U+FFFD for
  // two bytes, then A.
  return k;
}

bool IsHighSurrogate(char16_t unit) noexcept { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) noexcept { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::size_t Utf8SliceDecoder::Next(char16_t* out, std::size_t room) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(FBytes.data());
  const std::size_t n = FBytes.size();
  std::size_t i = FPosition;
  char16_t* o = out;
  // The loop stops once fewer than 16 units of room remain, since one ASCII step may write 16:
  // with room 4096 it never starts past unit 4079.
  char16_t* const sliceEnd = out + room - 16;  // room for one widened block
  // The two inline multibyte paths need no second-byte range check; E0, ED..EF, four-byte leads
  // and ill-formed input go to DecodeSequence, which gives the same units.
  while (i < n && o < sliceEnd) {
    const unsigned char lead = s[i];
    if (lead < 0x80) {
      const std::size_t ascii = WidenAscii(s + i, n - i, o);
      i += ascii;
      o += ascii;
    } else if (lead >= 0xC2 && lead <= 0xDF && i + 1 < n && IsContinuation(s[i + 1])) {
      *o++ = static_cast<char16_t>((lead & 0x1F) << 6 | (s[i + 1] & 0x3F));
      i += 2;
    } else if (lead >= 0xE1 && lead <= 0xEC && i + 2 < n && IsContinuation(s[i + 1]) &&
               IsContinuation(s[i + 2])) {
      *o++ =
          static_cast<char16_t>((lead & 0x0F) << 12 | (s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F));
      i += 3;
    } else {
      i += DecodeSequence(s + i, n - i, FSurrogates, o);
    }
  }
  FPosition = i;
  return static_cast<std::size_t>(o - out);
}

void Utf8ToWide(std::string_view bytes, WideString& out, EncodedSurrogates surrogates) {
  out.Wipe();
  // A sequence of k bytes yields at most k units (four bytes give a pair, an ill-formed byte one
  // U+FFFD), so the byte count bounds the result.
  out.reserve(bytes.size());
  // Decoded in slices through a small buffer and appended: the target is
  // written once, without first being filled with zeros.
  constexpr std::size_t kSlice = 4096;
  char16_t slice[kSlice];
  Utf8SliceDecoder decoder(bytes, surrogates);
  std::size_t used = 0;
  const WipedOnExit<char16_t> wiped(slice, used);
  while (!decoder.Done()) {
    const std::size_t count = decoder.Next(slice, kSlice);
    // The furthest extent of slice written, scratch included (count plus up to 16), capped at
    // kSlice; it is the extent given to wiped.
    used = std::max(used, std::min(kSlice, count + 16));
    out.append(slice, count);
  }
}

std::size_t WideLengthOfUtf8(std::string_view bytes, EncodedSurrogates surrogates) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  std::size_t length = 0;
  char16_t scratch[2];
  while (i < n) {
#if defined(__SSE2__)
    if (i + 16 <= n) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      if (_mm_movemask_epi8(block) == 0) {
        i += 16;
        length += 16;
        continue;
      }
    }
#endif
    if (s[i] < 0x80) {
      ++i;
      ++length;
      continue;
    }
    // The same decision as the decoder's, sequence by sequence.
    char16_t* o = scratch;
    i += DecodeSequence(s + i, n - i, surrogates, o);
    length += static_cast<std::size_t>(o - scratch);
  }
  // scratch held decoded units, so it is zeroed before returning.
  SecureZero(scratch, sizeof scratch);
  return length;
}

Utf8Text Utf8Text::View(std::string_view bytes, EncodedSurrogates surrogates) {
  Utf8Text text;
  text.FBytes = bytes;
  text.FSurrogates = surrogates;
  text.FWideLength = WideLengthOfUtf8(bytes, surrogates);
  return text;
}

Utf8Text Utf8Text::Copy(std::string_view bytes, EncodedSurrogates surrogates) {
  Utf8Text text = View(bytes, surrogates);
  text.FOwned.assign(bytes.begin(), bytes.end());
  // The count was taken on the caller's bytes; clearing the view makes Bytes() read the owned
  // copy, and an empty copy falls back to an equally empty view.
  text.FBytes = {};
  return text;
}

WideString Utf8ToWide(std::string_view bytes, EncodedSurrogates surrogates) {
  WideString out;
  Utf8ToWide(bytes, out, surrogates);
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
      length += 3;  // includes U+FFFD for an unpaired surrogate
    }
  }
  return length;
}

void WideToUtf8(std::u16string_view text, Utf8Bytes& out) {
  out.clear();
  // Sized once here and filled through a raw pointer, so each branch below must write exactly the
  // bytes Utf8Length counts for its unit.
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
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written F0 9F 98 80.
      value = 0x10000 + ((value - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
      *o++ = static_cast<unsigned char>(0xF0 | (value >> 18));
      *o++ = static_cast<unsigned char>(0x80 | ((value >> 12) & 0x3F));
      *o++ = static_cast<unsigned char>(0x80 | ((value >> 6) & 0x3F));
      *o++ = static_cast<unsigned char>(0x80 | (value & 0x3F));
      continue;
    }
    // U+FFFD takes three bytes, as Utf8Length counts.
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

std::string WideToUtf8String(std::u16string_view text) {
  const Utf8Bytes bytes = WideToUtf8(text);
  return std::string(bytes.data(), bytes.size());
}

WideString AsciiToWide(std::string_view ascii) {
  WideString text;
  text.reserve(ascii.size());
  // Going through unsigned char makes byte 0xE9 the unit 0x00E9, not a sign-extended value.
  for (const char c : ascii) text.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace nx
