/*
 * Rebuilds this process's command line as one UTF-16 string from the kernel's copy of its
 * arguments.
 */
#include "platform/CommandLine.h"

#include <fstream>
#include <iterator>
#include <vector>

#include "platform/posix/Narrow.h"
#include "base/CmdLineText.h"

namespace nx::platform {

CommandLine ProcessCommandLine() {
  // argv as the kernel holds it: each argument ends with a zero byte.
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::u16string> arguments;
  std::size_t start = 0;
  // Each zero byte ends an argument, and an empty one between two zeros is kept, e.g. "a\0\0b\0"
  // gives "a", "" and "b"; the final zero ends the loop, and an unreadable file gives no
  // arguments.
  while (start < raw.size()) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    arguments.push_back(FromNarrow(std::string_view(raw).substr(start, end - start)));
    start = end + 1;
  }
  // The views point into `arguments`, which stays alive until the joined text has been copied out.
  const std::vector<std::u16string_view> views(arguments.begin(), arguments.end());
  return {std::u16string(JoinCommandLine(views).View()), false};
}

}  // namespace nx::platform
