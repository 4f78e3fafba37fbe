#pragma once
#include <optional>

namespace nx {

// The Windows-1252 code page. The five bytes it leaves undefined map to the
// C1 control of the same value, as the Windows converter does.
char16_t Windows1252ToUtf16(unsigned char byte) noexcept;
// The byte for a code unit, or none when the code page lacks the character.
std::optional<unsigned char> Utf16ToWindows1252(char16_t unit) noexcept;

}  // namespace nx
