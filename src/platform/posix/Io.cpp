/*
 * Maps the platform's standard handles onto POSIX descriptors 0, 1 and 2, and wraps read and write
 * so that a call cut short by a signal is simply made again. OpenMissingStandardHandles puts
 * /dev/null on any closed standard descriptor, so it is needed before other files are opened, or
 * one of them could take that number. IgnoreBrokenPipes makes a write to a closed pipe fail
 * instead of ending the process.
 */
#include "platform/Io.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace nx::platform {

FileHandle StandardInputHandle() noexcept { return STDIN_FILENO; }
FileHandle StandardOutputHandle() noexcept { return STDOUT_FILENO; }
FileHandle StandardErrorHandle() noexcept { return STDERR_FILENO; }
FileHandle TerminalHandle(bool errors) noexcept { return errors ? STDERR_FILENO : STDOUT_FILENO; }

bool StandardInputIsTerminal() noexcept { return ::isatty(STDIN_FILENO) == 1; }

void OpenMissingStandardHandles() noexcept {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    // Only a descriptor that fcntl reports as not open (EBADF) is filled; any other failure leaves
    // it as it is.
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open gives the lowest free number, which is this one.
    const int opened = ::open("/dev/null", O_RDWR);
    // Landing on another number means a lower one was still free, so this descriptor is of no use
    // and is closed.
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

void IgnoreBrokenPipes() noexcept { ::signal(SIGPIPE, SIG_IGN); }

ReadOutcome ReadSome(FileHandle handle, void* buffer, std::size_t size,
                     std::size_t& received) noexcept {
  received = 0;
  for (;;) {
    const ssize_t count = ::read(static_cast<int>(handle), buffer, size);
    if (count > 0) {
      received = static_cast<std::size_t>(count);
      return ReadOutcome::Data;
    }
    if (count == 0) return ReadOutcome::EndOfInput;
    if (errno == EINTR) continue;
    // A peer that reports EPIPE is treated as having ended its input, the same as a zero-byte
    // read.
    return errno == EPIPE ? ReadOutcome::EndOfInput : ReadOutcome::Failed;
  }
}

bool WriteAll(FileHandle handle, const void* data, std::size_t size) noexcept {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t count = ::write(static_cast<int>(handle), bytes, size);
    // On an error other than EINTR, false comes back and part of the data may already have been
    // written.
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += count;
    size -= static_cast<std::size_t>(count);
  }
  return true;
}

}  // namespace nx::platform
