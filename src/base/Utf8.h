#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/WideString.h"
#include "base/WipingAllocator.h"

namespace nx {

// Bytes whose storage is zeroed when released (a vector: no small-buffer copy
// of the bytes can stay behind in the object).
using Utf8Bytes = std::vector<char, WipingAllocator<char>>;

// What the decoder makes of the three-byte form of a surrogate (ED A0 80 to
// ED BF BF), which UTF-8 forbids.
enum class EncodedSurrogates {
  kReplace,  // ill-formed, like any other
  kKeep,     // that code unit: how a JSON parser stores an escaped lone surrogate
};

// Decodes UTF-8 into UTF-16. Each maximal ill-formed subsequence (an invalid
// byte, a truncated sequence, an overlong form, an encoded surrogate or a value
// above U+10FFFF) becomes one U+FFFD, as Windows' MultiByteToWideChar does.
WideString Utf8ToWide(std::string_view bytes,
                      EncodedSurrogates surrogates = EncodedSurrogates::kReplace);
void Utf8ToWide(std::string_view bytes, WideString& out,
                EncodedSurrogates surrogates = EncodedSurrogates::kReplace);

// The number of UTF-16 code units Utf8ToWide makes of the bytes, found
// without making them.
std::size_t WideLengthOfUtf8(std::string_view bytes,
                             EncodedSurrogates surrogates = EncodedSurrogates::kReplace) noexcept;

// Decodes UTF-8 into UTF-16 a slice at a time, exactly as Utf8ToWide does
// as a whole: a long text is decoded through a small buffer and never held
// whole as UTF-16.
class Utf8SliceDecoder {
 public:
  // The least room a slice needs: one widened block of ASCII plus a pair.
  static constexpr std::size_t kMinRoom = 24;

  Utf8SliceDecoder(std::string_view bytes, EncodedSurrogates surrogates) noexcept
      : FBytes(bytes), FSurrogates(surrogates) {}
  // Decodes the next whole sequences into `out` (at least kMinRoom units);
  // returns the units written, 0 once all bytes are decoded. Units past the
  // count may have been written as scratch.
  std::size_t Next(char16_t* out, std::size_t room) noexcept;
  bool Done() const noexcept { return FPosition >= FBytes.size(); }

 private:
  std::string_view FBytes;
  EncodedSurrogates FSurrogates;
  std::size_t FPosition = 0;
};

// UTF-8 text as it came (typically a view of a parsed frame's storage, which
// must outlive it), with the length of its UTF-16 form counted once. Passed
// on, it is decoded only where it is used, so a long text (a page's markup)
// is not held a second time as UTF-16. A text that is not in such storage
// (made here) is owned.
class Utf8Text {
 public:
  Utf8Text() noexcept = default;
  // A view of `bytes`, which must outlive the object.
  static Utf8Text View(std::string_view bytes, EncodedSurrogates surrogates);
  // A copy of `bytes`, owned.
  static Utf8Text Copy(std::string_view bytes, EncodedSurrogates surrogates);

  std::string_view Bytes() const noexcept {
    return FOwned.empty() ? FBytes : std::string_view(FOwned.data(), FOwned.size());
  }
  EncodedSurrogates Surrogates() const noexcept { return FSurrogates; }
  // The length of the UTF-16 form in code units.
  std::size_t size() const noexcept { return FWideLength; }
  bool empty() const noexcept { return FWideLength == 0; }
  // The text as UTF-16 (a copy).
  WideString Wide() const { return Utf8ToWide(Bytes(), FSurrogates); }
  Utf8SliceDecoder Slices() const noexcept { return Utf8SliceDecoder(Bytes(), FSurrogates); }

 private:
  std::string_view FBytes;
  Utf8Bytes FOwned;
  EncodedSurrogates FSurrogates = EncodedSurrogates::kReplace;
  std::size_t FWideLength = 0;
};

// Encodes UTF-16 as UTF-8. An unpaired surrogate becomes U+FFFD.
Utf8Bytes WideToUtf8(std::u16string_view text);
void WideToUtf8(std::u16string_view text, Utf8Bytes& out);
// The same in a plain string, which is not wiped when released: only for
// texts that are no secret (error messages, paths, class names, logs).
std::string WideToUtf8String(std::u16string_view text);

// Plain ASCII text (a number, a hexadecimal identifier, a name) as UTF-16:
// each byte becomes one code unit.
WideString AsciiToWide(std::string_view ascii);

// The number of bytes WideToUtf8 produces for the text.
std::size_t Utf8Length(std::u16string_view text) noexcept;

}  // namespace nx
