#pragma once
#include <string_view>

#include "base/AnsiString.h"
#include "base/WideString.h"

namespace nx::platform {

// Conversions between UTF-16 and the system's 8-bit code page: the ANSI code
// page on Windows, Windows-1252 elsewhere. Characters the code page lacks
// become '?'.
AnsiString WideToAnsi(std::u16string_view text);
WideString AnsiToWide(std::string_view text);

}  // namespace nx::platform
