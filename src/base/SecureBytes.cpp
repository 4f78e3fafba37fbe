#include "base/SecureBytes.h"

#include <cstring>
#include <utility>

#include "base/SecureZero.h"

namespace nx {

SecureBytes::SecureBytes(std::size_t size)
    : data_(std::make_unique_for_overwrite<char[]>(size + 1)), size_(size), capacity_(size + 1) {
  data_[size] = 0;
}

SecureBytes::SecureBytes(std::string_view bytes) : SecureBytes(bytes.size()) {
  if (!bytes.empty()) std::memcpy(data_.get(), bytes.data(), bytes.size());
}

SecureBytes::SecureBytes(SecureBytes&& other) noexcept
    : data_(std::move(other.data_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecureBytes& SecureBytes::operator=(SecureBytes&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void SecureBytes::Release() noexcept {
  if (data_) SecureZero(data_.get(), capacity_);
  data_.reset();
  size_ = capacity_ = 0;
}

}  // namespace nx
