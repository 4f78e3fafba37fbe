#pragma once
#include <cstddef>
#include <memory>
#include <string_view>

#include "base/Lifetime.h"

namespace nx {

// A byte buffer of fixed capacity whose whole storage is zeroed when it is
// released. Unlike a vector it is not zero-filled when created: a frame of
// many megabytes is written once, by the read that fills it. A zero byte
// always follows the content, so scans may stop at it.
class SecureBytes {
 public:
  SecureBytes() noexcept = default;
  explicit SecureBytes(std::size_t size);
  explicit SecureBytes(std::string_view bytes);
  SecureBytes(SecureBytes&& other) noexcept;
  SecureBytes& operator=(SecureBytes&& other) noexcept;
  SecureBytes(const SecureBytes&) = delete;
  SecureBytes& operator=(const SecureBytes&) = delete;
  ~SecureBytes() { Release(); }

  char* data() noexcept NX_LIFETIMEBOUND { return FData.get(); }
  const char* data() const noexcept NX_LIFETIMEBOUND { return FData.get(); }
  std::size_t size() const noexcept { return FSize; }
  bool empty() const noexcept { return FSize == 0; }
  std::string_view View() const noexcept NX_LIFETIMEBOUND { return {FData.get(), FSize}; }

  // Shortens the content; the storage stays until release.
  void Truncate(std::size_t size) noexcept {
    if (size < FSize) FData[FSize = size] = 0;
  }
  // Zeroes and gives back the storage.
  void Release() noexcept;

 private:
  std::unique_ptr<char[]> FData;
  std::size_t FSize = 0;
  std::size_t FCapacity = 0;
};

}  // namespace nx
