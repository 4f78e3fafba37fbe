#include "platform/FileOperations.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/posix/Narrow.h"
#include "platform/posix/SystemFailure.h"

namespace nx::platform {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : FFd(fd) {}
  ~FileDescriptor() {
    if (FFd >= 0) ::close(FFd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const noexcept { return FFd; }
  int Release() noexcept {
    const int fd = FFd;
    FFd = -1;
    return fd;
  }
  bool Close() noexcept {
    const int result = ::close(FFd);
    FFd = -1;
    return result == 0;
  }

 private:
  int FFd;
};

// New files and directories are readable by everyone: the browser that reads
// a manifest runs as its own user.
constexpr mode_t kFileMode = 0644;
constexpr mode_t kDirectoryMode = 0755;

}  // namespace

bool FileExists(std::u16string_view path) {
  const std::string name = ToNarrow(path);
  struct stat status {};
  if (::lstat(name.c_str(), &status) != 0) return false;
  if (!S_ISLNK(status.st_mode)) return !S_ISDIR(status.st_mode);
  // A link to a directory is a directory; a dangling link is a file to replace.
  if (::stat(name.c_str(), &status) != 0) return true;
  return !S_ISDIR(status.st_mode);
}

std::uint32_t FileAttributes(std::u16string_view path) {
  struct stat status {};
  if (::lstat(ToNarrow(path).c_str(), &status) != 0) return kNoFileAttributes;
  return static_cast<std::uint32_t>(status.st_mode & 07777);
}

bool SetFileAttributesOf(std::u16string_view path, std::uint32_t attributes) {
  // Never through a link: a link planted under a manifest's name must not
  // change the mode of whatever it points to.
  return ::fchmodat(AT_FDCWD, ToNarrow(path).c_str(), static_cast<mode_t>(attributes & 07777),
                    AT_SYMLINK_NOFOLLOW) == 0;
}

bool SetFileAttributesNormal(std::u16string_view /*path*/) {
  // Whether a file can be deleted depends on its directory, not on its own
  // mode: there is nothing to change.
  return true;
}

ErrorOr<void> RemoveFile(std::u16string_view path) {
  const std::string name = ToNarrow(path);
  if (::unlink(name.c_str()) != 0) return posix::ErrnoError(u"removing", name);
  return {};
}

ErrorOr<void> CreateFileWithContent(std::u16string_view path, const void* data, std::size_t size) {
  // The caller has deleted any file of that name. The file is made anew, never
  // opened: a link (symbolic or hard) planted under the name in between would
  // otherwise have another file written through it.
  const std::string name = ToNarrow(path);
  FileDescriptor file(
      ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kFileMode));
  if (file.Get() < 0) return posix::ErrnoError(u"creating", name);
  // The mode is the file's whatever the umask took from the one open was given.
  if (::fchmod(file.Get(), kFileMode) != 0) return posix::ErrnoError(u"setting the mode of", name);
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(file.Get(), bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return posix::ErrnoError(u"writing", name);
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  if (!file.Close()) return posix::ErrnoError(u"closing", name);
  return {};
}

ErrorOr<void> CreateDirectoryPath(std::u16string_view path) {
  std::string name = ToNarrow(path);
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  if (name.empty()) return posix::CodeError(ENOENT, u"creating the directory", {});
  // Each prefix that ends before a separator, then the whole path.
  for (std::size_t end = name.find('/', 1);; end = name.find('/', end + 1)) {
    const std::string part = name.substr(0, end);
    if (::mkdir(part.c_str(), kDirectoryMode) != 0 && errno != EEXIST)
      return posix::ErrnoError(u"creating", part);
    if (end == std::string::npos) break;
  }
  struct stat status {};
  if (::stat(name.c_str(), &status) != 0) return posix::ErrnoError(u"creating", name);
  if (!S_ISDIR(status.st_mode)) return posix::CodeError(EEXIST, u"creating", name);
  return {};
}

AppendFile::~AppendFile() { Close(); }

ErrorOr<void> AppendFile::Open(std::u16string_view path) {
  Close();
  const std::string name = ToNarrow(path);
  // Never through a link, and never waiting: a FIFO put in the file's place
  // would hold the opening (and with it the host's start) until a reader came.
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  int fd = ::open(name.c_str(), kFlags);
  if (fd < 0 && errno == ENOENT) {
    // A new file is the caller's own: a name somebody else takes first in
    // between fails here and is then opened (and checked) as theirs.
    fd = ::open(name.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno == EEXIST) fd = ::open(name.c_str(), kFlags);
  }
  if (fd < 0) return posix::ErrnoError(u"opening", name);
  FileDescriptor file(fd);
  struct stat status {};
  if (::fstat(file.Get(), &status) != 0) return posix::ErrnoError(u"inspecting", name);
  // Only the caller's own regular file with no other name: another user's
  // file would receive the caller's records, a device or FIFO would block or
  // swallow them, and a second name could be another user's way in.
  if (!S_ISREG(status.st_mode))
    return posix::CodeError(EINVAL, u"refusing (not a regular file)", name);
  if (status.st_uid != ::geteuid())
    return posix::CodeError(EPERM, u"refusing (another user's file)", name);
  if (status.st_nlink != 1)
    return posix::CodeError(EMLINK, u"refusing (a file with more names)", name);
  FHandle = fd;
  (void)file.Release();
  return {};
}

std::uint32_t AppendFile::Append(const void* data, std::size_t size) {
  if (FHandle == -1) return EBADF;
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(static_cast<int>(FHandle), bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return written < 0 ? static_cast<std::uint32_t>(errno) : EIO;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

std::uint64_t AppendFile::Size() const {
  struct stat status {};
  if (FHandle == -1 || ::fstat(static_cast<int>(FHandle), &status) != 0) return 0;
  return static_cast<std::uint64_t>(status.st_size);
}

void AppendFile::Close() noexcept {
  if (FHandle != -1) ::close(static_cast<int>(FHandle));
  FHandle = -1;
}

std::uint32_t ReplaceFileByRenaming(std::u16string_view from, std::u16string_view to) {
  return ::rename(ToNarrow(from).c_str(), ToNarrow(to).c_str()) == 0
             ? 0
             : static_cast<std::uint32_t>(errno);
}

bool DirectoryExists(std::u16string_view path) {
  struct stat status {};
  return ::stat(ToNarrow(path).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool RemoveEmptyDirectory(std::u16string_view path) { return ::rmdir(ToNarrow(path).c_str()) == 0; }

std::uint32_t ReadSmallFile(std::u16string_view path, std::size_t maxSize, std::string& bytes) {
  bytes.clear();
  FileDescriptor file(::open(ToNarrow(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.Get() < 0) return static_cast<std::uint32_t>(errno);
  struct stat status {};
  if (::fstat(file.Get(), &status) != 0) return static_cast<std::uint32_t>(errno);
  if (!S_ISREG(status.st_mode)) return EISDIR;
  if (static_cast<std::uint64_t>(status.st_size) > maxSize) return EFBIG;
  bytes.resize(static_cast<std::size_t>(status.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::read(file.Get(), bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return static_cast<std::uint32_t>(errno);
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return 0;
}

}  // namespace nx::platform
