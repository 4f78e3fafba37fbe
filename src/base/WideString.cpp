#include "base/WideString.h"

#include <cstdint>

namespace nx {

void WideString::Wipe() noexcept {
  const auto* self = reinterpret_cast<const unsigned char*>(this);
  const auto* storage = reinterpret_cast<const unsigned char*>(data());
  const bool inObject = storage >= self && storage < self + sizeof(*this);
  if (!inObject) {
    // Hands the heap block back (the allocator zeroes it) and returns to the
    // in-object buffer, which may still hold text from before it grew.
    clear();
    shrink_to_fit();
  }
  SecureZero(data(), (capacity() + 1) * sizeof(char16_t));
  clear();
}

}  // namespace nx
