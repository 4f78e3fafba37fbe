#include "platform/BrowserExecutables.h"

#include <string>

#include "platform/Text.h"

namespace nx::platform {

BrowserExecutable BrowserOfExecutable(std::u16string_view path) {
  // The file name follows the last separator: a slash, a backslash, or a
  // drive's colon.
  const std::size_t separator = path.find_last_of(u"/\\:");
  const std::u16string name =
      LowerCase(separator == std::u16string_view::npos ? path : path.substr(separator + 1));
  for (const BrowserExecutableName& entry : BrowserExecutableNames()) {
    if (name == entry.fileName && (entry.accepts == nullptr || entry.accepts(path)))
      return entry.browser;
  }
  return BrowserExecutable::None;
}

}  // namespace nx::platform
