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
