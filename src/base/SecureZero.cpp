#include "base/SecureZero.h"

#include <cstring>

namespace nx {

void SecureZero(void* data, std::size_t size) noexcept {
  if (data == nullptr || size == 0) return;
  std::memset(data, 0, size);
  // Tells the compiler the zeros are observed, so the store is never elided
  // as a write to memory that is about to be released.
  __asm__ __volatile__("" : : "r"(data) : "memory");
}

}  // namespace nx
