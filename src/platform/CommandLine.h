#pragma once
#include <string>

namespace nx::platform {

// The process's command line as the system gives it to a program.
struct CommandLine {
  // One text with Windows quoting: GetCommandLineW on Windows; on POSIX
  // rebuilt from argv (see JoinCommandLine), so that the same tokenizer and
  // switch rules apply on both systems.
  std::u16string text;
  // Whether "/" starts a person's switch. On Windows it does, as in the
  // system's own programs, and cmd.exe lets a person glue one to the
  // program's name ("nxNMHost/install" is one token). On POSIX "/" starts a
  // path: a parameter "/install" is no switch, and the program's path holds
  // none.
  bool slashStartsSwitches = false;
};

CommandLine ProcessCommandLine();

}  // namespace nx::platform
