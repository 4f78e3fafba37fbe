#pragma once
#include <string>

#include "base/WipingAllocator.h"

namespace nx {

// 8-bit text in the system code page. Its heap storage is zeroed when it is
// released or reallocated, like that of WideString.
using AnsiString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

}  // namespace nx
