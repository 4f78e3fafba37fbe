#pragma once
// Heap accounting for the benchmarks: a benchmark that links
// HeapAccounting.cpp has the global operator new and delete replaced, so that
// every allocation of its process is counted.
#include <cstddef>

namespace nx::bench {

// Bytes allocated and not yet released.
std::size_t LiveHeapBytes() noexcept;
// The most that was live since the last ResetPeakHeapBytes.
std::size_t PeakHeapBytes() noexcept;
// Starts a new peak from what is live now.
void ResetPeakHeapBytes() noexcept;

}  // namespace nx::bench
