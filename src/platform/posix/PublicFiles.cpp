/*
 * Makes files and directories that other users can read, and finds where a path stops being
 * reachable by them. CreatePublicDirectoryPath walks the path's prefixes from the root, making
 * each missing one with mode 0755. PlaceOthersCannotReach checks every ancestor's search bit, then
 * the file's own bits, and returns the first place that fails.
 */
#include "platform/PublicFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/FileOperations.h"
#include "platform/posix/Narrow.h"
#include "platform/posix/PrivateDirectory.h"
#include "platform/posix/SystemFailure.h"

namespace nx::platform {
namespace {

constexpr mode_t kPublicDirectoryMode = 0755;

std::u16string ModeText(mode_t mode) {
  char text[8];
  // Permission and special bits as four octal digits: mode 040755 gives "0755".
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return FromNarrow(text);
}

}  // namespace

ErrorOr<void> CreatePublicFile(std::u16string_view path, const void* data, std::size_t size) {
  // That makes the file 0644 whatever the umask.
  return CreateFileWithContent(path, data, size);
}

ErrorOr<void> CreatePublicDirectoryPath(std::u16string_view path,
                                        std::vector<std::u16string>& made) {
  made.clear();
  std::string name = ToNarrow(path);
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  // Only absolute paths are accepted; an empty or relative one is reported as ENOENT.
  if (name.empty() || name.front() != '/')
    return posix::CodeError(ENOENT, u"creating the directory", name);
  // Each prefix that ends before a separator, then the whole path.
  for (std::size_t end = name.find('/', 1);; end = name.find('/', end + 1)) {
    const std::string part = name.substr(0, end);
    // A prefix that is already present is passed over; the stat below checks that the whole path
    // is a directory.
    if (::mkdir(part.c_str(), kPublicDirectoryMode) == 0) {
      // Front insertion lists the deepest new directory first: making /a and then /a/b gives /a/b,
      // then /a.
      made.insert(made.begin(), FromNarrow(part));
      // Set on the directory just made, never through a link: only this
      // process could have put anything at its name yet.
      const posix::UniqueFd directory(
          ::open(part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!directory) return posix::ErrnoError(u"opening", part);
      // This undoes the umask, which mkdir applied to the mode.
      if (::fchmod(directory.Get(), kPublicDirectoryMode) != 0)
        return posix::ErrnoError(u"setting the mode of", part);
    } else if (errno != EEXIST) {
      return posix::ErrnoError(u"creating", part);
    }
    if (end == std::string::npos) break;
  }
  struct stat status {};
  if (::stat(name.c_str(), &status) != 0) return posix::ErrnoError(u"creating", name);
  // A non-directory at the full path is reported as EEXIST.
  if (!S_ISDIR(status.st_mode)) return posix::CodeError(EEXIST, u"creating", name);
  return {};
}

std::u16string PlaceOthersCannotReach(std::u16string_view path, bool execute,
                                      std::u16string& reason) {
  reason.clear();
  const std::string name = ToNarrow(path);
  struct stat status {};
  // Every directory from the root down to the file's own.
  for (std::size_t end = name.find('/'); end != std::string::npos && end + 1 < name.size();
       end = name.find('/', end + 1)) {
    // The leading slash gives the root, and the loop stops before the file, so for /a/b/f the
    // checks are /, /a and /a/b.
    const std::string directory = end == 0 ? std::string("/") : name.substr(0, end);
    if (::stat(directory.c_str(), &status) != 0) {
      reason = u"it cannot be examined";
      return FromNarrow(directory);
    }
    // Others need only the search bit to pass through a directory, not read.
    if ((status.st_mode & S_IXOTH) == 0) {
      reason = u"other users may not enter this folder (mode " + ModeText(status.st_mode) + u")";
      return FromNarrow(directory);
    }
  }
  if (::stat(name.c_str(), &status) != 0) {
    reason = u"it cannot be examined";
    return FromNarrow(name);
  }
  const mode_t needed = execute ? (S_IROTH | S_IXOTH) : S_IROTH;
  // Anything but a regular file fails, whatever its bits.
  if (!S_ISREG(status.st_mode) || (status.st_mode & needed) != needed) {
    reason = (execute ? u"other users may not read and run this file (mode "
                      : u"other users may not read this file (mode ") +
             ModeText(status.st_mode) + u")";
    return FromNarrow(name);
  }
  return {};
}

bool SamePathText(std::u16string_view left, std::u16string_view right) { return left == right; }

}  // namespace nx::platform
