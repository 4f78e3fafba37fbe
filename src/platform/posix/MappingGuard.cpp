#include "platform/posix/MappingGuard.h"

#include <errno.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

namespace nx::platform::posix {
namespace {

// More views than the host ever holds at once (a few blocks per message in
// flight); a fixed table, since the signal handler may neither lock nor
// allocate.
constexpr std::size_t kGuardedRanges = 4096;

enum RangeState : int { kFree, kClaimed, kGuarded };

struct GuardedRange {
  std::atomic<int> state{kFree};
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> writable{false};
};

GuardedRange guardedRanges[kGuardedRanges];
// No range at or above this slot has ever been guarded: a look for a range
// stops here instead of going through all the slots.
std::atomic<std::size_t> slotsEverUsed{0};
std::atomic<std::uint64_t> cutPagesReplaced{0};
std::uintptr_t pageSize = 4096;
struct sigaction previousAction {};

// Hands a SIGBUS that is not ours to whoever handled it before; without one,
// the default action ends the process as it would have.
void Forward(int signal, siginfo_t* info, void* context) {
  if ((previousAction.sa_flags & SA_SIGINFO) != 0 && previousAction.sa_sigaction != nullptr) {
    previousAction.sa_sigaction(signal, info, context);
    return;
  }
  if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN &&
      previousAction.sa_handler != nullptr) {
    previousAction.sa_handler(signal);
    return;
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  // Blocked while this handler runs: delivered, with the default action, as
  // soon as it returns (a fault would also recur on the same access).
  ::raise(signal);
}

void OnBusError(int signal, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (const GuardedRange& range : guardedRanges) {
    if (range.state.load(std::memory_order_acquire) != kGuarded) continue;
    if (address < range.begin.load(std::memory_order_relaxed) ||
        address >= range.end.load(std::memory_order_relaxed)) {
      continue;
    }
    const std::uintptr_t page = address & ~(pageSize - 1);
    const int protection =
        range.writable.load(std::memory_order_relaxed) ? PROT_READ | PROT_WRITE : PROT_READ;
    void* replaced = ::mmap(reinterpret_cast<void*>(page), pageSize, protection,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (replaced != MAP_FAILED) {
      cutPagesReplaced.fetch_add(1, std::memory_order_relaxed);
      errno = savedErrno;
      return;
    }
    break;
  }
  errno = savedErrno;
  Forward(signal, info, context);
}

bool InstallHandler() noexcept {
  const long size = ::sysconf(_SC_PAGESIZE);
  if (size > 0) pageSize = static_cast<std::uintptr_t>(size);
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  ::sigemptyset(&action.sa_mask);
  return ::sigaction(SIGBUS, &action, &previousAction) == 0;
}

}  // namespace

bool GuardMappedRange(const void* begin, std::size_t size, bool writable) noexcept {
  // Installed by the first caller; a static's initialization waits for it
  // in the others and cannot raise.
  static const bool handlerInstalled = InstallHandler();
  if (!handlerInstalled || begin == nullptr || size == 0) return false;
  for (std::size_t slot = 0; slot < kGuardedRanges; ++slot) {
    GuardedRange& range = guardedRanges[slot];
    int expected = kFree;
    if (!range.state.compare_exchange_strong(expected, kClaimed, std::memory_order_acq_rel))
      continue;
    std::size_t used = slotsEverUsed.load(std::memory_order_relaxed);
    while (used < slot + 1 &&
           !slotsEverUsed.compare_exchange_weak(used, slot + 1, std::memory_order_acq_rel)) {
    }
    const auto start = reinterpret_cast<std::uintptr_t>(begin);
    range.begin.store(start, std::memory_order_relaxed);
    range.end.store(start + size, std::memory_order_relaxed);
    range.writable.store(writable, std::memory_order_relaxed);
    range.state.store(kGuarded, std::memory_order_release);
    return true;
  }
  return false;
}

bool IsGuardedRange(const void* begin, std::size_t size) noexcept {
  const auto start = reinterpret_cast<std::uintptr_t>(begin);
  if (start + size < start) return false;
  const std::size_t used = slotsEverUsed.load(std::memory_order_acquire);
  for (std::size_t slot = 0; slot < used; ++slot) {
    const GuardedRange& range = guardedRanges[slot];
    if (range.state.load(std::memory_order_acquire) == kGuarded &&
        range.begin.load(std::memory_order_relaxed) <= start &&
        start + size <= range.end.load(std::memory_order_relaxed))
      return true;
  }
  return false;
}

void UnguardMappedRange(const void* begin) noexcept {
  const auto start = reinterpret_cast<std::uintptr_t>(begin);
  for (GuardedRange& range : guardedRanges) {
    if (range.state.load(std::memory_order_acquire) != kGuarded ||
        range.begin.load(std::memory_order_relaxed) != start) {
      continue;
    }
    int expected = kGuarded;
    if (range.state.compare_exchange_strong(expected, kClaimed, std::memory_order_acq_rel)) {
      range.end.store(0, std::memory_order_relaxed);
      range.begin.store(0, std::memory_order_relaxed);
      range.state.store(kFree, std::memory_order_release);
      return;
    }
  }
}

std::uint64_t CutPagesReplaced() noexcept {
  return cutPagesReplaced.load(std::memory_order_relaxed);
}

}  // namespace nx::platform::posix
