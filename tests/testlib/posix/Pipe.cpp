#include "Pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

namespace nx::test {

Pipe::Pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  read_ = ends[0];
  write_ = ends[1];
}

Pipe::~Pipe() {
  CloseReadEnd();
  CloseWriteEnd();
}

void Pipe::CloseReadEnd() {
  if (read_ != platform::kInvalidFileHandle) ::close(static_cast<int>(read_));
  read_ = platform::kInvalidFileHandle;
}

void Pipe::CloseWriteEnd() {
  if (write_ != platform::kInvalidFileHandle) ::close(static_cast<int>(write_));
  write_ = platform::kInvalidFileHandle;
}

}  // namespace nx::test
