/*
 * Process helpers: exit without atexit handlers, the executable's path from /proc, and environment
 * variables, as UTF-16 text.
 */
#include "platform/Process.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/posix/Narrow.h"

namespace nx::platform {

void EndProcessNow(int exitCode) noexcept { ::_exit(exitCode); }

std::u16string ExecutablePath() {
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer));
  if (length <= 0) return {};
  // readlink writes no terminating null, so the returned length bounds the text.
  return FromNarrow(std::string_view(buffer, static_cast<std::size_t>(length)));
}

std::u16string EnvironmentVariable(std::u16string_view name) {
  const char* value = ::getenv(ToNarrow(name).c_str());
  return value == nullptr ? std::u16string{} : FromNarrow(value);
}

}  // namespace nx::platform
