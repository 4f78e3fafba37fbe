#include "platform/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/posix/MappingGuard.h"
#include "platform/posix/Narrow.h"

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
  const int file = ::open(ToNarrow(fileName).c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  struct stat status {};
  void* data = MAP_FAILED;
  if (::fstat(file, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
    data = ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_SHARED, file, 0);
  ::close(file);
  if (data == MAP_FAILED) return false;
  // The file may be cut short while mapped (nothing stops a writer on POSIX):
  // that must cost its bytes, not the process.
  if (!posix::GuardMappedRange(data, static_cast<std::size_t>(status.st_size), false)) {
    ::munmap(data, static_cast<std::size_t>(status.st_size));
    return false;
  }
  data_ = data;
  size_ = static_cast<std::size_t>(status.st_size);
  return true;
}

void ReadOnlyFileView::Close() noexcept {
  if (data_ != nullptr) {
    posix::UnguardMappedRange(data_);
    ::munmap(const_cast<void*>(data_), size_);
  }
  data_ = nullptr;
  size_ = 0;
}

}  // namespace nx::platform
