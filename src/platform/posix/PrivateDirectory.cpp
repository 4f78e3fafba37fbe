#include "platform/posix/PrivateDirectory.h"

#include "platform/Diagnostics.h"
#include "platform/posix/Narrow.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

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

std::string ErrorText(int error) { return ::strerror(error); }

std::string TemporaryDirectory() {
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && tmp[0] == '/') return tmp;
  struct stat status;
  if (::stat("/dev/shm", &status) == 0 && S_ISDIR(status.st_mode)) return "/dev/shm";
  return "/tmp";
}

// Makes `path` if it is missing and opens it, insisting that it is a directory
// of the user's own with mode 0700 (never following a link to elsewhere).
UniqueFd OpenDirectoryOfOurOwn(const std::string& path, const char* what) {
  // mkdir's mode is narrowed by the umask only, never widened: a directory we
  // make is 0700 at most, and the check below insists on exactly that.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::runtime_error(std::string("cannot make ") + what + " " + path + ": " + ErrorText(errno));
  }
  UniqueFd directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status;
  if (!directory || ::fstat(directory.Get(), &status) != 0 || !IsDirectoryOfOurOwn(status)) {
    throw std::runtime_error(std::string("refusing ") + what + " " + path +
                             ": not a directory of the user's own with mode 0700");
  }
  return directory;
}

// The user's cache: $XDG_CACHE_HOME, else ~/.cache (the home from the
// environment, else from the user database).
std::string UserCacheDirectory() {
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/') return cache;
  std::string home;
  if (const char* variable = std::getenv("HOME"); variable != nullptr && variable[0] == '/') {
    home = variable;
  } else {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
      home = found->pw_dir;
    }
  }
  if (home.empty()) {
    throw std::runtime_error("XDG_RUNTIME_DIR is unset and the user has no home directory to keep nxNMHost's "
                             "private directory's name in");
  }
  return home + "/.cache";
}

// Whether nobody but the user (and the system) can replace what `path` and
// every directory above it hold: each is owned by the user or root, and
// nobody else may write to it unless it is sticky (like /tmp), where nobody
// may rename what another made.
void RequireSafeAncestry(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) throw std::runtime_error("cannot resolve " + path + ": " + ErrorText(errno));
  std::string walk(resolved);
  std::free(resolved);
  for (;;) {
    struct stat status;
    if (::stat(walk.empty() ? "/" : walk.c_str(), &status) != 0) {
      throw std::runtime_error("cannot inspect " + walk + ": " + ErrorText(errno));
    }
    const bool ownedSafely = status.st_uid == ::geteuid() || status.st_uid == 0;
    const bool othersMayReplace = (status.st_mode & 022) != 0 && (status.st_mode & S_ISVTX) == 0;
    if (!S_ISDIR(status.st_mode) || !ownedSafely || othersMayReplace) {
      throw std::runtime_error("refusing " + path + " to keep nxNMHost's private directory's name in: " +
                               (walk.empty() ? "/" : walk) + " may be changed by another user");
    }
    if (walk.empty()) return;
    walk.resize(walk.rfind('/'));
  }
}

// Holds the exclusive lock of a directory of the user's own (nobody else can
// open it to hold it), waiting a bounded time for another process of the user.
class DirectoryLock {
 public:
  explicit DirectoryLock(int directory) : directory_(directory) {
    for (int waited = 0; ::flock(directory_, LOCK_EX | LOCK_NB) != 0; waited += 10) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= 2000) {
        throw std::runtime_error("cannot lock the user's nxNMHost cache directory: " + ErrorText(errno));
      }
      ::usleep(10000);
    }
  }
  ~DirectoryLock() { ::flock(directory_, LOCK_UN); }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

 private:
  int directory_;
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
  if (!directory || ::fstat(directory.Get(), &status) != 0 || !IsDirectoryOfOurOwn(status)) return {};
  return path;
}

// A new directory, mode 0700, under a name nobody can guess.
std::string MakeUnguessableDirectory() {
  const std::string parent = TemporaryDirectory();
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char random[12];
    if (::getrandom(random, sizeof(random), 0) != static_cast<ssize_t>(sizeof(random))) {
      throw std::runtime_error("no random name for nxNMHost's private directory: " + ErrorText(errno));
    }
    std::string path = parent + "/nxNMHost-";
    for (const unsigned char byte : random) {
      path += "0123456789abcdef"[byte >> 4];
      path += "0123456789abcdef"[byte & 15];
    }
    if (::mkdir(path.c_str(), 0700) == 0) {
      if (::chmod(path.c_str(), 0700) == 0) return path;
      ::rmdir(path.c_str());
    } else if (errno != EEXIST) {
      break;
    }
  }
  throw std::runtime_error("cannot make nxNMHost's private directory in " + parent + ": " + ErrorText(errno));
}

void Publish(int place, const std::string& name, const std::string& path) {
  const std::string draft = name + ".new-" + std::to_string(::getpid());
  ::unlinkat(place, draft.c_str(), 0);
  {
    UniqueFd file(::openat(place, draft.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file || ::fchmod(file.Get(), 0600) != 0 ||
        ::write(file.Get(), path.data(), path.size()) != static_cast<ssize_t>(path.size())) {
      const int error = errno;
      ::unlinkat(place, draft.c_str(), 0);
      throw std::runtime_error("cannot publish nxNMHost's private directory: " + ErrorText(error));
    }
  }
  // Replaces a stale name: the lock keeps every other process of the user
  // from reading or publishing meanwhile.
  if (::renameat(place, draft.c_str(), place, name.c_str()) != 0) {
    const int error = errno;
    ::unlinkat(place, draft.c_str(), 0);
    throw std::runtime_error("cannot publish nxNMHost's private directory: " + ErrorText(error));
  }
}

// The directory published in the user's cache, made and published first when
// none is (the temporary directory is emptied at every boot, so the name
// goes stale then).
std::string PublishedDirectory() {
  const std::string cache = UserCacheDirectory();
  if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::runtime_error("cannot make the cache directory " + cache + ": " + ErrorText(errno));
  }
  RequireSafeAncestry(cache);
  const UniqueFd place = OpenDirectoryOfOurOwn(cache + "/nxNMHost", "the directory");
  const DirectoryLock lock(place.Get());
  const std::string name = PublishedEntryName();
  std::string path = ReadPublishedDirectory(place.Get(), name);
  if (!path.empty()) return path;
  path = MakeUnguessableDirectory();
  try {
    Publish(place.Get(), name, path);
  } catch (...) {
    ::rmdir(path.c_str());
    throw;
  }
  return path;
}

}  // namespace

std::string PrivateDirectory::ChosenPath() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    return std::string(runtime) + "/nxNMHost";
  }
  return PublishedDirectory();
}

void PrivateDirectory::Report(const std::string& text) noexcept {
  try {
    RecordError(u"the private directory", FromNarrow(text));
  } catch (...) {
    // Said on standard error all the same.
  }
  static std::atomic<int> reported{0};
  // Something that fails again and again must not flood the browser's log.
  if (reported.fetch_add(1) >= 32) return;
  std::fprintf(stderr, "nxNMHost: %s\n", text.c_str());
}

PrivateDirectory& PrivateDirectory::Instance() {
  // Never destroyed: blocks held by static objects are closed through it at exit.
  static NoDestructor<PrivateDirectory> directory(ChosenPath());
  return *directory;
}

PrivateDirectory::PrivateDirectory(std::string path)
    : path_(std::move(path)), directory_(OpenDirectoryOfOurOwn(path_, "the private directory")) {}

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
    RecordCurrentError(u"opening a file of the private directory");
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
    RecordCurrentError(u"creating a file in the private directory");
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
    RecordCurrentError(u"publishing a file in the private directory");
    return false;
  }
}

bool PrivateDirectory::Remove(std::string_view name) const noexcept {
  try {
    return ::unlinkat(directory_.Get(), std::string(name).c_str(), 0) == 0;
  } catch (...) {
    RecordCurrentError(u"removing a file of the private directory");
    return false;
  }
}

}  // namespace nx::platform::posix
