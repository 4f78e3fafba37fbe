#include "platform/posix/WindowRegistry.h"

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
#include <unordered_map>

namespace nx::platform::posix {
namespace {

constexpr std::uint32_t kSlots = 1024;  // handle = generation << 10 | slot
constexpr std::uint32_t kSlotBits = 10;
constexpr std::uint32_t kMessageNames = 1024;
constexpr std::size_t kClassChars = 64;
constexpr std::size_t kTextChars = 256;
constexpr std::size_t kMessageChars = 96;
constexpr std::uint32_t kFirstMessage = 0xC000;
constexpr std::uint32_t kReady = 2;

struct Slot {
  std::atomic<std::uint32_t> handle;  // 0: free
  std::uint32_t process;
  std::uint64_t processStart;
  std::uint32_t thread;
  std::uint32_t style;
  std::uint32_t exStyle;
  std::int32_t rect[4];
  std::uint32_t parent;
  std::uint64_t sequence;
  std::atomic<std::uint64_t> heartbeat;
  std::uint16_t classLength;
  std::uint16_t textLength;
  char16_t className[kClassChars];
  char16_t text[kTextChars];
};

struct MessageName {
  std::uint16_t length;
  char16_t name[kMessageChars];
};

}  // namespace

struct WindowRegistry::Layout {
  std::atomic<std::uint32_t> state;
  pthread_mutex_t mutex;  // robust and shared between processes
  std::uint32_t generation;
  std::uint64_t sequence;
  std::atomic<std::uint32_t> foreground;
  std::uint32_t messageCount;
  MessageName messages[kMessageNames];
  Slot slots[kSlots];
};

namespace {

// Holds the table's lock; takes over a lock whose holder died.
class TableLock {
 public:
  explicit TableLock(pthread_mutex_t& mutex) : mutex_(mutex) {
    if (pthread_mutex_lock(&mutex_) == EOWNERDEAD) pthread_mutex_consistent(&mutex_);
  }
  ~TableLock() { pthread_mutex_unlock(&mutex_); }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;

 private:
  pthread_mutex_t& mutex_;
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
      std::lock_guard lock(mutex_);
      const auto found = seen_.find(process);
      if (found != seen_.end() && found->second.startTime == startTime &&
          now - found->second.checkedAt < 500) {
        return true;
      }
    }
    if (ProcessStartTime(process) != startTime) return false;
    std::lock_guard lock(mutex_);
    seen_[process] = {startTime, now};
    return true;
  }

 private:
  struct Seen {
    std::uint64_t startTime;
    std::uint64_t checkedAt;
  };
  std::mutex mutex_;
  std::unordered_map<ProcessId, Seen> seen_;
};

LivenessCache& Liveness() {
  static LivenessCache cache;
  return cache;
}

bool SlotIsLive(const Slot& slot, WindowHandle handle) {
  if (handle == 0 || slot.handle.load(std::memory_order_acquire) != handle) return false;
  if (slot.process == static_cast<ProcessId>(::getpid())) return true;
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
    return false;
  }
}

WindowRegistry& WindowRegistry::Instance() {
  static WindowRegistry registry;
  return registry;
}

WindowRegistry::WindowRegistry() {
  const std::string name = "/nxNMHost-windows-v1-" + std::to_string(::getuid());
  const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot open the window table");
  struct stat status;
  if (::fstat(fd, &status) != 0 ||
      (status.st_size < static_cast<off_t>(sizeof(Layout)) &&
       ::ftruncate(fd, sizeof(Layout)) != 0)) {
    ::close(fd);
    throw std::runtime_error("cannot size the window table");
  }
  void* memory = ::mmap(nullptr, sizeof(Layout), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (memory == MAP_FAILED) throw std::runtime_error("cannot map the window table");
  layout_ = static_cast<Layout*>(memory);
  // The first process to arrive sets the table up; the others wait for it.
  const auto initialise = [this] {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&layout_->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    layout_->state.store(kReady);
  };
  std::uint32_t expected = 0;
  if (layout_->state.compare_exchange_strong(expected, 1)) {
    initialise();
  } else {
    for (int i = 0; i < 2000 && layout_->state.load() != kReady; ++i) ::usleep(1000);
    // A process that died while setting the table up: take over.
    if (layout_->state.load() != kReady) initialise();
  }
}

WindowHandle WindowRegistry::Add(const WindowSpec& description) {
  const auto process = static_cast<ProcessId>(::getpid());
  static const std::uint64_t ownStart = ProcessStartTime(process);
  TableLock lock(layout_->mutex);
  for (std::uint32_t index = 0; index < kSlots; ++index) {
    Slot& slot = layout_->slots[index];
    const WindowHandle current = slot.handle.load();
    if (current != 0 && SlotIsLive(slot, current)) continue;
    std::uint32_t generation = ++layout_->generation & ((1u << (32 - kSlotBits)) - 1);
    if (generation == 0) generation = layout_->generation = 1;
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
    slot.sequence = ++layout_->sequence;
    slot.heartbeat.store(MonotonicMilliseconds());
    CopyText(description.className, slot.className, slot.classLength, kClassChars);
    CopyText(description.text, slot.text, slot.textLength, kTextChars);
    const WindowHandle handle = generation << kSlotBits | index;
    slot.handle.store(handle, std::memory_order_release);
    return handle;
  }
  return 0;
}

void WindowRegistry::Remove(WindowHandle window) noexcept {
  Slot& slot = layout_->slots[window & (kSlots - 1)];
  TableLock lock(layout_->mutex);
  if (slot.handle.load() == window) slot.handle.store(0);
  if (layout_->foreground.load() == window) layout_->foreground.store(0);
}

bool WindowRegistry::IsLive(WindowHandle window) noexcept {
  try {
    return SlotIsLive(layout_->slots[window & (kSlots - 1)], window);
  } catch (...) {
    return false;
  }
}

bool WindowRegistry::Find(WindowHandle window, WindowFacts& facts) {
  const Slot& slot = layout_->slots[window & (kSlots - 1)];
  if (!SlotIsLive(slot, window)) return false;
  TableLock lock(layout_->mutex);
  if (slot.handle.load() != window) return false;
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
    TableLock lock(layout_->mutex);
    for (const Slot& slot : layout_->slots) {
      const WindowHandle handle = slot.handle.load();
      if (handle != 0) live.emplace_back(slot.sequence, handle);
    }
  }
  std::sort(live.begin(), live.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<WindowFacts> windows;
  for (const auto& entry : live) {
    WindowFacts facts;
    if (Find(entry.second, facts)) windows.push_back(std::move(facts));
  }
  return windows;
}

void WindowRegistry::Heartbeat(WindowHandle window, std::uint64_t now) noexcept {
  Slot& slot = layout_->slots[window & (kSlots - 1)];
  if (slot.handle.load(std::memory_order_relaxed) == window) {
    slot.heartbeat.store(now, std::memory_order_relaxed);
  }
}

std::uint64_t WindowRegistry::LastHeartbeat(WindowHandle window) noexcept {
  return layout_->slots[window & (kSlots - 1)].heartbeat.load(std::memory_order_relaxed);
}

bool WindowRegistry::IsHung(WindowHandle window) noexcept {
  const std::uint64_t last = LastHeartbeat(window);
  return last != kWaitingForInput && MonotonicMilliseconds() - last > kHungAfterMilliseconds;
}

bool WindowRegistry::Owner(WindowHandle window, ProcessId& process, ThreadId& thread) noexcept {
  const Slot& slot = layout_->slots[window & (kSlots - 1)];
  if (!IsLive(window)) return false;
  process = slot.process;
  thread = slot.thread;
  // The slot may have been reused meanwhile: then the handle no longer matches.
  return slot.handle.load(std::memory_order_acquire) == window;
}

std::uint32_t WindowRegistry::RegisterMessage(std::u16string_view name) {
  if (name.empty() || name.size() > kMessageChars) return 0;
  TableLock lock(layout_->mutex);
  for (std::uint32_t i = 0; i < layout_->messageCount; ++i) {
    const MessageName& entry = layout_->messages[i];
    // Registered names are compared without regard to letter case.
    if (entry.length == name.size() &&
        std::equal(name.begin(), name.end(), entry.name, [](char16_t a, char16_t b) {
          const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? c + 32 : c; };
          return lower(a) == lower(b);
        })) {
      return kFirstMessage + i;
    }
  }
  if (layout_->messageCount >= kMessageNames) return 0;
  MessageName& entry = layout_->messages[layout_->messageCount];
  CopyText(name, entry.name, entry.length, kMessageChars);
  return kFirstMessage + layout_->messageCount++;
}

WindowHandle WindowRegistry::Foreground() noexcept {
  const WindowHandle window = layout_->foreground.load();
  return IsLive(window) ? window : 0;
}

void WindowRegistry::SetForeground(WindowHandle window) noexcept { layout_->foreground.store(window); }

}  // namespace nx::platform::posix
