#pragma once
// The one place where the POSIX backend keeps the user's named objects: the
// link's sockets, named blocks and events. It is a
// directory that only the user can enter:
//   $XDG_RUNTIME_DIR/nxNMHost   when XDG_RUNTIME_DIR is set;
//   otherwise a directory with a random name in the temporary directory
//   ($TMPDIR, else /dev/shm, else /tmp), published in the user's own cache
//   ($XDG_CACHE_HOME, else ~/.cache) as nxNMHost/runtime-<host name>, so that
//   every process of the user finds the same one. Nobody else can read the
//   name, let alone take it first: a predictable name in a world-writable
//   place would let any user keep the host from ever starting.
// The runtime directory is used only when it is the caller's own: root run
// with a user's environment makes nothing in that user's directory. The
// fallback directory is held (a shared lock) by every process that uses it,
// and the last of them to end removes it and its published name.
// It is made with mode 0700 and checked on every start: a directory (not a
// symbolic link), owned by the user, mode exactly 0700; one that is not says
// in its error what to run to repair it. Files in it are
// opened without following links and must be the user's own regular files
// with mode 0600. Anything else is refused, never used: another user who
// made the directory or a file in it first gets nothing from us.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/SystemError.h"

namespace nx::platform::posix {

// An open file descriptor, closed when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : FFd(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : FFd(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const noexcept { return FFd; }
  explicit operator bool() const noexcept { return FFd >= 0; }
  int Release() noexcept {
    const int fd = FFd;
    FFd = -1;
    return fd;
  }

 private:
  int FFd = -1;
};

class PrivateDirectory {
 public:
  struct Made {
    std::string path;
    UniqueFd directory;
    // The fallback's: the place of its published name, and the name.
    std::string publishedIn;
    std::string publishedName;
  };

  // The directory, made (or found) and checked now and held while the object
  // lives (the link keeps it); or why no directory of the user's own can be
  // had. The fallback directory goes with its last holder.
  static ErrorOr<std::unique_ptr<PrivateDirectory>> Open();
  explicit PrivateDirectory(Made made) noexcept;
  ~PrivateDirectory();

  const std::string& Path() const noexcept { return FPath; }
  // The open directory, for the *at calls.
  int Fd() const noexcept { return FDirectory.Get(); }
  // The full path of an entry (for sockets, which are bound by path).
  std::string PathOf(std::string_view name) const;

  // Opens an existing entry that is the user's own regular file with mode
  // 0600. Anything else is an error with code EPERM, nothing one with ENOENT.
  ErrorOr<UniqueFd> OpenOwnFile(std::string_view name) const;
  // Makes a new file (never an existing one), mode 0600; code EEXIST when the
  // name is taken.
  ErrorOr<UniqueFd> CreateFile(std::string_view name) const;
  // Gives a file made under a temporary name its final name, unless that is
  // taken (code EEXIST); the temporary name goes either way.
  ErrorOr<void> Publish(std::string_view temporaryName, std::string_view name) const;
  bool Remove(std::string_view name) const noexcept;

  // The directory of the current environment as it is, making nothing (no
  // directory, no published name): for a look that must change nothing.
  // Code ENOENT when there is none.
  static ErrorOr<Made> OpenExisting();
  // Tells the user (on standard error, where the browser logs its hosts) why
  // an object of the directory could not be had, and records it; a bounded
  // number of lines.
  static void Report(const SystemError& error);
  // Whether an open descriptor names the user's own regular file, mode 0600,
  // with no other name.
  static bool IsOwnPrivateFile(int fd) noexcept;

  PrivateDirectory(const PrivateDirectory&) = delete;
  PrivateDirectory& operator=(const PrivateDirectory&) = delete;

 private:
  static ErrorOr<Made> Make();
  static ErrorOr<Made> MakeFallback();
  // When it goes: removes the fallback directory when no other holder (of
  // this process or another) holds it.
  void RemoveIfLastUser() noexcept;
  std::string FPath;
  UniqueFd FDirectory;
  std::string FPublishedIn;
  std::string FPublishedName;
  int FMaker;
};

// Calls `visit` with the name of every entry of the open directory
// `directory` but "." and "..", from the directory's start; false when it
// cannot be listed. The listing reads a copy of the descriptor, which shares
// the directory's offset (left at the end by the last listing): it starts
// from the beginning each time.
template <typename Visit>
bool ForEachEntry(int directory, Visit&& visit) {
  const int listed = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
  DIR* opened = listed >= 0 ? ::fdopendir(listed) : nullptr;
  if (opened == nullptr) {
    if (listed >= 0) ::close(listed);
    return false;
  }
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(opened, ::closedir);
  ::rewinddir(listing.get());
  while (const dirent* entry = ::readdir(listing.get())) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    visit(std::string_view(entry->d_name));
  }
  return true;
}

}  // namespace nx::platform::posix
