#include "platform/ProcessInfo.h"

#include <limits.h>
#include <unistd.h>

#include "platform/Process.h"
#include "platform/posix/Narrow.h"

namespace nx::platform {

// The host is linked as one executable: its code lives in no other module.
std::u16string ModuleFilePath() { return ExecutablePath(); }

std::u16string ProcessImagePath(ProcessId processId) {
  if (processId == 0) return {};
  const std::string link = "/proc/" + std::to_string(processId) + "/exe";
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink(link.c_str(), buffer, sizeof(buffer));
  // A full buffer may hold a cut path: better none than a wrong one.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof(buffer)) return {};
  return FromNarrow(std::string_view(buffer, static_cast<std::size_t>(length)));
}

ProcessId CurrentProcessId() noexcept { return static_cast<ProcessId>(::getpid()); }

ProcessId ParentProcessId() noexcept { return static_cast<ProcessId>(::getppid()); }

}  // namespace nx::platform
