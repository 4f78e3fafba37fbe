#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/WideString.h"
#include "support/WipingAllocator.h"

namespace nx {

// Bytes whose storage is zeroed when released (a vector: no small-buffer copy
// of the bytes can stay behind in the object).
using Utf8Bytes = std::vector<char, WipingAllocator<char>>;

// Decodes UTF-8 into UTF-16. Each maximal ill-formed subsequence (an invalid
// byte, a truncated sequence, an overlong form, an encoded surrogate or a value
// above U+10FFFF) becomes one U+FFFD, as Windows' MultiByteToWideChar does.
WideString Utf8ToWide(std::string_view bytes);
void Utf8ToWide(std::string_view bytes, WideString& out);

// Encodes UTF-16 as UTF-8. An unpaired surrogate becomes U+FFFD.
Utf8Bytes WideToUtf8(std::u16string_view text);
void WideToUtf8(std::u16string_view text, Utf8Bytes& out);

// The number of bytes WideToUtf8 produces for the text.
std::size_t Utf8Length(std::u16string_view text) noexcept;

}  // namespace nx
