/*
 * Opens an anonymous pipe and closes each end at most once, marking it invalid so that the
 * destructor skips ends already closed.
 */
#include "Pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

namespace nx::test {

Pipe::Pipe() {
  int ends[2];
  // O_CLOEXEC keeps both ends out of started programs unless they are dup2'd onto a child's
  // streams.
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  FRead = ends[0];
  FWrite = ends[1];
}

Pipe::~Pipe() {
  CloseReadEnd();
  CloseWriteEnd();
}

void Pipe::CloseReadEnd() {
  if (FRead != platform::kInvalidFileHandle) ::close(static_cast<int>(FRead));
  FRead = platform::kInvalidFileHandle;
}

void Pipe::CloseWriteEnd() {
  if (FWrite != platform::kInvalidFileHandle) ::close(static_cast<int>(FWrite));
  FWrite = platform::kInvalidFileHandle;
}

}  // namespace nx::test
