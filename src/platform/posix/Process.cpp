#include "platform/Process.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "base/Utf8.h"

namespace nx::platform {
namespace {

// File names and environment values on Linux are UTF-8 bytes.
std::u16string FromNarrow(const char* text, std::size_t size) {
  const WideString wide = Utf8ToWide({text, size});
  return std::u16string(wide.View());
}

std::string ToNarrow(std::u16string_view text) {
  const Utf8Bytes bytes = WideToUtf8(text);
  return std::string(bytes.data(), bytes.size());
}

}  // namespace

void EndProcessNow(int exitCode) noexcept { ::_exit(exitCode); }

std::u16string ExecutablePath() {
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer));
  if (length <= 0) return {};
  return FromNarrow(buffer, static_cast<std::size_t>(length));
}

std::u16string EnvironmentVariable(std::u16string_view name) {
  const char* value = ::getenv(ToNarrow(name).c_str());
  return value == nullptr ? std::u16string{} : FromNarrow(value, std::char_traits<char>::length(value));
}

}  // namespace nx::platform
