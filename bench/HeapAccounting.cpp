/*
 * Counts every heap allocation in the process by replacing global new and delete. Each block
 * starts with a header one max_align_t wide that holds its size, so a release subtracts exactly
 * what the allocation added. A live total and a resettable peak are kept as atomics.
 */
#include "HeapAccounting.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBytes{0};

void* Allocate(std::size_t size) {
  auto* block = static_cast<std::size_t*>(std::malloc(size + sizeof(std::max_align_t)));
  if (block == nullptr) throw std::bad_alloc();
  *block = size;
  const std::size_t live = liveBytes += size;
  std::size_t peak = peakBytes;
  // On failure, compare_exchange_weak reloads peak, so the loop ends once the stored peak is at
  // least live, whichever thread raised it.
  while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) {
  }
  return reinterpret_cast<char*>(block) + sizeof(std::max_align_t);
}

void Release(void* data) noexcept {
  if (data == nullptr) return;
  auto* block = reinterpret_cast<std::size_t*>(static_cast<char*>(data) - sizeof(std::max_align_t));
  liveBytes -= *block;
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* data) noexcept { Release(data); }
void operator delete[](void* data) noexcept { Release(data); }
void operator delete(void* data, std::size_t) noexcept { Release(data); }
void operator delete[](void* data, std::size_t) noexcept { Release(data); }

namespace nx::bench {

std::size_t LiveHeapBytes() noexcept { return liveBytes.load(); }
std::size_t PeakHeapBytes() noexcept { return peakBytes.load(); }
void ResetPeakHeapBytes() noexcept { peakBytes = liveBytes.load(); }

}  // namespace nx::bench
