#pragma once
#include <string>

namespace nx::platform {

// The process's command line as one text with Windows quoting: GetCommandLineW
// on Windows; on POSIX rebuilt from argv (see JoinCommandLine), so that the
// same tokenizer and switch rules apply on both systems.
std::u16string ProcessCommandLine();

}  // namespace nx::platform
