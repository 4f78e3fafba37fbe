#pragma once
// The user's window table, shared by every process of the user through one
// file in the user's private directory (PrivateDirectory.h), mapped: handles, owners, class names,
// texts, styles, rectangles and parents, plus the registered message names. A process that ends
// without cleaning up leaves entries whose owner is gone; they count as no window and are reused.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SystemError.h"
#include "platform/Windows.h"

namespace nx::platform::posix {

inline constexpr std::uint64_t kWaitingForInput = ~std::uint64_t{0};
inline constexpr std::uint64_t kHungAfterMilliseconds = 5000;

struct WindowFacts {
  WindowHandle handle = 0;
  ProcessId process = 0;
  ThreadId thread = 0;
  std::uint32_t style = 0;
  std::uint32_t exStyle = 0;
  TRect rect{};
  WindowHandle parent = 0;
  std::u16string className;
  std::u16string text;
};

class WindowRegistry {
 public:
  // The user's table, opened (or made) on first use. Throws SystemFailure
  // (SystemFailure.h) when it cannot be had.
  static WindowRegistry& Instance();

  // A new entry owned by the calling thread; an error when the table is full
  // (ENOSPC) or the parent is no live window (EINVAL).
  ErrorOr<WindowHandle> Add(const WindowAttributes& description);
  void Remove(WindowHandle window) noexcept;
  // The facts of a live window.
  bool Find(WindowHandle window, WindowFacts& facts);
  bool IsLive(WindowHandle window) noexcept;
  // The same without the registry: the table as it is, read and not mapped,
  // and nothing made (no private directory, no table); false when there is
  // none.
  static ErrorOr<bool> IsLiveReadOnly(WindowHandle window);
  // Live windows, newest first.
  std::vector<WindowFacts> Snapshot();

  // The owner thread's last sign of taking messages (monotonic milliseconds),
  // or kWaitingForInput while it sleeps waiting for messages.
  void Heartbeat(WindowHandle window, std::uint64_t now) noexcept;
  std::uint64_t LastHeartbeat(WindowHandle window) noexcept;
  // Hung as Windows means it: not taking messages for five seconds, while not
  // waiting for them.
  bool IsHung(WindowHandle window) noexcept;
  // The owner of a live window, read without the table's lock.
  bool Owner(WindowHandle window, ProcessId& process, ThreadId& thread) noexcept;

  std::uint32_t RegisterMessage(std::u16string_view name);
  WindowHandle Foreground() noexcept;
  void SetForeground(WindowHandle window) noexcept;

  WindowRegistry(const WindowRegistry&) = delete;
  WindowRegistry& operator=(const WindowRegistry&) = delete;

  // The table as it lies in the shared file.
  struct Layout;

 private:
  WindowRegistry();
  Layout* FLayout = nullptr;
};

// Milliseconds of the system's monotonic clock, the same in every process.
std::uint64_t MonotonicMilliseconds() noexcept;

// The calling thread's system-wide id.
ThreadId CurrentSystemThreadId() noexcept;

// Whether the process still runs (and is the one that had this id when
// `startTime` was read).
bool ProcessIsAlive(ProcessId process, std::uint64_t startTime) noexcept;
std::uint64_t ProcessStartTime(ProcessId process) noexcept;

}  // namespace nx::platform::posix
