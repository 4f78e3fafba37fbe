#include "platform/posix/WindowRegistry.h"

#include "platform/Diagnostics.h"
#include "platform/ProcessInfo.h"

#include "platform/posix/MappingGuard.h"
#include "platform/posix/PrivateDirectory.h"
#include "platform/posix/SystemFailure.h"
#include "platform/posix/WindowTable.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>

namespace nx::platform::posix {
namespace {

// Holds the table's lock; takes over a lock whose holder died. Waits at most
// a bounded time: a process that keeps the lock (stopped in a debugger, or
// misbehaving) makes the operation fail instead of hanging this one.
constexpr int kLockWaitSeconds = 2;

class TableLock {
 public:
  explicit TableLock(pthread_mutex_t& mutex) : FMutex(mutex) {
    timespec until;
    ::clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += kLockWaitSeconds;
    int result;
    while ((result = pthread_mutex_timedlock(&FMutex, &until)) == EINTR) {
    }
    if (result == EOWNERDEAD) result = pthread_mutex_consistent(&FMutex);
    if (result != 0) throw SystemFailure(CodeError(result, u"locking the window table", {}));
  }
  ~TableLock() { pthread_mutex_unlock(&FMutex); }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;

 private:
  pthread_mutex_t& FMutex;
};

void CopyText(std::u16string_view from, char16_t* to, std::uint16_t& length, std::size_t room) {
  const std::size_t count = std::min(from.size(), room);
  std::copy_n(from.data(), count, to);
  length = static_cast<std::uint16_t>(count);
}

// Remembers, per process id, whether its owner was seen alive lately, so that
// a send does not read /proc every time.
class LivenessCache {
 public:
  bool IsAlive(ProcessId process, std::uint64_t startTime) {
    const std::uint64_t now = MonotonicMilliseconds();
    {
      std::lock_guard lock(FMutex);
      const auto found = FSeen.find(process);
      if (found != FSeen.end() && found->second.startTime == startTime &&
          now - found->second.checkedAt < 500) {
        return true;
      }
    }
    if (ProcessStartTime(process) != startTime) return false;
    std::lock_guard lock(FMutex);
    FSeen[process] = {startTime, now};
    return true;
  }

 private:
  struct Seen {
    std::uint64_t startTime;
    std::uint64_t checkedAt;
  };
  std::mutex FMutex;
  std::unordered_map<ProcessId, Seen> FSeen;
};

LivenessCache& Liveness() {
  static LivenessCache cache;
  return cache;
}

bool SlotIsLive(const Slot& slot, WindowHandle handle) {
  if (handle == 0 || slot.handle.load(std::memory_order_acquire) != handle) return false;
  if (slot.process == CurrentProcessId()) return true;
  return Liveness().IsAlive(slot.process, slot.processStart);
}

}  // namespace

std::uint64_t MonotonicMilliseconds() noexcept {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000 +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

ThreadId CurrentSystemThreadId() noexcept {
  thread_local const auto id = static_cast<ThreadId>(::syscall(SYS_gettid));
  return id;
}

std::uint64_t ProcessStartTime(ProcessId process) noexcept {
  char path[64];
  std::snprintf(path, sizeof(path), "/proc/%u/stat", process);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buffer[1024];
  const ssize_t length = ::read(fd, buffer, sizeof(buffer) - 1);
  ::close(fd);
  if (length <= 0) return 0;
  buffer[length] = 0;
  // The command name may hold blanks and parentheses: count fields after
  // the last ')'. The start time is field 22, the 20th after it.
  const char* field = std::strrchr(buffer, ')');
  if (field == nullptr) return 0;
  for (int i = 0; i < 20 && field != nullptr; ++i) field = std::strchr(field + 1, ' ');
  return field == nullptr ? 0 : std::strtoull(field + 1, nullptr, 10);
}

bool ProcessIsAlive(ProcessId process, std::uint64_t startTime) noexcept {
  try {
    return Liveness().IsAlive(process, startTime);
  } catch (...) {
    RecordCurrentError(u"checking whether a process lives");
    return false;
  }
}

WindowRegistry& WindowRegistry::Instance() {
  static WindowRegistry registry;
  return registry;
}

namespace {

// Gives the table's file storage for all its bytes: a sparse table on a full
// tmpfs would raise SIGBUS at the first write to an untouched page. Reports
// the path and the reason when the file system cannot.
ErrorOr<void> ReserveTable(int fd, const std::string& path) {
  const int error = ::posix_fallocate(fd, 0, sizeof(WindowRegistry::Layout));
  if (error == 0) return {};
  SystemError failure =
      CodeError(error,
                u"reserving " + FromNarrow(std::to_string(sizeof(WindowRegistry::Layout))) +
                    u" bytes for the window table",
                path);
  PrivateDirectory::Report(failure);
  return failure;
}

// Maps a table file of the full size; nullptr when it is shorter.
WindowRegistry::Layout* MapTable(int fd) {
  struct stat status;
  if (::fstat(fd, &status) != 0 ||
      status.st_size != static_cast<off_t>(sizeof(WindowRegistry::Layout))) {
    return nullptr;
  }
  void* memory =
      ::mmap(nullptr, sizeof(WindowRegistry::Layout), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (memory == MAP_FAILED) return nullptr;
  // A process of the user that cuts the table short must not end this one.
  if (!GuardMappedRange(memory, sizeof(WindowRegistry::Layout), true)) {
    ::munmap(memory, sizeof(WindowRegistry::Layout));
    return nullptr;
  }
  return static_cast<WindowRegistry::Layout*>(memory);
}

void UnmapTable(WindowRegistry::Layout* table) {
  UnguardMappedRange(table);
  ::munmap(table, sizeof(WindowRegistry::Layout));
}

}  // namespace

WindowRegistry::WindowRegistry() {
  const PrivateDirectory& directory = PrivateDirectory::Instance();
  const std::string path = directory.PathOf(kTableFileName);
  // The table appears under its name only once it is set up: the first
  // process makes it under a name of its own and publishes it in one step,
  // so nobody ever waits for a half-made table or sets up a lock in use.
  for (int attempt = 0; attempt < 3 && FLayout == nullptr; ++attempt) {
    ErrorOr<UniqueFd> file = directory.OpenOwnFile(kTableFileName);
    if (file) {
      // Made by another process, perhaps one that left it sparse.
      ThrowIfError(ReserveTable(file.Value().Get(), path));
      FLayout = MapTable(file.Value().Get());
      // Cut short by someone: no table to use.
      if (FLayout == nullptr)
        throw SystemFailure(CodeError(EBADMSG, u"mapping the window table", path));
      break;
    }
    // Anything but a missing table (one that is not the user's own) is refused.
    if (file.Error().code != ENOENT) throw SystemFailure(file.ReleaseError());
    const std::string draft =
        std::string(kTableFileName) + ".new-" + std::to_string(CurrentProcessId());
    directory.Remove(draft);
    ErrorOr<UniqueFd> made = directory.CreateFile(draft);
    if (made.IsError()) throw SystemFailure(made.ReleaseError());
    const UniqueFd fresh = made.ReleaseValue();
    if (ErrorOr<void> reserved = ReserveTable(fresh.Get(), directory.PathOf(draft));
        reserved.IsError()) {
      directory.Remove(draft);
      throw SystemFailure(reserved.ReleaseError());
    }
    Layout* table = MapTable(fresh.Get());
    if (table == nullptr) {
      const SystemError error = ErrnoError(u"mapping the window table", directory.PathOf(draft));
      directory.Remove(draft);
      throw SystemFailure(error);
    }
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    const int initialised = pthread_mutex_init(&table->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    table->state.store(kReady);
    if (initialised != 0) {
      UnmapTable(table);
      directory.Remove(draft);
      throw SystemFailure(CodeError(initialised, u"setting up the lock of the window table", path));
    }
    ErrorOr<void> published = directory.Publish(draft, kTableFileName);
    if (published) {
      FLayout = table;
    } else {
      UnmapTable(table);
      // EEXIST: published by another process meanwhile, which is opened next.
      if (published.Error().code != EEXIST) throw SystemFailure(published.ReleaseError());
    }
  }
  // Not ready after three attempts: another process keeps replacing it.
  if (FLayout == nullptr) throw SystemFailure(CodeError(EAGAIN, u"opening the window table", path));
  if (FLayout->state.load() != kReady)
    throw SystemFailure(CodeError(EBADMSG, u"opening the window table", path));
}

ErrorOr<bool> WindowRegistry::IsLiveReadOnly(WindowHandle window) {
  if (window == 0) return false;
  ErrorOr<PrivateDirectory::Made> found = PrivateDirectory::OpenExisting();
  if (found.IsError()) {
    if (found.Error().code == ENOENT) return false;
    return found.ReleaseError();
  }
  const PrivateDirectory::Made& directory = found.Value();
  const std::string path = directory.path + "/" + kTableFileName;
  const UniqueFd file(::openat(directory.directory.Get(), kTableFileName,
                               O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!file) {
    if (errno == ENOENT) return false;
    return ErrnoError(u"opening", path);
  }
  if (!PrivateDirectory::IsOwnPrivateFile(file.Get()))
    return CodeError(EPERM, u"checking the owner and mode (the user's own, 0600) of", path);
  // The window's slot alone, read (not mapped): nothing of the table is
  // written, and a table cut short reads as no window.
  static_assert(std::is_standard_layout_v<Layout> && std::is_standard_layout_v<Slot>);
  alignas(Slot) unsigned char bytes[sizeof(Slot)];
  const off_t at =
      static_cast<off_t>(offsetof(Layout, slots) + (window & (kSlots - 1)) * sizeof(Slot));
  const ssize_t read = ::pread(file.Get(), bytes, sizeof(bytes), at);
  if (read < 0) return ErrnoError(u"reading", path);
  if (static_cast<std::size_t>(read) != sizeof(bytes)) return false;
  std::uint32_t handle = 0;
  std::uint32_t process = 0;
  std::uint64_t processStart = 0;
  std::memcpy(&handle, bytes + offsetof(Slot, handle), sizeof(handle));
  std::memcpy(&process, bytes + offsetof(Slot, process), sizeof(process));
  std::memcpy(&processStart, bytes + offsetof(Slot, processStart), sizeof(processStart));
  return handle == window && process != 0 && ProcessIsAlive(process, processStart);
}

ErrorOr<WindowHandle> WindowRegistry::Add(const WindowAttributes& description) {
  const auto process = CurrentProcessId();
  static const std::uint64_t ownStart = ProcessStartTime(process);
  TableLock lock(FLayout->mutex);
  // A parent is another live window or none: a window cannot become its own
  // ancestor.
  if (description.parent != 0 &&
      !SlotIsLive(FLayout->slots[description.parent & (kSlots - 1)], description.parent)) {
    return CodeError(EINVAL, u"finding the parent window", std::to_string(description.parent));
  }
  for (std::uint32_t index = 0; index < kSlots; ++index) {
    Slot& slot = FLayout->slots[index];
    const WindowHandle current = slot.handle.load();
    if (current != 0 && SlotIsLive(slot, current)) continue;
    std::uint32_t generation = ++FLayout->generation & ((1u << (32 - kSlotBits)) - 1);
    if (generation == 0) generation = FLayout->generation = 1;
    slot.process = process;
    slot.processStart = ownStart;
    slot.thread = CurrentSystemThreadId();
    slot.style = description.style;
    slot.exStyle = description.exStyle;
    slot.rect[0] = description.rect.Left;
    slot.rect[1] = description.rect.Top;
    slot.rect[2] = description.rect.Right;
    slot.rect[3] = description.rect.Bottom;
    slot.parent = description.parent;
    slot.sequence = ++FLayout->sequence;
    slot.heartbeat.store(MonotonicMilliseconds());
    CopyText(description.className, slot.className, slot.classLength, kClassChars);
    CopyText(description.text, slot.text, slot.textLength, kTextChars);
    const WindowHandle handle = generation << kSlotBits | index;
    slot.handle.store(handle, std::memory_order_release);
    return handle;
  }
  return CodeError(ENOSPC, u"adding a window to the window table",
                   PrivateDirectory::Instance().PathOf(kTableFileName));
}

void WindowRegistry::Remove(WindowHandle window) noexcept {
  Slot& slot = FLayout->slots[window & (kSlots - 1)];
  try {
    TableLock lock(FLayout->mutex);
    if (slot.handle.load() == window) slot.handle.store(0);
  } catch (...) {
    RecordCurrentError(u"removing a window from the table");
    // The lock could not be had: the entry goes all the same, since it is ours.
    WindowHandle expected = window;
    slot.handle.compare_exchange_strong(expected, 0);
  }
  WindowHandle foreground = window;
  FLayout->foreground.compare_exchange_strong(foreground, 0);
}

bool WindowRegistry::IsLive(WindowHandle window) noexcept {
  try {
    return SlotIsLive(FLayout->slots[window & (kSlots - 1)], window);
  } catch (...) {
    RecordCurrentError(u"checking a window in the table");
    return false;
  }
}

bool WindowRegistry::Find(WindowHandle window, WindowFacts& facts) {
  const Slot& slot = FLayout->slots[window & (kSlots - 1)];
  if (!SlotIsLive(slot, window)) return false;
  TableLock lock(FLayout->mutex);
  if (slot.handle.load() != window) return false;
  // Lengths beyond their arrays mean a damaged entry: no window.
  if (slot.classLength > kClassChars || slot.textLength > kTextChars) return false;
  facts.handle = window;
  facts.process = slot.process;
  facts.thread = slot.thread;
  facts.style = slot.style;
  facts.exStyle = slot.exStyle;
  facts.rect = {slot.rect[0], slot.rect[1], slot.rect[2], slot.rect[3]};
  facts.parent = slot.parent;
  facts.className.assign(slot.className, slot.classLength);
  facts.text.assign(slot.text, slot.textLength);
  return true;
}

std::vector<WindowFacts> WindowRegistry::Snapshot() {
  std::vector<std::pair<std::uint64_t, WindowHandle>> live;
  {
    TableLock lock(FLayout->mutex);
    for (const Slot& slot : FLayout->slots) {
      const WindowHandle handle = slot.handle.load();
      if (handle != 0) live.emplace_back(slot.sequence, handle);
    }
  }
  std::sort(live.begin(), live.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<WindowFacts> windows;
  for (const auto& entry : live) {
    WindowFacts facts;
    if (Find(entry.second, facts)) windows.push_back(std::move(facts));
  }
  return windows;
}

void WindowRegistry::Heartbeat(WindowHandle window, std::uint64_t now) noexcept {
  Slot& slot = FLayout->slots[window & (kSlots - 1)];
  if (slot.handle.load(std::memory_order_relaxed) == window) {
    slot.heartbeat.store(now, std::memory_order_relaxed);
  }
}

std::uint64_t WindowRegistry::LastHeartbeat(WindowHandle window) noexcept {
  return FLayout->slots[window & (kSlots - 1)].heartbeat.load(std::memory_order_relaxed);
}

bool WindowRegistry::IsHung(WindowHandle window) noexcept {
  const std::uint64_t last = LastHeartbeat(window);
  return last != kWaitingForInput && MonotonicMilliseconds() - last > kHungAfterMilliseconds;
}

bool WindowRegistry::Owner(WindowHandle window, ProcessId& process, ThreadId& thread) noexcept {
  const Slot& slot = FLayout->slots[window & (kSlots - 1)];
  if (!IsLive(window)) return false;
  process = slot.process;
  thread = slot.thread;
  // The slot may have been reused meanwhile: then the handle no longer matches.
  return slot.handle.load(std::memory_order_acquire) == window;
}

std::uint32_t WindowRegistry::RegisterMessage(std::u16string_view name) {
  if (name.empty() || name.size() > kMessageChars) return 0;
  TableLock lock(FLayout->mutex);
  // A count beyond the array is damage: the names are then full.
  const std::uint32_t count = FLayout->messageCount;
  if (count > kMessageNames) return 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const MessageName& entry = FLayout->messages[i];
    if (entry.length > kMessageChars) continue;
    // Registered names are compared without regard to letter case.
    if (entry.length == name.size() &&
        std::equal(name.begin(), name.end(), entry.name, [](char16_t a, char16_t b) {
          const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? c + 32 : c; };
          return lower(a) == lower(b);
        })) {
      return kFirstMessage + i;
    }
  }
  if (count >= kMessageNames) return 0;
  MessageName& entry = FLayout->messages[count];
  CopyText(name, entry.name, entry.length, kMessageChars);
  FLayout->messageCount = count + 1;
  return kFirstMessage + count;
}

WindowHandle WindowRegistry::Foreground() noexcept {
  const WindowHandle window = FLayout->foreground.load();
  return IsLive(window) ? window : 0;
}

void WindowRegistry::SetForeground(WindowHandle window) noexcept {
  FLayout->foreground.store(window);
}

}  // namespace nx::platform::posix
