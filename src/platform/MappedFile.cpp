/*
 * Holds at most one mapping per object: opening or move-assigning first releases the current one,
 * and a moved-from view is left empty, so its destructor unmaps nothing.
 */
#include "platform/MappedFile.h"

#include <utility>

namespace nx::platform {

ReadOnlyFileView::ReadOnlyFileView(ReadOnlyFileView&& other) noexcept
    : FData(std::exchange(other.FData, nullptr)), FSize(std::exchange(other.FSize, 0)) {}

ReadOnlyFileView& ReadOnlyFileView::operator=(ReadOnlyFileView&& other) noexcept {
  if (this != &other) {
    Close();
    FData = std::exchange(other.FData, nullptr);
    FSize = std::exchange(other.FSize, 0);
  }
  return *this;
}

bool ReadOnlyFileView::Open(std::u16string_view fileName) {
  // Map sets both fields or neither, so a failed open leaves the view empty and closed.
  Close();
  return Map(fileName, FData, FSize);
}

void ReadOnlyFileView::Close() noexcept {
  if (FData != nullptr) Unmap(FData, FSize);
  FData = nullptr;
  FSize = 0;
}

}  // namespace nx::platform
