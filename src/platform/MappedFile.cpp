#include "platform/MappedFile.h"

#include <utility>

namespace nx::platform {

ReadOnlyFileView::ReadOnlyFileView(ReadOnlyFileView&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

ReadOnlyFileView& ReadOnlyFileView::operator=(ReadOnlyFileView&& other) noexcept {
  if (this != &other) {
    Close();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

bool ReadOnlyFileView::Open(std::u16string_view fileName) {
  Close();
  return Map(fileName, data_, size_);
}

void ReadOnlyFileView::Close() noexcept {
  if (data_ != nullptr) Unmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace nx::platform
