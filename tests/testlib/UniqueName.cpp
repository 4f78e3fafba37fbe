#include "UniqueName.h"

#include <atomic>
#include <random>

#include "platform/ProcessInfo.h"

namespace nx::test {

std::string UniqueName(std::string_view prefix) {
  static const unsigned long long processRandom = [] {
    std::random_device random;
    return (static_cast<unsigned long long>(random()) << 32) ^ random();
  }();
  static std::atomic<unsigned> counter{0};
  std::string name(prefix);
  name += std::to_string(platform::CurrentProcessId());
  name += '-';
  name += std::to_string(processRandom);
  name += '-';
  name += std::to_string(++counter);
  return name;
}

}  // namespace nx::test
