/*
 * Returns the process's command line as UTF-16 text, empty when Windows gives none.
 */
#include "platform/CommandLine.h"

#include <windows.h>

#include "platform/win32/Wide.h"

namespace nx::platform {

CommandLine ProcessCommandLine() {
  const wchar_t* line = ::GetCommandLineW();
  return {line == nullptr ? std::u16string{} : FromWide(line), true};
}

}  // namespace nx::platform
