#pragma once
#include <string>

namespace nx::platform {

// The process's command line as one text with Windows quoting: GetCommandLineW
// on Windows; on POSIX rebuilt from argv (see JoinCommandLine), so that the
// same tokenizer and switch rules apply on both systems.
std::u16string ProcessCommandLine();

// Whether a switch may hide in the program's own text when the command line
// has no parameters (Windows: "nxNMHost.exe/install" is one token). A POSIX
// program gets its arguments split by the kernel, and its path is only a
// path: "/opt/x/install/bin/nxNMHost" holds no switch.
bool ProgramTextMayHoldSwitches() noexcept;

}  // namespace nx::platform
