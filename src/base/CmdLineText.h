#pragma once
#include <string_view>
#include <vector>

#include "base/WideString.h"

namespace nx {

// The command-line tokenizer shared by the parameter routines and by the POSIX
// backend, which rebuilds its command line from argv and splits the parameters
// of a program it starts, so that both systems read command lines alike.
//
// Characters below 33 separate tokens; a quotation mark switches between inside
// and outside quotes and is never part of a token. Backslashes are ordinary
// characters, so a path such as "C:\Dir\" keeps its trailing backslash.
std::vector<WideString> SplitCommandLine(std::u16string_view text);

// The inverse for arguments without quotation marks: joins them with spaces and
// quotes every argument that is empty or holds a character below 33. The
// tokenizer cannot carry a quotation mark, so any in an argument are dropped.
WideString JoinCommandLine(const std::vector<std::u16string_view>& arguments);

// The text without the characters below 33 at either end.
std::u16string_view TrimControlAndSpace(std::u16string_view text) noexcept;

}  // namespace nx
