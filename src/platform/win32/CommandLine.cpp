#include "platform/CommandLine.h"

#include <windows.h>

#include "platform/win32/Wide.h"

namespace nx::platform {

std::u16string ProcessCommandLine() {
  const wchar_t* line = ::GetCommandLineW();
  return line == nullptr ? std::u16string{} : FromWide(line);
}

bool SlashStartsSwitches() noexcept { return true; }

}  // namespace nx::platform
