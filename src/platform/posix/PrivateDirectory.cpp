#include "platform/posix/PrivateDirectory.h"

#include "platform/Diagnostics.h"
#include "platform/posix/Narrow.h"
#include "platform/posix/SystemFailure.h"

#include <errno.h>
#include <limits.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <dirent.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace nx::platform::posix {

UniqueFd::~UniqueFd() {
  if (FFd >= 0) ::close(FFd);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (FFd >= 0) ::close(FFd);
    FFd = other.Release();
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

// A path as the shell reads it back whatever it holds.
std::string Quoted(const std::string& path) {
  std::string quoted("'");
  for (const char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// What the user can run to put right what is found at `path` in place of a
// directory of their own with mode 0700, as it reads in an error: "path (how
// to repair)".
std::string WithRepairAdvice(const std::string& path) {
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0) return path;
  std::string found;
  std::string command;
  if (status.st_uid != ::geteuid()) {
    found = "it belongs to uid " + std::to_string(status.st_uid);
    command = "sudo rm -r " + Quoted(path);
  } else if (!S_ISDIR(status.st_mode)) {
    found = S_ISLNK(status.st_mode) ? "it is a symbolic link" : "it is no directory";
    command = "rm " + Quoted(path);
  } else {
    char mode[8];
    std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(status.st_mode & 07777));
    found = std::string("its mode is ") + mode;
    command = "chmod 700 " + Quoted(path);
  }
  return path + " (" + found + "; to repair it, run: " + command + ")";
}

// Opens `path`, making it first when `make` says so and it is missing,
// insisting that it is a directory of the user's own with mode 0700 (never
// following a link to elsewhere). `what` names it in the error ("the private
// directory"); one that is not the user's own says how to repair it.
ErrorOr<UniqueFd> OpenDirectoryOfOurOwn(const std::string& path, std::u16string_view what,
                                        bool make = true) {
  // mkdir's mode is narrowed by the umask only, never widened: a directory we
  // make is 0700 at most, and the check below insists on exactly that.
  if (make && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return ErrnoError(std::u16string(u"creating ").append(what), path);
  }
  UniqueFd directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!directory) {
    if (errno == ENOENT) return ErrnoError(std::u16string(u"opening ").append(what), path);
    return ErrnoError(std::u16string(u"opening ").append(what), WithRepairAdvice(path));
  }
  struct stat status;
  if (::fstat(directory.Get(), &status) != 0)
    return ErrnoError(std::u16string(u"inspecting ").append(what), path);
  if (!IsDirectoryOfOurOwn(status)) {
    // Not the user's own: refused with EPERM.
    return CodeError(
        EPERM,
        std::u16string(u"checking the owner and mode (the user's own, 0700) of ").append(what),
        WithRepairAdvice(path));
  }
  return directory;
}

// The runtime directory XDG_RUNTIME_DIR names, when it is set: used only when
// it is a directory of the caller's own. Root run with a user's environment
// (sudo -E, su without -) must neither make nor change anything there: every
// later host of the user would find it and be refused.
ErrorOr<std::string> RuntimeDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') return std::string();
  const std::string path(runtime);
  struct stat status;
  // One that is missing or no directory fails where the private directory
  // is made or opened, which names it.
  if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return path;
  if (status.st_uid != ::geteuid()) {
    return CodeError(EPERM,
                     u"using another user's runtime directory (XDG_RUNTIME_DIR; run this as "
                     u"its owner, or as yourself with a login shell: sudo -i, su -)",
                     path + " (uid " + std::to_string(status.st_uid) + ")");
  }
  return path;
}

// The user's cache: $XDG_CACHE_HOME, else ~/.cache (the home from the
// environment, else from the user database).
ErrorOr<std::string> UserCacheDirectory() {
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/')
    return std::string(cache);
  std::string home;
  if (const char* variable = std::getenv("HOME"); variable != nullptr && variable[0] == '/') {
    home = variable;
  } else {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
      home = found->pw_dir;
    }
  }
  if (home.empty()) {
    // Nowhere to keep the private directory's name in.
    return CodeError(ENOENT, u"finding the user's home directory (XDG_RUNTIME_DIR is unset)", {});
  }
  return home + "/.cache";
}

// Whether nobody but the user (and the system) can replace what `path` and
// every directory above it hold: each is owned by the user or root, and
// nobody else may write to it unless it is sticky (like /tmp), where nobody
// may rename what another made.
ErrorOr<void> RequireSafeAncestry(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return ErrnoError(u"resolving", path);
  std::string walk(resolved);
  std::free(resolved);
  for (;;) {
    const std::string current = walk.empty() ? "/" : walk;
    struct stat status;
    if (::stat(current.c_str(), &status) != 0) return ErrnoError(u"inspecting", current);
    const bool ownedSafely = status.st_uid == ::geteuid() || status.st_uid == 0;
    const bool othersMayReplace = (status.st_mode & 022) != 0 && (status.st_mode & S_ISVTX) == 0;
    if (!S_ISDIR(status.st_mode) || !ownedSafely || othersMayReplace) {
      return CodeError(EPERM, u"checking that no other user may change", current);
    }
    if (walk.empty()) return {};
    walk.resize(walk.rfind('/'));
  }
}

// Holds the exclusive lock of a directory of the user's own (nobody else can
// open it to hold it), waiting a bounded time for another process of the user.
class DirectoryLock {
 public:
  DirectoryLock() = default;
  ~DirectoryLock() {
    if (FDirectory >= 0) ::flock(FDirectory, LOCK_UN);
  }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  ErrorOr<void> Take(int directory, const std::string& path) {
    if (!TakeWithin(directory)) return ErrnoError(u"locking", path);
    return {};
  }
  // The same without a word: false when it cannot be had (errno says why).
  bool TakeWithin(int directory) noexcept {
    for (int waited = 0; ::flock(directory, LOCK_EX | LOCK_NB) != 0; waited += 10) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= 2000) return false;
      ::usleep(10000);
    }
    FDirectory = directory;
    return true;
  }

 private:
  int FDirectory = -1;
};

std::string PublishedEntryName() {
  char host[256] = {};
  if (::gethostname(host, sizeof(host) - 1) != 0 || host[0] == 0) std::strcpy(host, "localhost");
  // A home shared by several machines keeps one name per machine.
  std::string name("runtime-");
  for (const char* c = host; *c != 0; ++c) name += (*c == '/' ? '_' : *c);
  return name;
}

// The path published as `name` in `place`, when it is the user's own file and
// names a directory of the user's own; empty otherwise.
std::string ReadPublishedDirectory(int place, const std::string& name) {
  UniqueFd file(::openat(place, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!file || !PrivateDirectory::IsOwnPrivateFile(file.Get())) return {};
  char text[4097];
  const ssize_t length = ::read(file.Get(), text, sizeof(text) - 1);
  if (length <= 1 || text[0] != '/') return {};
  const std::string path(text, static_cast<std::size_t>(length));
  if (path.find('\0') != std::string::npos) return {};
  const UniqueFd directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status;
  if (!directory || ::fstat(directory.Get(), &status) != 0 || !IsDirectoryOfOurOwn(status))
    return {};
  return path;
}

// Whether the user's own file `name` in `place` publishes `path`.
bool Publishes(int place, const char* name, const std::string& path) noexcept {
  UniqueFd file(::openat(place, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!file || !PrivateDirectory::IsOwnPrivateFile(file.Get())) return false;
  char text[4097];
  const ssize_t length = ::read(file.Get(), text, sizeof(text) - 1);
  return length > 0 && static_cast<std::size_t>(length) == path.size() &&
         std::memcmp(text, path.data(), path.size()) == 0;
}

// Removes every entry of the open directory `directory`: the files, sockets
// and FIFOs this backend puts there. Names removed during a listing may make
// it skip others, so it lists again until nothing is left (a few times at
// most).
void RemoveEntries(int directory) noexcept {
  for (int pass = 0; pass < 4; ++pass) {
    bool removed = false;
    const bool listed = ForEachEntry(directory, [&](std::string_view name) {
      // A directory entry's name ends with its terminator.
      removed = ::unlinkat(directory, name.data(), 0) == 0 || removed;
    });
    if (!listed || !removed) return;
  }
}

// A new directory, mode 0700, under a name nobody can guess.
ErrorOr<std::string> MakeUnguessableDirectory() {
  const std::string parent = TemporaryDirectory();
  std::string path;
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char random[12];
    if (::getrandom(random, sizeof(random), 0) != static_cast<ssize_t>(sizeof(random))) {
      return ErrnoError(u"drawing a random name for a directory in", parent);
    }
    path = parent + "/nxNMHost-";
    for (const unsigned char byte : random) {
      path += "0123456789abcdef"[byte >> 4];
      path += "0123456789abcdef"[byte & 15];
    }
    if (::mkdir(path.c_str(), 0700) == 0) {
      if (::chmod(path.c_str(), 0700) == 0) return path;
      const SystemError error = ErrnoError(u"setting the mode of", path);
      ::rmdir(path.c_str());
      return error;
    }
    if (errno != EEXIST) break;
  }
  return ErrnoError(u"creating", path);
}

// Writes `path` into the file `name` of `place` (the directory `placePath`).
ErrorOr<void> PublishPath(int place, const std::string& placePath, const std::string& name,
                          const std::string& path) {
  const std::string draft = name + ".new-" + std::to_string(::getpid());
  ::unlinkat(place, draft.c_str(), 0);
  {
    UniqueFd file(
        ::openat(place, draft.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) return ErrnoError(u"creating", placePath + "/" + draft);
    if (::fchmod(file.Get(), 0600) != 0 ||
        ::write(file.Get(), path.data(), path.size()) != static_cast<ssize_t>(path.size())) {
      // A short write leaves errno as it was: call it what it is on a disk.
      const SystemError error =
          CodeError(errno != 0 ? errno : ENOSPC, u"writing", placePath + "/" + draft);
      ::unlinkat(place, draft.c_str(), 0);
      return error;
    }
  }
  // Replaces a stale name: the lock keeps every other process of the user
  // from reading or publishing meanwhile.
  if (::renameat(place, draft.c_str(), place, name.c_str()) != 0) {
    const SystemError error = ErrnoError(u"renaming a file to", placePath + "/" + name);
    ::unlinkat(place, draft.c_str(), 0);
    return error;
  }
  return {};
}

// The place in the user's cache where the fallback directory's name is
// published. With `make`, the cache and the place are made when missing, but
// only below directories nobody else may change (root run with a user's HOME
// makes nothing in that home).
ErrorOr<std::string> PublishingPlace(bool make) {
  ErrorOr<std::string> found = UserCacheDirectory();
  if (found.IsError()) return found;
  const std::string cache = found.ReleaseValue();
  if (make) {
    const std::string parent = cache.substr(0, std::max<std::size_t>(cache.rfind('/'), 1));
    if (ErrorOr<void> safe = RequireSafeAncestry(parent); safe.IsError())
      return safe.ReleaseError();
    if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST)
      return ErrnoError(u"creating the cache directory", cache);
  }
  if (ErrorOr<void> safe = RequireSafeAncestry(cache); safe.IsError()) return safe.ReleaseError();
  return cache + "/nxNMHost";
}

// Opens a directory found under its published name and holds it for this
// process: every process that uses it holds a shared lock on it, and the last
// one to end (the one that gets the exclusive lock) removes it.
ErrorOr<UniqueFd> OpenAndHold(const std::string& path) {
  ErrorOr<UniqueFd> directory = OpenDirectoryOfOurOwn(path, u"the private directory", false);
  if (directory.IsError()) return directory;
  if (::flock(directory.Value().Get(), LOCK_SH | LOCK_NB) != 0)
    return ErrnoError(u"locking the private directory", path);
  return directory;
}

}  // namespace

ErrorOr<PrivateDirectory::Made> PrivateDirectory::MakeFallback() {
  ErrorOr<std::string> found = PublishingPlace(true);
  if (found.IsError()) return found.ReleaseError();
  const std::string placePath = found.ReleaseValue();
  ErrorOr<UniqueFd> opened = OpenDirectoryOfOurOwn(placePath, u"the directory");
  if (opened.IsError()) return opened.ReleaseError();
  const UniqueFd place = opened.ReleaseValue();
  // Held while the name is read or published and the directory taken or let
  // go of: no process finds a directory that another is removing.
  DirectoryLock lock;
  if (ErrorOr<void> locked = lock.Take(place.Get(), placePath); locked.IsError())
    return locked.ReleaseError();
  const std::string name = PublishedEntryName();
  std::string path = ReadPublishedDirectory(place.Get(), name);
  if (path.empty()) {
    // None yet, or a stale one (the temporary directory is emptied at every
    // boot): a new one.
    ErrorOr<std::string> made = MakeUnguessableDirectory();
    if (made.IsError()) return made.ReleaseError();
    path = made.ReleaseValue();
    if (ErrorOr<void> published = PublishPath(place.Get(), placePath, name, path);
        published.IsError()) {
      ::rmdir(path.c_str());
      return published.ReleaseError();
    }
  }
  ErrorOr<UniqueFd> directory = OpenAndHold(path);
  if (directory.IsError()) return directory.ReleaseError();
  return Made{path, directory.ReleaseValue(), placePath, name};
}

void PrivateDirectory::RemoveIfLastUser() noexcept {
  // A child forked without a new program shares this process's lock, and
  // must not take the directory away from it.
  if (FPublishedIn.empty() || ::getpid() != FMaker) return;
  const UniqueFd place(
      ::open(FPublishedIn.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  DirectoryLock lock;
  if (!place || !lock.TakeWithin(place.Get())) return;
  // Another process still holds it: that one removes it when it ends. This
  // process lets go of it now, under the cache's lock, so that one that ends
  // at the same moment and looks next does not see it still held.
  if (::flock(FDirectory.Get(), LOCK_EX | LOCK_NB) != 0) {
    ::flock(FDirectory.Get(), LOCK_UN);
    return;
  }
  if (Publishes(place.Get(), FPublishedName.c_str(), FPath))
    ::unlinkat(place.Get(), FPublishedName.c_str(), 0);
  RemoveEntries(FDirectory.Get());
  ::rmdir(FPath.c_str());
}

ErrorOr<PrivateDirectory::Made> PrivateDirectory::OpenExisting() {
  ErrorOr<std::string> runtime = RuntimeDirectory();
  if (runtime.IsError()) return runtime.ReleaseError();
  if (!runtime.Value().empty()) {
    const std::string path = runtime.Value() + "/nxNMHost";
    ErrorOr<UniqueFd> directory = OpenDirectoryOfOurOwn(path, u"the private directory", false);
    if (directory.IsError()) return directory.ReleaseError();
    return Made{path, directory.ReleaseValue(), {}, {}};
  }
  ErrorOr<std::string> placePath = PublishingPlace(false);
  if (placePath.IsError()) return placePath.ReleaseError();
  ErrorOr<UniqueFd> place = OpenDirectoryOfOurOwn(placePath.Value(), u"the directory", false);
  if (place.IsError()) return place.ReleaseError();
  // Published in one step (a rename): read without the lock.
  const std::string path = ReadPublishedDirectory(place.Value().Get(), PublishedEntryName());
  if (path.empty()) {
    return CodeError(ENOENT, u"finding the private directory published in",
                     placePath.Value() + "/" + PublishedEntryName());
  }
  ErrorOr<UniqueFd> directory = OpenDirectoryOfOurOwn(path, u"the private directory", false);
  if (directory.IsError()) return directory.ReleaseError();
  return Made{path, directory.ReleaseValue(), {}, {}};
}

void PrivateDirectory::Report(const SystemError& error) {
  const std::u16string what = DescribeSystemError(error);
  RecordError(u"the private directory", what);
  const std::string text = ToNarrow(what);
  static std::atomic<int> reported{0};
  // Something that fails again and again must not flood the browser's log.
  if (reported.fetch_add(1) >= 32) return;
  std::fprintf(stderr, "nxNMHost: %s\n", text.c_str());
}

ErrorOr<PrivateDirectory::Made> PrivateDirectory::Make() {
  ErrorOr<std::string> runtime = RuntimeDirectory();
  if (runtime.IsError()) return runtime.ReleaseError();
  if (runtime.Value().empty()) return MakeFallback();
  const std::string path = runtime.Value() + "/nxNMHost";
  ErrorOr<UniqueFd> directory = OpenDirectoryOfOurOwn(path, u"the private directory");
  if (directory.IsError()) return directory.ReleaseError();
  return Made{path, directory.ReleaseValue(), {}, {}};
}

ErrorOr<std::unique_ptr<PrivateDirectory>> PrivateDirectory::Open() {
  return std::make_unique<PrivateDirectory>(TRY(Make()));
}

PrivateDirectory::~PrivateDirectory() { RemoveIfLastUser(); }

PrivateDirectory::PrivateDirectory(Made made) noexcept
    : FPath(std::move(made.path)),
      FDirectory(std::move(made.directory)),
      FPublishedIn(std::move(made.publishedIn)),
      FPublishedName(std::move(made.publishedName)),
      FMaker(::getpid()) {}

std::string PrivateDirectory::PathOf(std::string_view name) const {
  return FPath + "/" + std::string(name);
}

bool PrivateDirectory::IsOwnPrivateFile(int fd) noexcept {
  struct stat status;
  return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
         (status.st_mode & 07777) == 0600 && status.st_nlink <= 1;
}

ErrorOr<UniqueFd> PrivateDirectory::OpenOwnFile(std::string_view name) const {
  const std::string entry(name);
  UniqueFd file(
      ::openat(FDirectory.Get(), entry.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!file) return ErrnoError(u"opening", PathOf(entry));
  if (!IsOwnPrivateFile(file.Get())) {
    return CodeError(EPERM, u"checking the owner and mode (the user's own, 0600) of",
                     PathOf(entry));
  }
  return file;
}

ErrorOr<UniqueFd> PrivateDirectory::CreateFile(std::string_view name) const {
  const std::string entry(name);
  UniqueFd file(::openat(FDirectory.Get(), entry.c_str(),
                         O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return ErrnoError(u"creating", PathOf(entry));
  // The umask may have narrowed the mode; 0600 is what every reader checks.
  if (::fchmod(file.Get(), 0600) != 0) {
    const SystemError error = ErrnoError(u"setting the mode of", PathOf(entry));
    Remove(name);
    return error;
  }
  return file;
}

ErrorOr<void> PrivateDirectory::Publish(std::string_view temporaryName,
                                        std::string_view name) const {
  const std::string from(temporaryName);
  const std::string to(name);
  // One atomic step that never replaces: whoever published first wins.
  if (::renameat2(FDirectory.Get(), from.c_str(), FDirectory.Get(), to.c_str(), RENAME_NOREPLACE) ==
      0) {
    return {};
  }
  const SystemError error = ErrnoError(u"creating", PathOf(to));
  ::unlinkat(FDirectory.Get(), from.c_str(), 0);
  return error;
}

bool PrivateDirectory::Remove(std::string_view name) const noexcept {
  // One component: longer names were never made.
  char entry[NAME_MAX + 1];
  if (name.empty() || name.size() > NAME_MAX || name.find('\0') != std::string_view::npos)
    return false;
  std::memcpy(entry, name.data(), name.size());
  entry[name.size()] = '\0';
  return ::unlinkat(FDirectory.Get(), entry, 0) == 0;
}

}  // namespace nx::platform::posix
