/*
 * Allocates, moves and wipes a byte buffer whose content is always followed by a zero byte; the
 * capacity is one more than the size so that byte fits.
 */
#include "base/SecureBytes.h"

#include <cstring>
#include <utility>

#include "base/SecureZero.h"

namespace nx {

SecureBytes::SecureBytes(std::size_t size)
    : FData(std::make_unique_for_overwrite<char[]>(size + 1)), FSize(size), FCapacity(size + 1) {
  FData[size] = 0;
}

SecureBytes::SecureBytes(std::string_view bytes) : SecureBytes(bytes.size()) {
  if (!bytes.empty()) std::memcpy(FData.get(), bytes.data(), bytes.size());
}

SecureBytes::SecureBytes(SecureBytes&& other) noexcept
    : FData(std::move(other.FData)),
      FSize(std::exchange(other.FSize, 0)),
      FCapacity(std::exchange(other.FCapacity, 0)) {}

// Wipes and frees this buffer's own storage before taking the other's; a self-move is skipped so
// the buffer does not wipe itself.
SecureBytes& SecureBytes::operator=(SecureBytes&& other) noexcept {
  if (this != &other) {
    Release();
    FData = std::move(other.FData);
    FSize = std::exchange(other.FSize, 0);
    FCapacity = std::exchange(other.FCapacity, 0);
  }
  return *this;
}

void SecureBytes::Release() noexcept {
  if (FData) SecureZero(FData.get(), FCapacity);
  FData.reset();
  FSize = FCapacity = 0;
}

}  // namespace nx
