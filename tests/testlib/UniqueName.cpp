/*
 * Joins the prefix, the process id, a random seed read once per process and a counter.
 */
#include "UniqueName.h"

#include <atomic>

#include "platform/ProcessInfo.h"
#include "platform/SharedMemory.h"

namespace nx::test {

std::string UniqueName(std::string_view prefix) {
  static const std::uint64_t processRandom = platform::SystemRandomSeed();
  static std::atomic<unsigned> counter{0};
  std::string name(prefix);
  name += std::to_string(platform::CurrentProcessId());
  name += '-';
  name += std::to_string(processRandom);
  name += '-';
  // The atomic is incremented before use, so the first name ends in 1 and threads in one process
  // never share a value.
  name += std::to_string(++counter);
  return name;
}

}  // namespace nx::test
