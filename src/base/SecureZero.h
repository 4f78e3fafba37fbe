#pragma once
#include <cstddef>

namespace nx {

// Overwrites a memory range with zeros in a way the optimiser may not drop.
void SecureZero(void* data, std::size_t size) noexcept;

// Wipes the first `used` elements of a buffer (a count its owner raises as it
// fills the buffer) when the scope ends, by an exception too.
template <typename T>
class WipedOnExit {
 public:
  WipedOnExit(T* data, const std::size_t& used) noexcept : FData(data), FUsed(used) {}
  ~WipedOnExit() { SecureZero(FData, FUsed * sizeof(T)); }
  WipedOnExit(const WipedOnExit&) = delete;
  WipedOnExit& operator=(const WipedOnExit&) = delete;

 private:
  T* FData;
  const std::size_t& FUsed;
};

}  // namespace nx
