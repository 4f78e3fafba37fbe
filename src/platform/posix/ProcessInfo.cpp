#include "platform/ProcessInfo.h"

#include <limits.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "platform/Process.h"
#include "platform/posix/Narrow.h"

namespace nx::platform {

// The host is linked as one executable: its code lives in no other module.
std::u16string ModuleFilePath() { return ExecutablePath(); }

std::u16string ProcessImagePath(ProcessId processId) {
  if (processId == 0) return {};
  const std::string link = "/proc/" + std::to_string(processId) + "/exe";
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink(link.c_str(), buffer, sizeof(buffer));
  // A full buffer may hold a cut path: better none than a wrong one.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof(buffer)) return {};
  return FromNarrow(std::string_view(buffer, static_cast<std::size_t>(length)));
}

namespace {

// The process id, asked of the kernel once: the window search compares every
// window's owner with it, and getpid is a system call each time. A child made
// by fork forgets the parent's (the handler below runs in it); nothing here
// makes processes by raw clone or vfork, which would skip that handler.
std::atomic<ProcessId> gProcessId{0};

void ForgetProcessId() noexcept { gProcessId.store(0, std::memory_order_relaxed); }

}  // namespace

ProcessId CurrentProcessId() noexcept {
  ProcessId id = gProcessId.load(std::memory_order_relaxed);
  if (id != 0) return id;
  // Without the fork handler the id is not kept: a child would see a stale one.
  static const bool forgottenOnFork = ::pthread_atfork(nullptr, nullptr, &ForgetProcessId) == 0;
  id = static_cast<ProcessId>(::getpid());
  if (forgottenOnFork) gProcessId.store(id, std::memory_order_relaxed);
  return id;
}

ProcessId ParentProcessId() noexcept { return static_cast<ProcessId>(::getppid()); }

// Asked each time, not kept per thread: a child made by fork runs on a thread
// of its own id.
ThreadId CurrentThreadId() noexcept { return static_cast<ThreadId>(::syscall(SYS_gettid)); }

}  // namespace nx::platform
