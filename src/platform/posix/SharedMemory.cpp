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
#include <utility>
#include <vector>

#include "base/Utf8.h"
#include "platform/posix/MappingGuard.h"
#include "platform/posix/NamedObjects.h"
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

}  // namespace

namespace posix {

NamedObjects::NamedObjects(std::shared_ptr<const PrivateDirectory> directory)
    : FKeptDirectory(std::move(directory)), FDirectory(*FKeptDirectory) {
  SweepStale();
}

// Whether `entry` still names the file open as `fd`.
bool NamedObjects::StillNamed(const std::string& entry, int fd) const noexcept {
  struct stat open, named;
  return ::fstat(fd, &open) == 0 && open.st_nlink > 0 &&
         ::fstatat(FDirectory.Fd(), entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         named.st_ino == open.st_ino && named.st_dev == open.st_dev;
}

// Removes the file open as `fd` (exclusively locked by the caller) if `entry`
// still names it.
void NamedObjects::RemoveIfNamed(const std::string& entry, int fd) const noexcept {
  if (StillNamed(entry, fd)) FDirectory.Remove(entry);
}

ErrorOr<int> NamedObjects::Open(const std::string& entry, bool fifo, std::uint32_t size,
                                bool& existed, bool existingOnly) {
  // Held here already: another handle to the same description, which holds
  // the object for this process. No file operation.
  const int shared = TRY(DuplicateHeld(entry));
  if (shared >= 0) {
    existed = true;
    return shared;
  }
  for (int attempt = 0; attempt < 64; ++attempt) {
    if (attempt > 8) std::this_thread::yield();
    ErrorOr<UniqueFd> opened = OpenEntry(entry, fifo);
    if (opened.IsError()) {
      if (opened.Error().code != ENOENT) return opened.ReleaseError();  // not the user's own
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
    if (!fifo) TRY(ReserveWhole(entry, fd.Get()));
    existed = true;
    return Remember(std::move(fd), entry);
  }
  // Made and removed again by others all along.
  return CodeError(EAGAIN, u"opening", FDirectory.PathOf(entry));
}

void NamedObjects::Close(int handle) noexcept {
  std::string entry;
  bool last = false;
  {
    std::lock_guard lock(FMutex);
    const auto found = FNames.find(handle);
    if (found == FNames.end()) {
      // An unnamed block or a mapped file: a plain descriptor.
      ::close(handle);
      return;
    }
    entry = std::move(found->second);
    FNames.erase(found);
    const auto held = FHeld.find(entry);
    if (held != FHeld.end()) {
      std::vector<int>& handles = held->second;
      handles.erase(std::remove(handles.begin(), handles.end(), handle), handles.end());
      last = handles.empty();
      if (last) FHeld.erase(held);
    }
  }
  // Only the last descriptor of the description may ask for the exclusive
  // lock: asked through another, it would convert the lock this process
  // still needs.
  if (last && ::flock(handle, LOCK_EX | LOCK_NB) == 0) RemoveIfNamed(entry, handle);
  ::close(handle);
}

// Removes the objects that nobody holds any more: a process that crashed was
// their last holder.
void NamedObjects::SweepStale() {
  std::vector<std::string> names;
  ForEachEntry(FDirectory.Fd(), [&](std::string_view name) {
    if (name.size() >= 3 && (name[0] == 'b' || name[0] == 'e') && name[1] == '-')
      names.emplace_back(name);
  });
  for (const std::string& name : names) {
    const ErrorOr<UniqueFd> fd = OpenEntry(name, name[0] == 'e');
    if (fd && ::flock(fd.Value().Get(), LOCK_EX | LOCK_NB) == 0)
      RemoveIfNamed(name, fd.Value().Get());
  }
}

ErrorOr<UniqueFd> NamedObjects::OpenEntry(const std::string& entry, bool fifo) const {
  if (!fifo) return FDirectory.OpenOwnFile(entry);
  UniqueFd fd(
      ::openat(FDirectory.Fd(), entry.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return ErrnoError(u"opening", FDirectory.PathOf(entry));
  struct stat status;
  if (::fstat(fd.Get(), &status) != 0) return ErrnoError(u"inspecting", FDirectory.PathOf(entry));
  if (!S_ISFIFO(status.st_mode) || status.st_uid != ::geteuid() ||
      (status.st_mode & 07777) != 0600) {
    return CodeError(EPERM, u"checking the owner and mode (the user's own FIFO, 0600) of",
                     FDirectory.PathOf(entry));
  }
  return fd;
}

// Makes the object under a name of its own, holds it, then names it; code
// EEXIST when the name was taken meanwhile.
ErrorOr<UniqueFd> NamedObjects::MakeEntry(const std::string& entry, bool fifo,
                                          std::uint32_t size) const {
  static std::atomic<std::uint64_t> drafts{0};
  std::string draft("n-");
  draft += std::to_string(CurrentProcessId());
  draft += '-';
  draft += std::to_string(drafts++);
  UniqueFd fd;
  if (fifo) {
    if (::mkfifoat(FDirectory.Fd(), draft.c_str(), 0600) != 0)
      return ErrnoError(u"creating", FDirectory.PathOf(draft));
    if (::fchmodat(FDirectory.Fd(), draft.c_str(), 0600, 0) != 0) {
      const SystemError error = ErrnoError(u"setting the mode of", FDirectory.PathOf(draft));
      FDirectory.Remove(draft);
      return error;
    }
    ErrorOr<UniqueFd> opened = OpenEntry(draft, true);
    if (opened.IsError()) {
      FDirectory.Remove(draft);
      return opened;
    }
    fd = opened.ReleaseValue();
  } else {
    fd = TRY(FDirectory.CreateFile(draft));
    // A new file is all zero bytes; the first creator's size holds.
    if (ErrorOr<void> reserved = Reserve(entry, fd.Get(), size); reserved.IsError()) {
      FDirectory.Remove(draft);
      return reserved.ReleaseError();
    }
  }
  if (::flock(fd.Get(), LOCK_SH | LOCK_NB) != 0) {
    // Nobody else knows the draft's name: a lock refused is no name taken.
    const SystemError error =
        CodeError(errno == EEXIST ? EIO : errno, u"locking", FDirectory.PathOf(draft));
    FDirectory.Remove(draft);
    return error;
  }
  TRY(FDirectory.Publish(draft, entry));
  return fd;
}

// Gives the block `size` bytes of storage of its own; reports the error when
// the file system cannot.
ErrorOr<void> NamedObjects::Reserve(const std::string& entry, int fd, std::uint64_t size) const {
  if (size == 0) return {};
  const int error = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
  if (error == 0) return {};
  SystemError failure =
      CodeError(error, u"reserving " + FromNarrow(std::to_string(size)) + u" bytes for the block",
                FDirectory.PathOf(entry));
  PrivateDirectory::Report(failure);
  return failure;
}

ErrorOr<void> NamedObjects::ReserveWhole(const std::string& entry, int fd) const {
  struct stat status;
  if (::fstat(fd, &status) != 0) return ErrnoError(u"inspecting", FDirectory.PathOf(entry));
  if (status.st_size <= 0) return {};
  // Storage for every byte already (the usual case: its maker reserved it):
  // nothing to walk through again.
  if (static_cast<std::uint64_t>(status.st_blocks) * 512u >=
      static_cast<std::uint64_t>(status.st_size)) {
    return {};
  }
  return Reserve(entry, fd, static_cast<std::uint64_t>(status.st_size));
}

ErrorOr<int> NamedObjects::Remember(UniqueFd fd, const std::string& entry) {
  std::lock_guard lock(FMutex);
  FNames[fd.Get()] = entry;
  FHeld[entry].push_back(fd.Get());
  return fd.Release();
}

ErrorOr<int> NamedObjects::DuplicateHeld(const std::string& entry) {
  std::lock_guard lock(FMutex);
  const auto found = FHeld.find(entry);
  if (found == FHeld.end() || found->second.empty()) return -1;
  return DuplicateLocked(found->second.front(), entry);
}

ErrorOr<int> NamedObjects::DuplicateLocked(int handle, const std::string& entry) {
  UniqueFd fd(::fcntl(handle, F_DUPFD_CLOEXEC, 0));
  if (!fd) return ErrnoError(u"duplicating a handle to", FDirectory.PathOf(entry));
  FNames[fd.Get()] = entry;
  FHeld[entry].push_back(fd.Get());
  return fd.Release();
}

ErrorOr<Mapping> NamedObjects::OpenBlock(const MappingRequest& request) {
  if (request.file != kInvalidFileHandle) {
    const int fd = ::fcntl(static_cast<int>(request.file), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return ErrnoError(u"duplicating the handle of a file to map", {});
    return Mapping{static_cast<MappingHandle>(fd), false};
  }
  if (request.name.empty()) {
    UniqueFd fd(::memfd_create("nxNMHost-block", MFD_CLOEXEC));
    if (!fd) return ErrnoError(u"making an unnamed block", {});
    // Reserved now, like a named block: a fault on an untouched page later
    // would be a crash, not an error.
    if (request.size == 0) {
      if (::ftruncate(fd.Get(), 0) != 0) return ErrnoError(u"sizing an unnamed block", {});
    } else if (const int error = ::posix_fallocate(fd.Get(), 0, request.size); error != 0) {
      return CodeError(
          error,
          u"reserving " + FromNarrow(std::to_string(request.size)) + u" bytes for an unnamed block",
          {});
    }
    return Mapping{static_cast<MappingHandle>(fd.Release()), false};
  }
  const Utf8Bytes utf8 = WideToUtf8(request.name);
  bool existed = false;
  const int fd = TRY(Open(EntryName('b', std::string_view(utf8.data(), utf8.size())), false,
                          request.size, existed, request.existingOnly));
  return Mapping{static_cast<MappingHandle>(fd), existed};
}

ErrorOr<MappingHandle> NamedObjects::DuplicateBlock(MappingHandle mapping, bool /*lowIntegrity*/) {
  if (mapping == 0) return CodeError(EBADF, u"duplicating", "no block");
  const int handle = static_cast<int>(mapping);
  std::lock_guard lock(FMutex);
  const auto found = FNames.find(handle);
  if (found != FNames.end()) {
    const std::string entry = found->second;
    return static_cast<MappingHandle>(TRY(DuplicateLocked(handle, entry)));
  }
  const int fd = ::fcntl(handle, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return ErrnoError(u"duplicating the handle of an unnamed block", {});
  return static_cast<MappingHandle>(fd);
}

void NamedObjects::CloseBlock(MappingHandle mapping) noexcept {
  if (mapping != 0) Close(static_cast<int>(mapping));
}

ErrorOr<EventHandle> NamedObjects::OpenNamedEvent(std::u16string_view name) {
  const Utf8Bytes utf8 = WideToUtf8(name);
  bool existed = false;
  const int fd = TRY(
      Open(EntryName('e', std::string_view(utf8.data(), utf8.size())), true, 0, existed, false));
  return static_cast<EventHandle>(fd);
}

void NamedObjects::CloseEvent(EventHandle event) noexcept {
  if (event != 0) Close(static_cast<int>(event));
}

}  // namespace posix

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

ErrorOr<FileHandle> OpenFileForMapping(std::u16string_view path, bool readWrite) {
  const std::string narrow = ToNarrow(path);
  const int fd = ::open(narrow.c_str(), (readWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return posix::ErrnoError(u"opening", narrow);
  return static_cast<FileHandle>(fd);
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
