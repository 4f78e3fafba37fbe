#pragma once
#include <cstddef>
#include <cstdint>
#include <new>

#include "base/SecureZero.h"

namespace nx {

// Allocates through the global operator new and zeroes every block before it
// is handed back, so that released or reallocated storage keeps no text.
template <typename T>
struct WipingAllocator {
  using value_type = T;

  WipingAllocator() noexcept = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}

  // The explicit bound also tells the optimiser the byte count cannot wrap.
  T* allocate(std::size_t count) {
    if (count > max_size()) throw std::bad_array_new_length();
    return static_cast<T*>(::operator new(count * sizeof(T)));
  }
  static constexpr std::size_t max_size() noexcept {
    return static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(T);
  }
  void deallocate(T* block, std::size_t count) noexcept {
    SecureZero(block, count * sizeof(T));
    ::operator delete(block, count * sizeof(T));
  }

  template <typename U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace nx
