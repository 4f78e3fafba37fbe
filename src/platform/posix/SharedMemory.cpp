#include "platform/SharedMemory.h"

#include <errno.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Utf8.h"
#include "platform/posix/PrivateDirectory.h"
#include "platform/posix/ThreadQueue.h"

// Named blocks are files of the private directory ("b-<name>"), named events
// are FIFOs there ("e-<name>"). Every handle is an open file description of
// its own that holds a shared lock on the file: the lock tells whether anybody
// still holds the object, since the system drops it with the last descriptor,
// also when a process crashes. Opening a name whose file nobody holds finds a
// stale one and replaces it; closing the last handle removes the file. Both
// decisions are taken under the directory's guard lock, so that an opener and
// the last closer never cross.
namespace nx::platform {
namespace {

using posix::PrivateDirectory;
using posix::UniqueFd;

std::string EntryName(char kind, std::u16string_view name) {
  const Utf8Bytes bytes = WideToUtf8(name);
  std::string entry(1, kind);
  entry += '-';
  for (const char c : std::string_view(bytes.data(), bytes.size())) {
    // One path component, whatever the name holds.
    entry += (c == '/' || c == '\0') ? '_' : c;
  }
  return entry;
}

class Objects {
 public:
  static Objects& Instance() {
    static Objects objects;
    return objects;
  }

  // Holds the directory's guard for a scope: a process-wide mutex for the
  // threads of this process, an exclusive file lock for the others. The file
  // lock is waited on for a bounded time.
  class Guard {
   public:
    explicit Guard(Objects& objects) : objects_(objects), lock_(objects.mutex_) {
      held_ = objects_.guardFd_ >= 0 && objects_.LockGuardFile();
    }
    ~Guard() {
      if (held_) ::flock(objects_.guardFd_, LOCK_UN);
    }
    bool Held() const noexcept { return held_; }

   private:
    Objects& objects_;
    std::lock_guard<std::mutex> lock_;
    bool held_ = false;
  };

  // Opens (or makes, with `size` and zero bytes) the object file `entry`.
  // Sets `existed` when somebody held it already.
  int Open(const std::string& entry, bool fifo, std::uint32_t size, bool& existed) {
    Guard guard(*this);
    if (!guard.Held()) return -1;
    const PrivateDirectory& directory = PrivateDirectory::Instance();
    UniqueFd fd = OpenEntry(entry, fifo);
    if (fd) {
      if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        // Held by somebody: this is the live object.
        if (::flock(fd.Get(), LOCK_SH | LOCK_NB) != 0) return -1;
        existed = true;
        return Remember(std::move(fd), entry);
      }
      // Nobody holds it: what a crash left behind. It is replaced.
      directory.Remove(entry);
      fd = UniqueFd();
    } else if (errno != ENOENT) {
      return -1;  // not the user's own: no object
    }
    fd = MakeEntry(entry, fifo, size);
    if (!fd || ::flock(fd.Get(), LOCK_SH | LOCK_NB) != 0) {
      directory.Remove(entry);
      return -1;
    }
    return Remember(std::move(fd), entry);
  }

  // Another handle to the same object: a description of its own.
  int Duplicate(int handle) {
    Guard guard(*this);
    if (!guard.Held()) return -1;
    std::string entry;
    {
      const auto found = names_.find(handle);
      if (found == names_.end()) return -1;
      entry = found->second;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(handle);
    UniqueFd fd(::open(self.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK));
    if (!fd || ::flock(fd.Get(), LOCK_SH | LOCK_NB) != 0) return -1;
    return Remember(std::move(fd), entry);
  }

  // Closes a handle; the last one removes the file.
  void Close(int handle) noexcept {
    try {
      Guard guard(*this);
      const auto found = names_.find(handle);
      if (found == names_.end()) return;
      if (guard.Held() && ::flock(handle, LOCK_EX | LOCK_NB) == 0) {
        PrivateDirectory::Instance().Remove(found->second);
      }
      names_.erase(found);
      ::close(handle);
    } catch (...) {
    }
  }

  bool Knows(int handle) {
    std::lock_guard lock(mutex_);
    return names_.count(handle) != 0;
  }

 private:
  Objects() {
    try {
      const PrivateDirectory& directory = PrivateDirectory::Instance();
      UniqueFd fd = directory.OpenOwnFile("objects.lock");
      if (!fd && errno == ENOENT) {
        fd = directory.CreateFile("objects.lock");
        if (!fd) fd = directory.OpenOwnFile("objects.lock");
      }
      guardFd_ = fd.Release();
      SweepStale();
    } catch (...) {
    }
  }

  // Removes the objects that nobody holds any more: a process that crashed
  // was their last holder.
  void SweepStale() {
    Guard guard(*this);
    if (!guard.Held()) return;
    const PrivateDirectory& directory = PrivateDirectory::Instance();
    DIR* listing = ::opendir(directory.Path().c_str());
    if (listing == nullptr) return;
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(listing)) {
      const std::string name = entry->d_name;
      if (name.size() < 3 || (name[0] != 'b' && name[0] != 'e') || name[1] != '-') continue;
      const UniqueFd fd = OpenEntry(name, name[0] == 'e');
      if (fd && ::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) stale.push_back(name);
    }
    ::closedir(listing);
    for (const std::string& name : stale) directory.Remove(name);
  }

  bool LockGuardFile() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
      if (::flock(guardFd_, LOCK_EX | LOCK_NB) == 0) return true;
      if (errno != EWOULDBLOCK && errno != EINTR) return false;
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  static UniqueFd OpenEntry(const std::string& entry, bool fifo) {
    if (!fifo) return PrivateDirectory::Instance().OpenOwnFile(entry);
    const std::string path = PrivateDirectory::Instance().PathOf(entry);
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return {};
    struct stat status;
    if (::fstat(fd.Get(), &status) != 0 || !S_ISFIFO(status.st_mode) || status.st_uid != ::geteuid() ||
        (status.st_mode & 07777) != 0600) {
      errno = EPERM;
      return {};
    }
    return fd;
  }

  static UniqueFd MakeEntry(const std::string& entry, bool fifo, std::uint32_t size) {
    const PrivateDirectory& directory = PrivateDirectory::Instance();
    if (!fifo) {
      UniqueFd fd = directory.CreateFile(entry);
      // A new file is all zero bytes; the first creator's size holds.
      if (fd && ::ftruncate(fd.Get(), size) != 0) return {};
      return fd;
    }
    const std::string path = directory.PathOf(entry);
    if (::mkfifo(path.c_str(), 0600) != 0 || ::chmod(path.c_str(), 0600) != 0) return {};
    return OpenEntry(entry, true);
  }

  int Remember(UniqueFd fd, const std::string& entry) {
    names_[fd.Get()] = entry;
    return fd.Release();
  }

  std::mutex mutex_;
  int guardFd_ = -1;
  std::map<int, std::string> names_;  // handle -> entry, for the named objects
};

// Whether a handle is one of the named objects; unnamed blocks and mapped
// files are plain descriptors.
bool IsNamed(int handle) { return Objects::Instance().Knows(handle); }

}  // namespace

bool HasIntegrityLevels() noexcept { return false; }

Mapping CreateOrOpenMapping(const MappingRequest& request) noexcept {
  try {
    if (request.file != kInvalidFileHandle) {
      const int fd = ::fcntl(static_cast<int>(request.file), F_DUPFD_CLOEXEC, 0);
      return {fd < 0 ? 0u : static_cast<MappingHandle>(fd), false};
    }
    if (request.name.empty()) {
      const int fd = ::memfd_create("nxNMHost-block", MFD_CLOEXEC);
      if (fd < 0) return {};
      if (::ftruncate(fd, request.size) != 0) {
        ::close(fd);
        return {};
      }
      return {static_cast<MappingHandle>(fd), false};
    }
    bool existed = false;
    const int fd = Objects::Instance().Open(EntryName('b', request.name), false, request.size, existed);
    return {fd < 0 ? 0u : static_cast<MappingHandle>(fd), existed};
  } catch (...) {
    return {};
  }
}

MappedView MapWholeMapping(MappingHandle mapping, bool readWrite) noexcept {
  if (mapping == 0) return {};
  struct stat status;
  if (::fstat(static_cast<int>(mapping), &status) != 0 || status.st_size <= 0) return {};
  const auto size = static_cast<std::size_t>(status.st_size);
  void* memory = ::mmap(nullptr, size, readWrite ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED,
                        static_cast<int>(mapping), 0);
  if (memory == MAP_FAILED) return {};
  return {static_cast<std::byte*>(memory), size};
}

void UnmapMapping(const MappedView& view) noexcept {
  if (view.memory != nullptr) ::munmap(view.memory, view.size);
}

void CloseMapping(MappingHandle mapping) noexcept {
  if (mapping == 0) return;
  try {
    if (IsNamed(static_cast<int>(mapping))) {
      Objects::Instance().Close(static_cast<int>(mapping));
      return;
    }
  } catch (...) {
  }
  ::close(static_cast<int>(mapping));
}

MappingHandle DuplicateMapping(MappingHandle mapping) noexcept {
  if (mapping == 0) return 0;
  try {
    const int fd = IsNamed(static_cast<int>(mapping))
                       ? Objects::Instance().Duplicate(static_cast<int>(mapping))
                       : ::fcntl(static_cast<int>(mapping), F_DUPFD_CLOEXEC, 0);
    return fd < 0 ? 0u : static_cast<MappingHandle>(fd);
  } catch (...) {
    return 0;
  }
}

bool SetLowIntegrityLabelOn(MappingHandle) noexcept { return false; }

EventHandle CreateOrOpenNamedEvent(std::u16string_view name) noexcept {
  try {
    bool existed = false;
    const int fd = Objects::Instance().Open(EntryName('e', name), true, 0, existed);
    return fd < 0 ? 0 : static_cast<EventHandle>(fd);
  } catch (...) {
    return 0;
  }
}

bool SetEventSignal(EventHandle event) noexcept {
  if (event == 0) return false;
  const char one = 1;
  // A full pipe is an event signalled many times over: still signalled.
  const ssize_t written = ::write(static_cast<int>(event), &one, 1);
  return written == 1 || (written < 0 && errno == EAGAIN);
}

namespace {

// Takes the signal if there is one (auto-reset): true when there was.
bool TakeSignal(int fd) {
  char bytes[256];
  bool taken = false;
  for (;;) {
    const ssize_t count = ::read(fd, bytes, sizeof(bytes));
    if (count > 0) {
      taken = true;
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    return taken;
  }
}

}  // namespace

bool ResetEventSignal(EventHandle event) noexcept {
  if (event == 0) return false;
  TakeSignal(static_cast<int>(event));
  return true;
}

void CloseEvent(EventHandle event) noexcept {
  if (event == 0) return;
  try {
    Objects::Instance().Close(static_cast<int>(event));
  } catch (...) {
  }
}

EventWait WaitForEventSignal(EventHandle event, unsigned timeoutMs, bool orInput) noexcept {
  if (event == 0) return EventWait::kFailed;
  try {
    const int fd = static_cast<int>(event);
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start).count();
      const auto left = elapsed >= timeoutMs ? 0u : static_cast<unsigned>(timeoutMs - elapsed);
      if (orInput) {
        const auto queue = posix::ThreadQueue::Current();
        queue->ReadPeers();
        if (TakeSignal(fd)) return EventWait::kSignalled;
        if (queue->HasInput()) return EventWait::kInput;
        if (left == 0) return EventWait::kTimedOut;
        queue->WaitForInput(left, fd);
        if (TakeSignal(fd)) return EventWait::kSignalled;
        if (queue->HasInput()) return EventWait::kInput;
      } else {
        if (TakeSignal(fd)) return EventWait::kSignalled;
        if (left == 0) return EventWait::kTimedOut;
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(left)) < 0 && errno != EINTR) return EventWait::kFailed;
      }
    }
  } catch (...) {
    return EventWait::kFailed;
  }
}

FileHandle OpenFileForMapping(std::u16string_view path, bool readWrite) noexcept {
  try {
    const Utf8Bytes bytes = WideToUtf8(path);
    const std::string narrow(bytes.data(), bytes.size());
    const int fd = ::open(narrow.c_str(), (readWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    return fd < 0 ? kInvalidFileHandle : static_cast<FileHandle>(fd);
  } catch (...) {
    return kInvalidFileHandle;
  }
}

void CloseFileHandle(FileHandle file) noexcept {
  if (file != kInvalidFileHandle) ::close(static_cast<int>(file));
}

std::uint64_t FileSizeOf(FileHandle file) noexcept {
  struct stat status;
  return ::fstat(static_cast<int>(file), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

std::uint64_t SystemRandomSeed() noexcept {
  std::uint64_t seed = 0;
  if (::getrandom(&seed, sizeof(seed), 0) != static_cast<ssize_t>(sizeof(seed))) {
    seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           (static_cast<std::uint64_t>(::getpid()) << 32);
  }
  return seed;
}

}  // namespace nx::platform
