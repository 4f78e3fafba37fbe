#pragma once

namespace nx::testing {

// While one is alive, every block this thread gives back through a sized
// delete (where the wiping allocators and memory streams release) is counted
// and checked for bytes that are not zero.
class ReleaseWatch {
 public:
  ReleaseWatch();
  ~ReleaseWatch();
  ReleaseWatch(const ReleaseWatch&) = delete;
  ReleaseWatch& operator=(const ReleaseWatch&) = delete;

  int Released() const;
  int Dirty() const;
};

}  // namespace nx::testing
