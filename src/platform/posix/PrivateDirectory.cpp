#include "platform/posix/PrivateDirectory.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace nx::platform::posix {

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

namespace {

bool IsDirectoryOfOurOwn(const struct stat& status) {
  return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
         (status.st_mode & 07777) == 0700;
}

std::string TemporaryDirectory() {
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && tmp[0] == '/') return tmp;
  struct stat status;
  if (::stat("/dev/shm", &status) == 0 && S_ISDIR(status.st_mode)) return "/dev/shm";
  return "/tmp";
}

}  // namespace

std::string PrivateDirectory::ChosenPath() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    return std::string(runtime) + "/nxNMHost";
  }
  return TemporaryDirectory() + "/nxNMHost-" + std::to_string(::geteuid());
}

PrivateDirectory& PrivateDirectory::Instance() {
  // Never destroyed: blocks held by static objects are closed through it at exit.
  static NoDestructor<PrivateDirectory> directory(ChosenPath());
  return *directory;
}

PrivateDirectory::PrivateDirectory(std::string path) : path_(std::move(path)) {
  // mkdir's mode is narrowed by the umask only, never widened: a directory we
  // make is 0700 at most, and the check below insists on exactly that.
  if (::mkdir(path_.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::runtime_error("cannot make the private directory " + path_);
  }
  directory_ = UniqueFd(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status;
  if (!directory_ || ::fstat(directory_.Get(), &status) != 0 || !IsDirectoryOfOurOwn(status)) {
    throw std::runtime_error("refusing the private directory " + path_ +
                             ": not a directory of the user's own with mode 0700");
  }
}

std::string PrivateDirectory::PathOf(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

bool PrivateDirectory::IsOwnPrivateFile(int fd) noexcept {
  struct stat status;
  return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
         (status.st_mode & 07777) == 0600 && status.st_nlink <= 1;
}

UniqueFd PrivateDirectory::OpenOwnFile(std::string_view name) const noexcept {
  try {
    UniqueFd file(::openat(directory_.Get(), std::string(name).c_str(),
                           O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!file) return {};
    if (!IsOwnPrivateFile(file.Get())) {
      errno = EPERM;
      return {};
    }
    return file;
  } catch (...) {
    return {};
  }
}

UniqueFd PrivateDirectory::CreateFile(std::string_view name) const noexcept {
  try {
    UniqueFd file(::openat(directory_.Get(), std::string(name).c_str(),
                           O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) return {};
    // The umask may have narrowed the mode; 0600 is what every reader checks.
    if (::fchmod(file.Get(), 0600) != 0) {
      Remove(name);
      return {};
    }
    return file;
  } catch (...) {
    return {};
  }
}

bool PrivateDirectory::Publish(std::string_view temporaryName, std::string_view name) const noexcept {
  try {
    const std::string from(temporaryName);
    // One atomic step that never replaces: whoever published first wins.
    if (::renameat2(directory_.Get(), from.c_str(), directory_.Get(), std::string(name).c_str(),
                    RENAME_NOREPLACE) == 0) {
      return true;
    }
    const int error = errno;
    ::unlinkat(directory_.Get(), from.c_str(), 0);
    errno = error;
    return false;
  } catch (...) {
    return false;
  }
}

bool PrivateDirectory::Remove(std::string_view name) const noexcept {
  try {
    return ::unlinkat(directory_.Get(), std::string(name).c_str(), 0) == 0;
  } catch (...) {
    return false;
  }
}

}  // namespace nx::platform::posix
