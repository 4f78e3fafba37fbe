/*
 * Replaces the global operator new and delete with malloc and free. While a ReleaseWatch is alive,
 * it counts, per thread, the blocks freed through sized delete and those of them still holding a
 * nonzero byte.
 */
#include "ReleaseWatch.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {
thread_local bool watching = false;
thread_local int releasedBlocks = 0;
thread_local int dirtyBlocks = 0;
}  // namespace

void* operator new(std::size_t size) {
  // A zero-size request asks malloc for one byte, so each successful new yields a non-null block
  // and a failure throws.
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t size) noexcept {
  if (watching && block != nullptr) {
    ++releasedBlocks;
    const auto* bytes = static_cast<const unsigned char*>(block);
    if (std::any_of(bytes, bytes + size, [](unsigned char b) { return b != 0; })) ++dirtyBlocks;
  }
  std::free(block);
}

namespace nx::testing {

ReleaseWatch::ReleaseWatch() {
  releasedBlocks = dirtyBlocks = 0;
  watching = true;
}
ReleaseWatch::~ReleaseWatch() { watching = false; }
int ReleaseWatch::Released() const { return releasedBlocks; }
int ReleaseWatch::Dirty() const { return dirtyBlocks; }

}  // namespace nx::testing
