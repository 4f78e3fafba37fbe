#include "platform/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/MappingGuard.h"
#include "platform/posix/Narrow.h"

namespace nx::platform {

bool ReadOnlyFileView::Map(std::u16string_view fileName, const void*& data, std::size_t& size) {
  const int file = ::open(ToNarrow(fileName).c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  struct stat status {};
  void* mapped = MAP_FAILED;
  if (::fstat(file, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
    mapped =
        ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_SHARED, file, 0);
  ::close(file);
  if (mapped == MAP_FAILED) return false;
  // The file may be cut short while mapped (nothing stops a writer on POSIX):
  // that must cost its bytes, not the process.
  if (!posix::GuardMappedRange(mapped, static_cast<std::size_t>(status.st_size), false)) {
    ::munmap(mapped, static_cast<std::size_t>(status.st_size));
    return false;
  }
  data = mapped;
  size = static_cast<std::size_t>(status.st_size);
  return true;
}

void ReadOnlyFileView::Unmap(const void* data, std::size_t size) noexcept {
  posix::UnguardMappedRange(data);
  ::munmap(const_cast<void*>(data), size);
}

}  // namespace nx::platform
