#include "base/WideString.h"

#include <cstdint>

namespace nx {

void WideString::Blank() noexcept {
  SecureZero(data(), (capacity() + 1) * sizeof(char16_t));
  clear();
}

void WideString::WipeStorage(WideStringBase& text) noexcept {
  const auto* self = reinterpret_cast<const unsigned char*>(&text);
  const auto* storage = reinterpret_cast<const unsigned char*>(text.data());
  const bool inObject = storage >= self && storage < self + sizeof(text);
  if (!inObject) {
    // Hands the heap block back (the allocator zeroes it) and returns to the
    // in-object buffer, which may still hold text from before it grew.
    text.clear();
    text.shrink_to_fit();
  }
  SecureZero(text.data(), (text.capacity() + 1) * sizeof(char16_t));
  text.clear();
}

}  // namespace nx
