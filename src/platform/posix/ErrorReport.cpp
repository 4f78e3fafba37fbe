#include "platform/ErrorReport.h"

#include <unistd.h>

#include "base/Utf8.h"

namespace nx::platform {

void ReportFatalError(std::u16string_view /*title*/, std::u16string_view text) noexcept {
  try {
    Utf8Bytes line = WideToUtf8(text);
    line.push_back('\n');
    const char* bytes = line.data();
    std::size_t size = line.size();
    while (size > 0) {
      const ssize_t count = ::write(STDERR_FILENO, bytes, size);
      if (count <= 0) return;
      bytes += count;
      size -= static_cast<std::size_t>(count);
    }
  } catch (...) {
    // Nothing more can be done for a report that cannot be built.
  }
}

}  // namespace nx::platform
