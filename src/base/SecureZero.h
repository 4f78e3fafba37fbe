#pragma once
#include <cstddef>

namespace nx {

// Overwrites a memory range with zeros in a way the optimiser may not drop.
void SecureZero(void* data, std::size_t size) noexcept;

}  // namespace nx
