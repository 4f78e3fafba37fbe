#include "platform/SharedMemory.h"

#include "platform/Diagnostics.h"
#include "platform/ProcessInfo.h"

#include <errno.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/NoDestructor.h"
#include "base/Utf8.h"
#include "platform/posix/MappingGuard.h"
#include "platform/posix/Narrow.h"
#include "platform/posix/PrivateDirectory.h"
#include "platform/posix/SystemFailure.h"

// Named blocks are files of the private directory ("b-<name>"), named events
// are FIFOs there ("e-<name>"). Each process holds an object through one open
// file description that holds a shared lock on the file: the lock tells
// whether anybody still holds the object, since the system drops it with the
// last descriptor, also when a process crashes. The process's handles to it
// (clones, second opens of the name) are descriptors of that one description,
// made without touching the file; only the last of them asks for the
// exclusive lock when it closes.
// - A new object is made under a name of its own, locked, and only then given
//   its name in one step, so nobody ever sees it unheld.
// - Opening a name whose file nobody holds (an exclusive lock can be had)
//   finds what a crash left behind: it is removed and made anew.
// - The last holder to close (an exclusive lock can be had) removes the file.
// - Whoever holds the exclusive lock is removing the file: others start over.
// No lock is ever waited for. Two last holders closing at the same moment may
// both leave the file; it is then stale and goes at the next open or sweep.
// A block's bytes are reserved when it is made (and checked when it is
// opened): a sparse file on a full tmpfs would raise SIGBUS at the first
// write to an untouched page, long after the block seemed to be had.
namespace nx::platform {
namespace {

using posix::PrivateDirectory;
using posix::UniqueFd;

// `name`: the object's name in UTF-8.
std::string EntryName(char kind, std::string_view name) {
  std::string entry(1, kind);
  entry += '-';
  for (const char c : name) {
    // One path component, whatever the name holds.
    entry += (c == '/' || c == '\0') ? '_' : c;
  }
  return entry;
}

// Whether `entry` still names the file open as `fd`.
bool StillNamed(const std::string& entry, int fd) {
  struct stat open, named;
  return ::fstat(fd, &open) == 0 && open.st_nlink > 0 &&
         ::fstatat(PrivateDirectory::Instance().Fd(), entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) ==
             0 &&
         named.st_ino == open.st_ino && named.st_dev == open.st_dev;
}

// Removes the file open as `fd` (exclusively locked by the caller) if `entry`
// still names it.
void RemoveIfNamed(const std::string& entry, int fd) {
  if (StillNamed(entry, fd)) PrivateDirectory::Instance().Remove(entry);
}

class Objects {
 public:
  // Never destroyed: blocks held by static objects are closed at exit, after
  // this file's statics would have gone.
  static Objects& Instance() {
    static NoDestructor<Objects> objects;
    return *objects;
  }

  // Opens (or makes, with `size` and zero bytes, unless `existingOnly`) the
  // object file `entry`. Sets `existed` when somebody held it already.
  ErrorOr<int> Open(const std::string& entry, bool fifo, std::uint32_t size, bool& existed,
                    bool existingOnly = false) {
    // Held here already: another handle to the same description, which holds
    // the object for this process. No file operation.
    const int shared = DuplicateHeld(entry);
    if (shared >= 0) {
      existed = true;
      return shared;
    }
    for (int attempt = 0; attempt < 64; ++attempt) {
      if (attempt > 8) std::this_thread::yield();
      ErrorOr<UniqueFd> opened = OpenEntry(entry, fifo);
      if (opened.IsError()) {
        if (opened.Error().code != ENOENT)
          return opened.ReleaseError();  // not the user's own: no object
        if (existingOnly) return opened.ReleaseError();
        ErrorOr<UniqueFd> made = MakeEntry(entry, fifo, size);
        if (made) return Remember(made.ReleaseValue(), entry);
        if (made.Error().code == EEXIST) continue;  // made by someone else meanwhile
        return made.ReleaseError();
      }
      UniqueFd fd = opened.ReleaseValue();
      if (::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) {
        // Nobody holds it: left behind by a crash. Made anew.
        RemoveIfNamed(entry, fd.Get());
        continue;
      }
      if (::flock(fd.Get(), LOCK_SH | LOCK_NB) != 0) continue;  // being removed
      if (!StillNamed(entry, fd.Get())) continue;               // removed meanwhile
      // Made by another process, perhaps one that left it sparse.
      if (!fifo) {
        if (ErrorOr<void> reserved = ReserveWhole(entry, fd.Get()); reserved.IsError())
          return reserved.ReleaseError();
      }
      existed = true;
      return Remember(std::move(fd), entry);
    }
    // Made and removed again by others all along.
    return posix::CodeError(EAGAIN, u"opening", PrivateDirectory::Instance().PathOf(entry));
  }

  // Another handle to the same object: a descriptor of the description that
  // holds it for this process. The caller's handle holds the object
  // meanwhile, so it cannot go.
  int Duplicate(int handle) {
    std::lock_guard lock(FMutex);
    const auto found = FNames.find(handle);
    if (found == FNames.end()) return -1;
    return DuplicateLocked(handle, found->second);
  }

  // Closes a handle; the process's last one lets go of the object, and the
  // last holder of all removes the file.
  void Close(int handle) noexcept {
    try {
      std::string entry;
      bool last = false;
      {
        std::lock_guard lock(FMutex);
        const auto found = FNames.find(handle);
        if (found == FNames.end()) return;
        entry = found->second;
        FNames.erase(found);
        auto& handles = FHeld[entry];
        handles.erase(std::remove(handles.begin(), handles.end(), handle), handles.end());
        last = handles.empty();
        if (last) FHeld.erase(entry);
      }
      // Only the last descriptor of the description may ask for the
      // exclusive lock: asked through another, it would convert the lock
      // this process still needs.
      if (last && ::flock(handle, LOCK_EX | LOCK_NB) == 0) RemoveIfNamed(entry, handle);
      ::close(handle);
    } catch (...) {
      RecordCurrentError(u"closing a named object");
    }
  }

  bool Knows(int handle) {
    std::lock_guard lock(FMutex);
    return FNames.count(handle) != 0;
  }

 private:
  friend class NoDestructor<Objects>;
  Objects() {
    try {
      SweepStale();
    } catch (...) {
      RecordCurrentError(u"sweeping stale named objects");
    }
  }

  // Removes the objects that nobody holds any more: a process that crashed
  // was their last holder.
  static void SweepStale() {
    const PrivateDirectory& directory = PrivateDirectory::Instance();
    DIR* listing = ::opendir(directory.Path().c_str());
    if (listing == nullptr) return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
      const std::string name = entry->d_name;
      if (name.size() >= 3 && (name[0] == 'b' || name[0] == 'e') && name[1] == '-')
        names.push_back(name);
    }
    ::closedir(listing);
    for (const std::string& name : names) {
      const ErrorOr<UniqueFd> fd = OpenEntry(name, name[0] == 'e');
      if (fd && ::flock(fd.Value().Get(), LOCK_EX | LOCK_NB) == 0)
        RemoveIfNamed(name, fd.Value().Get());
    }
  }

  static ErrorOr<UniqueFd> OpenEntry(const std::string& entry, bool fifo) {
    const PrivateDirectory& directory = PrivateDirectory::Instance();
    if (!fifo) return directory.OpenOwnFile(entry);
    const std::string path = directory.PathOf(entry);
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return posix::ErrnoError(u"opening", path);
    struct stat status;
    if (::fstat(fd.Get(), &status) != 0) return posix::ErrnoError(u"inspecting", path);
    if (!S_ISFIFO(status.st_mode) || status.st_uid != ::geteuid() ||
        (status.st_mode & 07777) != 0600) {
      return posix::CodeError(EPERM, u"checking the owner and mode (the user's own FIFO, 0600) of",
                              path);
    }
    return fd;
  }

  // Makes the object under a name of its own, holds it, then names it; code
  // EEXIST when the name was taken meanwhile.
  static ErrorOr<UniqueFd> MakeEntry(const std::string& entry, bool fifo, std::uint32_t size) {
    static std::atomic<std::uint64_t> drafts{0};
    const PrivateDirectory& directory = PrivateDirectory::Instance();
    std::string draft("n-");
    draft += std::to_string(CurrentProcessId());
    draft += '-';
    draft += std::to_string(drafts++);
    UniqueFd fd;
    if (fifo) {
      const std::string path = directory.PathOf(draft);
      if (::mkfifo(path.c_str(), 0600) != 0) return posix::ErrnoError(u"creating", path);
      if (::chmod(path.c_str(), 0600) != 0) {
        const SystemError error = posix::ErrnoError(u"setting the mode of", path);
        directory.Remove(draft);
        return error;
      }
      ErrorOr<UniqueFd> opened = OpenEntry(draft, true);
      if (opened.IsError()) {
        directory.Remove(draft);
        return opened;
      }
      fd = opened.ReleaseValue();
    } else {
      ErrorOr<UniqueFd> made = directory.CreateFile(draft);
      if (made.IsError()) return made;
      fd = made.ReleaseValue();
      // A new file is all zero bytes; the first creator's size holds.
      if (ErrorOr<void> reserved = Reserve(entry, fd.Get(), size); reserved.IsError()) {
        directory.Remove(draft);
        return reserved.ReleaseError();
      }
    }
    if (::flock(fd.Get(), LOCK_SH | LOCK_NB) != 0) {
      // Nobody else knows the draft's name: a lock refused is no name taken.
      const SystemError error =
          posix::CodeError(errno == EEXIST ? EIO : errno, u"locking", directory.PathOf(draft));
      directory.Remove(draft);
      return error;
    }
    if (ErrorOr<void> published = directory.Publish(draft, entry); published.IsError()) {
      return published.ReleaseError();
    }
    return fd;
  }

  // Gives the block `size` bytes of storage of its own; reports the error
  // when the file system cannot.
  static ErrorOr<void> Reserve(const std::string& entry, int fd, std::uint64_t size) {
    if (size == 0) return {};
    const int error = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
    if (error == 0) return {};
    SystemError failure = posix::CodeError(
        error, u"reserving " + FromNarrow(std::to_string(size)) + u" bytes for the block",
        PrivateDirectory::Instance().PathOf(entry));
    PrivateDirectory::Report(failure);
    return failure;
  }

  static ErrorOr<void> ReserveWhole(const std::string& entry, int fd) {
    struct stat status;
    if (::fstat(fd, &status) != 0)
      return posix::ErrnoError(u"inspecting", PrivateDirectory::Instance().PathOf(entry));
    if (status.st_size <= 0) return {};
    // Storage for every byte already (the usual case: its maker reserved
    // it): nothing to walk through again.
    if (static_cast<std::uint64_t>(status.st_blocks) * 512u >=
        static_cast<std::uint64_t>(status.st_size)) {
      return {};
    }
    return Reserve(entry, fd, static_cast<std::uint64_t>(status.st_size));
  }

  int Remember(UniqueFd fd, const std::string& entry) {
    std::lock_guard lock(FMutex);
    FNames[fd.Get()] = entry;
    FHeld[entry].push_back(fd.Get());
    return fd.Release();
  }

  // A new descriptor of the description through which this process holds
  // `entry`; -1 when it holds none.
  int DuplicateHeld(const std::string& entry) {
    std::lock_guard lock(FMutex);
    const auto found = FHeld.find(entry);
    if (found == FHeld.end() || found->second.empty()) return -1;
    return DuplicateLocked(found->second.front(), entry);
  }

  int DuplicateLocked(int handle, const std::string& entry) {
    const int fd = ::fcntl(handle, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return -1;
    FNames[fd] = entry;
    FHeld[entry].push_back(fd);
    return fd;
  }

  std::mutex FMutex;
  std::map<int, std::string> FNames;  // handle -> entry, for the named objects
  // entry -> this process's handles to it, all descriptors of the one open
  // file description whose shared lock holds the object for the process.
  std::map<std::string, std::vector<int>> FHeld;
};

// Whether a handle is one of the named objects; unnamed blocks and mapped
// files are plain descriptors.
bool IsNamed(int handle) { return Objects::Instance().Knows(handle); }

}  // namespace

ErrorOr<bool> ReadExistingMapping(std::u16string_view name, std::size_t offset, void* bytes,
                                  std::size_t size) {
  ErrorOr<PrivateDirectory::Made> found = PrivateDirectory::OpenExisting();
  if (found.IsError()) {
    if (found.Error().code == ENOENT) return false;
    return found.ReleaseError();
  }
  const PrivateDirectory::Made& directory = found.Value();
  const Utf8Bytes utf8 = WideToUtf8(name);
  const std::string entry = EntryName('b', std::string_view(utf8.data(), utf8.size()));
  const std::string path = directory.path + "/" + entry;
  const UniqueFd file(::openat(directory.directory.Get(), entry.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!file) {
    if (errno == ENOENT) return false;
    return posix::ErrnoError(u"opening", path);
  }
  if (!PrivateDirectory::IsOwnPrivateFile(file.Get()))
    return posix::CodeError(EPERM, u"checking the owner and mode (the user's own, 0600) of", path);
  const ssize_t read = ::pread(file.Get(), bytes, size, static_cast<off_t>(offset));
  if (read < 0) return posix::ErrnoError(u"reading", path);
  return static_cast<std::size_t>(read) == size;
}

Mapping CreateOrOpenMapping(const MappingRequest& request) noexcept {
  try {
    if (request.file != kInvalidFileHandle) {
      const int fd = ::fcntl(static_cast<int>(request.file), F_DUPFD_CLOEXEC, 0);
      return {fd < 0 ? 0u : static_cast<MappingHandle>(fd), false};
    }
    if (request.name.empty()) {
      const int fd = ::memfd_create("nxNMHost-block", MFD_CLOEXEC);
      if (fd < 0) return {};
      // Reserved now, like a named block: a fault on an untouched page later
      // would be a crash, not an error.
      const int error =
          request.size == 0 ? ::ftruncate(fd, 0) : ::posix_fallocate(fd, 0, request.size);
      if (error != 0) {
        ::close(fd);
        errno = error > 0 ? error : errno;
        return {};
      }
      return {static_cast<MappingHandle>(fd), false};
    }
    const Utf8Bytes utf8 = WideToUtf8(request.name);
    const std::string_view utf8Name(utf8.data(), utf8.size());
    bool existed = false;
    ErrorOr<int> fd = Objects::Instance().Open(EntryName('b', utf8Name), false, request.size,
                                               existed, request.existingOnly);
    // The caller learns why through LastSystemError, as on Windows.
    if (fd.IsError()) {
      errno = static_cast<int>(fd.Error().code);
      return {};
    }
    return {static_cast<MappingHandle>(fd.Value()), existed};
  } catch (...) {
    RecordCurrentError(u"opening a shared block");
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
  // Whoever cuts the file short must not be able to end this process.
  if (!posix::GuardMappedRange(memory, size, readWrite)) {
    ::munmap(memory, size);
    errno = ENOMEM;
    return {};
  }
  return {static_cast<std::byte*>(memory), size};
}

void UnmapMapping(const MappedView& view) noexcept {
  if (view.memory == nullptr) return;
  posix::UnguardMappedRange(view.memory);
  ::munmap(view.memory, view.size);
}

void CloseMapping(MappingHandle mapping) noexcept {
  if (mapping == 0) return;
  try {
    if (IsNamed(static_cast<int>(mapping))) {
      Objects::Instance().Close(static_cast<int>(mapping));
      return;
    }
  } catch (...) {
    RecordCurrentError(u"closing a shared block");
  }
  ::close(static_cast<int>(mapping));
}

MappingHandle DuplicateMapping(MappingHandle mapping, bool /*lowIntegrity*/) noexcept {
  if (mapping == 0) return 0;
  try {
    const int fd = IsNamed(static_cast<int>(mapping))
                       ? Objects::Instance().Duplicate(static_cast<int>(mapping))
                       : ::fcntl(static_cast<int>(mapping), F_DUPFD_CLOEXEC, 0);
    return fd < 0 ? 0u : static_cast<MappingHandle>(fd);
  } catch (...) {
    RecordCurrentError(u"duplicating a shared block");
    return 0;
  }
}

EventHandle CreateOrOpenNamedEvent(std::u16string_view name) noexcept {
  try {
    const Utf8Bytes utf8 = WideToUtf8(name);
    const std::string_view utf8Name(utf8.data(), utf8.size());
    bool existed = false;
    ErrorOr<int> fd = Objects::Instance().Open(EntryName('e', utf8Name), true, 0, existed);
    if (fd.IsError()) {
      errno = static_cast<int>(fd.Error().code);
      return 0;
    }
    return static_cast<EventHandle>(fd.Value());
  } catch (...) {
    RecordCurrentError(u"opening a named event");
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
    RecordCurrentError(u"closing a named event");
  }
}

namespace {

// What is left of a wait of `timeoutMs` that began at `start`.
unsigned MillisecondsLeft(std::chrono::steady_clock::time_point start, unsigned timeoutMs) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
  return elapsed >= timeoutMs ? 0u : static_cast<unsigned>(timeoutMs - elapsed);
}

}  // namespace

EventWait WaitForEventSignal(EventHandle event, unsigned timeoutMs) noexcept {
  if (event == 0) return EventWait::kFailed;
  try {
    const int fd = static_cast<int>(event);
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      if (TakeSignal(fd)) return EventWait::kSignalled;
      int left = -1;
      if (timeoutMs != 0xFFFFFFFFu) {
        left = static_cast<int>(std::min(MillisecondsLeft(start, timeoutMs), 1u << 30));
        if (left == 0) return EventWait::kTimedOut;
      }
      pollfd wait{fd, POLLIN, 0};
      if (::poll(&wait, 1, left) < 0 && errno != EINTR) return EventWait::kFailed;
    }
  } catch (...) {
    RecordCurrentError(u"waiting for a named event");
    return EventWait::kFailed;
  }
}

bool ReadMappedSafely(const void* address, void* destination, std::size_t size) noexcept {
  // Inside a view this backend handed out, a page cut short reads as zeros
  // instead of faulting: a plain copy that saw no page replaced read the
  // bytes (the kernel's copy below cost a system call and a pinning of the
  // pages, three times per browser event).
  if (posix::IsGuardedRange(address, size)) {
    const std::uint64_t cut = posix::CutPagesReplaced();
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(destination, address, size);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return posix::CutPagesReplaced() == cut;
  }
  // Anywhere else, the kernel's copy reports a fault as an error instead of
  // a signal.
  iovec local{destination, size};
  iovec remote{const_cast<void*>(address), size};
  return ::process_vm_readv(static_cast<pid_t>(CurrentProcessId()), &local, 1, &remote, 1, 0) ==
         static_cast<ssize_t>(size);
}

FileHandle OpenFileForMapping(std::u16string_view path, bool readWrite) noexcept {
  try {
    const int fd = ::open(ToNarrow(path).c_str(), (readWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    return fd < 0 ? kInvalidFileHandle : static_cast<FileHandle>(fd);
  } catch (...) {
    RecordCurrentError(u"opening a file to map");
    return kInvalidFileHandle;
  }
}

void CloseFileHandle(FileHandle file) noexcept {
  if (file != kInvalidFileHandle) ::close(static_cast<int>(file));
}

std::uint64_t FileSizeOf(FileHandle file) noexcept {
  struct stat status;
  return ::fstat(static_cast<int>(file), &status) == 0 ? static_cast<std::uint64_t>(status.st_size)
                                                       : 0;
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
