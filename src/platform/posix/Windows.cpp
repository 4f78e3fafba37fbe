/*
 * Carries window messages between the threads of one process on the POSIX side. The user's shared
 * window table (WindowRegistry) holds each window's facts, and a per-process map holds its
 * procedure and the owning thread's ThreadQueue. Creating a window enters it first in the shared
 * table, then in the map, then in the owner's queue; destroying runs kWmDestroy through the
 * procedure before taking it out of each. A send or post is routed only when the table names the
 * calling process as owner. On the owner's own thread a send calls the procedure directly; from
 * any other thread it is pushed onto the owner's queue, and the sender waits while serving sends
 * to itself, so two threads sending to each other both progress. Class, text, style, rectangle and
 * enumeration queries read the shared table and never wait for the owner.
 */
#include "platform/Windows.h"

#include "platform/Diagnostics.h"
#include "platform/ProcessInfo.h"

#include <errno.h>

#include <algorithm>
#include <climits>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <utility>
#include <vector>

#include "platform/posix/SystemFailure.h"
#include "platform/posix/ThreadQueue.h"
#include "platform/posix/WindowRegistry.h"

namespace nx::platform {
namespace posix {
namespace {

// This process's windows: the queue of the owning thread and the procedure.
struct LocalWindow {
  // Weak, so an entry does not keep an ended thread's queue alive; OwnerQueue then yields null and
  // sends and posts to the window fail.
  std::weak_ptr<ThreadQueue> owner;
  // Held by shared_ptr so a copy taken by Find keeps the procedure alive while it runs, even if
  // the window is removed meanwhile.
  std::shared_ptr<WindowProcedure> procedure;
};

// Process-wide map from handle to LocalWindow, guarded by one mutex; entries are copied out, so no
// procedure runs with the mutex held.
class LocalWindows {
 public:
  void Add(WindowHandle window, LocalWindow local) {
    std::lock_guard lock(FMutex);
    // Assigning replaces any entry already under the same handle.
    FWindows[window] = std::move(local);
  }
  void Remove(WindowHandle window) {
    std::lock_guard lock(FMutex);
    FWindows.erase(window);
  }
  bool Find(WindowHandle window, LocalWindow& local) {
    std::lock_guard lock(FMutex);
    const auto found = FWindows.find(window);
    if (found == FWindows.end()) return false;
    local = found->second;
    return true;
  }

 private:
  std::mutex FMutex;
  std::map<WindowHandle, LocalWindow> FWindows;
};

// Function-local static: built on first use by whichever thread comes first.
LocalWindows& Locals() {
  static LocalWindows windows;
  return windows;
}

// Throws what Instance throws, SystemFailure when the table cannot be had.
WindowRegistry& Registry() { return WindowRegistry::Instance(); }

// Runs a message through its window's procedure, on the owner's thread.
bool RunProcedure(const ThreadMessage& message, std::intptr_t& result) {
  LocalWindow local;
  // False only when the window is not in this process's map; an empty procedure or one that throws
  // still counts as handled.
  if (!Locals().Find(message.window, local)) return false;
  // Preset so that a missing or throwing procedure answers 0, since a throw comes before the
  // assignment below.
  result = 0;
  try {
    if (local.procedure && *local.procedure) {
      result = (*local.procedure)(message.window, message.message, message.wParam, message.lParam);
    }
  } catch (...) {
    RecordCurrentError(u"a window procedure");
    // Nothing escapes a window procedure.
  }
  return true;
}

void ServeSentMessages(ThreadQueue& queue) {
  SentMessage sent;
  // Drains every send queued for this thread before returning; a notification has no reply
  // callback, so its result is dropped.
  while (queue.TakeSent(sent)) {
    std::intptr_t result = 0;
    const bool handled = RunProcedure(sent.message, result);
    if (sent.reply) sent.reply(handled, result);
  }
}

// The queue of the thread of this process that owns the window; null when
// the window is gone (or no window of this process).
std::shared_ptr<ThreadQueue> OwnerQueue(WindowHandle window) {
  LocalWindow local;
  return Locals().Find(window, local) ? local.owner.lock() : nullptr;
}

// Waits for a send's result while serving what is sent to this thread.
bool AwaitReply(const std::shared_ptr<PendingReply>& pending, WindowHandle window, unsigned flags,
                unsigned timeoutMs, std::intptr_t* result) {
  const auto queue = ThreadQueue::Current();
  // Taken once: elapsed counts from here across every round of serving and waiting.
  const std::uint64_t start = MonotonicMilliseconds();
  const bool abortIfHung = (flags & kSendAbortIfHung) != 0;
  while (!pending->Done()) {
    // Serving first lets a thread that this sender's target is itself sending to get its answer,
    // so the two do not wait on each other for ever.
    ServeSentMessages(*queue);
    if (pending->Done()) break;
    // The check below guarantees elapsed < timeoutMs before the wait, so timeoutMs - elapsed
    // cannot wrap: with timeout 250 and 180 gone, the wait is min(70, 100) = 70 ms.
    const std::uint64_t elapsed = MonotonicMilliseconds() - start;
    // A destroyed target, or a hung one when kSendAbortIfHung is set, ends the wait as a failure
    // just as the timeout does.
    const bool gone = !Registry().IsLive(window) || (abortIfHung && Registry().IsHung(window));
    if (gone || elapsed >= timeoutMs) {
      // Marks the reply done as unhandled, so Handled below is false.
      pending->Complete(false, 0);
      break;
    }
    // Wakes for a reply or a sent message; looks at the target now and then.
    // Posted messages do not end the wait: a sender serves only sends while
    // it waits, so with posts queued the wait would turn into a spin.
    queue->WaitForInput(static_cast<unsigned>(std::min<std::uint64_t>(timeoutMs - elapsed, 100)),
                        true);
  }
  // Unhandled covers a timeout, a gone or hung target, and a window the owner's map no longer held
  // when it served the send.
  if (!pending->Handled()) return false;
  if (result != nullptr) *result = pending->Result();
  return true;
}

// Windows of other processes take no messages: their links talk over the
// peer link (platform/PeerLink.h), and a send or post to them fails at once.
bool Send(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
          unsigned flags, unsigned timeoutMs, std::intptr_t* result) {
  ProcessId process = 0;
  ThreadId thread = 0;
  // Only windows this process owns get messages; the owner is read from the table without its
  // lock.
  if (!Registry().Owner(window, process, thread) || process != CurrentProcessId()) return false;
  const ThreadMessage request{window, message, wParam, lParam};
  // On the owner's thread the procedure runs at once; queuing would make the thread wait on
  // itself.
  if (thread == CurrentSystemThreadId()) {
    std::intptr_t answer = 0;
    if (!RunProcedure(request, answer)) return false;
    if (result != nullptr) *result = answer;
    return true;
  }
  // Checked before queuing, so a hung target fails without any wait.
  if ((flags & kSendAbortIfHung) != 0 && Registry().IsHung(window)) return false;
  const std::shared_ptr<ThreadQueue> owner = OwnerQueue(window);
  // The table may still list a window whose owning thread has ended or whose local entry is gone.
  if (!owner) return false;
  auto pending = std::make_shared<PendingReply>(ThreadQueue::Current());
  // The lambda holds pending by shared_ptr, so a reply coming after the sender gave up still
  // completes a live object.
  owner->PushSent({request, [pending](bool handled, std::intptr_t answer) {
                     pending->Complete(handled, answer);
                   }});
  return AwaitReply(pending, window, flags, timeoutMs, result);
}

// Posts, or notifies (a send nobody waits for).
bool Deliver(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
             std::intptr_t lParam, bool notify) {
  ProcessId process = 0;
  ThreadId thread = 0;
  if (!Registry().Owner(window, process, thread) || process != CurrentProcessId()) return false;
  const ThreadMessage request{window, message, wParam, lParam};
  // A notification to the own thread runs now; a post to the own thread still goes through the
  // queue, to be taken by a later peek.
  if (notify && thread == CurrentSystemThreadId()) {
    std::intptr_t ignored;
    return RunProcedure(request, ignored);
  }
  const std::shared_ptr<ThreadQueue> owner = OwnerQueue(window);
  if (!owner) return false;
  if (notify) {
    // Empty reply: nobody waits, and ServeSentMessages skips the callback.
    owner->PushSent({request, {}});
    return true;
  }
  return owner->Post(request);
}

}  // namespace

// Each window is forgotten locally, then in the shared table so other processes stop seeing it; no
// kWmDestroy is run here.
void DestroyWindowsOfEndingThread(const std::vector<WindowHandle>& windows) noexcept {
  for (const WindowHandle window : windows) {
    try {
      // A failure here is recorded, and the shared entry is still removed.
      Locals().Remove(window);
    } catch (...) {
      RecordCurrentError(u"forgetting the windows of an ending thread");
    }
    Registry().Remove(window);
  }
}

}  // namespace posix

using posix::Registry;

ErrorOr<WindowHandle> TryCreateWindowFor(const WindowAttributes& description,
                                         WindowProcedure procedure) {
  try {
    // Taken before Add: the new window belongs to the calling thread, whose queue this is.
    const auto queue = posix::ThreadQueue::Current();
    // A window without a table of the user's own to stand in is no window.
    ErrorOr<WindowHandle> window = Registry().Add(description);
    // A full table (ENOSPC) or a dead parent (EINVAL) returns here before the local map is
    // touched.
    if (window.IsError()) return window;
    // Until this entry exists, sends and posts to the new handle fail, since OwnerQueue and
    // RunProcedure look here.
    posix::Locals().Add(window.Value(),
                        {queue, std::make_shared<WindowProcedure>(std::move(procedure))});
    queue->AddWindow(window.Value());
    return window;
  } catch (const posix::SystemFailure& failure) {
    // The private directory or the window table could not be had.
    return failure.Error();
  } catch (const std::bad_alloc&) {
    // Out of memory is reported as ENOMEM rather than thrown.
    return SystemError{ENOMEM, u"making a window", {}};
  }
}

WindowHandle CreateWindowFor(const WindowAttributes& description, WindowProcedure procedure) {
  try {
    ErrorOr<WindowHandle> window = TryCreateWindowFor(description, std::move(procedure));
    if (window) return window.Value();
    RecordError(u"making a window", DescribeSystemError(window.Error()));
  } catch (...) {
    RecordCurrentError(u"making a window");
  }
  // 0 is the failure handle; the reason goes only to the diagnostics record.
  return 0;
}

bool DestroyOwnWindow(WindowHandle window) noexcept {
  try {
    posix::LocalWindow local;
    const auto queue = posix::ThreadQueue::Current();
    // Only the owning thread destroys: another thread of the process, or any thread for a foreign
    // window, gets false.
    if (!posix::Locals().Find(window, local) || local.owner.lock() != queue) return false;
    std::intptr_t ignored;
    // kWmDestroy runs while the window is still in every table, so the procedure can still read
    // its own facts.
    posix::RunProcedure({window, kWmDestroy, 0, 0}, ignored);
    // Removed locally first so no later message reaches the procedure, then from the shared table,
    // then from the thread's own list.
    posix::Locals().Remove(window);
    Registry().Remove(window);
    queue->RemoveWindow(window);
    return true;
  } catch (...) {
    RecordCurrentError(u"destroying a window");
    return false;
  }
}

std::intptr_t DefaultWindowProcedure(WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t) {
  return 0;
}

std::uint32_t RegisterMessageName(std::u16string_view name) {
  try {
    return Registry().RegisterMessage(name);
  } catch (...) {
    // 0 on any failure; otherwise RegisterMessage's answer is passed on.
    RecordCurrentError(u"registering a message name");
    return 0;
  }
}

// Does nothing on this platform; the name is dropped.
void AddGlobalAtom(std::u16string_view) noexcept {}

bool IsWindowHandle(WindowHandle window) noexcept {
  try {
    return Registry().IsLive(window);
  } catch (...) {
    RecordCurrentError(u"checking a window handle");
    return false;
  }
}

ErrorOr<bool> IsLiveWindowReadOnly(WindowHandle window) {
  // Goes straight to the static reader: unlike IsWindowHandle it neither builds the registry nor
  // makes the private directory or table.
  return posix::WindowRegistry::IsLiveReadOnly(window);
}

ThreadId WindowThreadProcess(WindowHandle window, ProcessId* process) noexcept {
  ProcessId owner = 0;
  ThreadId thread = 0;
  try {
    // A dead or unknown window, or a failure, reports thread and process 0.
    if (!Registry().Owner(window, owner, thread)) owner = thread = 0;
  } catch (...) {
    RecordCurrentError(u"reading a window's owner");
    owner = thread = 0;
  }
  if (process != nullptr) *process = owner;
  return thread;
}

ThreadId CurrentThreadId() noexcept { return posix::CurrentSystemThreadId(); }

bool PostWindowMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                       std::intptr_t lParam) noexcept {
  try {
    return posix::Deliver(window, message, wParam, lParam, false);
  } catch (...) {
    RecordCurrentError(u"posting a window message");
    return false;
  }
}

std::intptr_t SendWindowMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                std::intptr_t lParam) {
  std::intptr_t result = 0;
  // No flags and UINT_MAX ms, about 49.7 days, stand for waiting without end; a failed send leaves
  // the answer 0.
  posix::Send(window, message, wParam, lParam, 0, UINT_MAX, &result);
  return result;
}

bool SendNotifyWindowMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                             std::intptr_t lParam) {
  return posix::Deliver(window, message, wParam, lParam, true);
}

bool SendWindowMessageTimeout(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                              std::intptr_t lParam, unsigned flags, unsigned timeoutMs,
                              std::intptr_t* result) {
  return posix::Send(window, message, wParam, lParam, flags, timeoutMs, result);
}

bool PeekThreadMessage(ThreadMessage& message, bool remove) {
  const auto queue = posix::ThreadQueue::Current();
  // Sends are served before posts are looked at, so a thread that only peeks still answers its
  // senders.
  posix::ServeSentMessages(*queue);
  queue->Heartbeat();
  return queue->TakePosted(message, remove);
}

void TranslateThreadMessage(const ThreadMessage&) {
  // No keyboard input reaches these windows: nothing to translate.
}

std::intptr_t DispatchThreadMessage(const ThreadMessage& message) {
  std::intptr_t result = 0;
  // A message for a window not in this process's map answers 0.
  posix::RunProcedure(message, result);
  return result;
}

bool WaitForThreadInput(unsigned timeoutMs) {
  const auto queue = posix::ThreadQueue::Current();
  queue->WaitForInput(timeoutMs);
  // True when input waits afterwards, whether the wait woke for input or ran out.
  return queue->HasInput();
}

bool SetWindowTimer(WindowHandle window, std::uintptr_t id, unsigned intervalMs) {
  posix::LocalWindow local;
  const auto queue = posix::ThreadQueue::Current();
  // Only the owning thread may set a window's timer, which lives in that thread's queue.
  if (!posix::Locals().Find(window, local) || local.owner.lock() != queue) return false;
  // Like Windows, intervals below 10 ms are raised to 10 ms.
  queue->SetTimer(window, id, std::max(intervalMs, 10u));
  return true;
}

bool KillWindowTimer(WindowHandle window, std::uintptr_t id) {
  // Looks only in the calling thread's queue; a timer set by another thread is not found there.
  return posix::ThreadQueue::Current()->KillTimer(window, id);
}

std::u16string WindowClassName(WindowHandle window) {
  posix::WindowFacts facts;
  return Registry().Find(window, facts) ? facts.className : std::u16string{};
}

std::u16string WindowText(WindowHandle window, unsigned) {
  // Texts live in the shared table: reading one never waits for its owner.
  posix::WindowFacts facts;
  return Registry().Find(window, facts) ? facts.text : std::u16string{};
}

bool IsWindowVisibleHandle(WindowHandle window) noexcept {
  // An unknown window has style 0 and so reads as hidden.
  return (WindowStyle(window) & kWsVisible) != 0;
}

std::uint32_t WindowStyle(WindowHandle window) noexcept {
  try {
    posix::WindowFacts facts;
    return Registry().Find(window, facts) ? facts.style : 0;
  } catch (...) {
    RecordCurrentError(u"reading a window's style");
    return 0;
  }
}

bool WindowRectangle(WindowHandle window, TRect& rect) noexcept {
  try {
    posix::WindowFacts facts;
    if (!Registry().Find(window, facts)) return false;
    rect = facts.rect;
    return true;
  } catch (...) {
    RecordCurrentError(u"reading a window's rectangle");
    return false;
  }
}

bool GetWindowInformation(WindowHandle window, WindowInformation& information) noexcept {
  try {
    posix::WindowFacts facts;
    if (!Registry().Find(window, facts)) return false;
    // These windows have no frame: the client area is the whole window.
    information.client = facts.rect;
    information.borderWidth = 0;
    information.borderHeight = 0;
    information.maximized = (facts.style & kWsMaximize) != 0;
    return true;
  } catch (...) {
    RecordCurrentError(u"reading a window's placement");
    return false;
  }
}

WindowHandle ForegroundWindowHandle() noexcept {
  try {
    return Registry().Foreground();
  } catch (...) {
    RecordCurrentError(u"finding the foreground window");
    return 0;
  }
}

bool SetForegroundWindowHandle(WindowHandle window) noexcept {
  if (!IsWindowHandle(window)) return false;
  Registry().SetForeground(window);
  return true;
}

void EnumerateTopLevelWindows(const WindowVisitor& visit) {
  // Snapshot is newest first, so the visit is too; a false from the visitor ends it.
  for (const auto& facts : Registry().Snapshot()) {
    if (facts.parent == 0 && !visit(facts.handle)) return;
  }
}

void EnumerateThreadWindows(ThreadId thread, const WindowVisitor& visit) {
  for (const auto& facts : Registry().Snapshot()) {
    // Top-level windows of one thread only, whatever the process.
    if (facts.parent == 0 && facts.thread == thread && !visit(facts.handle)) return;
  }
}

void EnumerateChildWindows(WindowHandle parent, const WindowVisitor& visit) {
  // Depth first, children in table order, as Windows walks them. Iterative,
  // and each window visited once: the table is written by other processes
  // and its parent links may form a loop.
  const auto windows = Registry().Snapshot();
  // The parent counts as visited, so a loop leading back to it stops there.
  std::set<WindowHandle> visited{parent};
  // Each entry is a window whose children are being listed, with the table index to resume from.
  std::vector<std::pair<WindowHandle, std::size_t>> path{{parent, 0}};
  while (!path.empty()) {
    auto& [current, next] = path.back();
    const WindowHandle parentOfNext = current;
    bool descended = false;
    // For a table [A under P, B under A, C under P], walking P visits A, descends to B, finds
    // nothing under B or later under A, returns to P at index 1 and visits C: order A, B, C.
    for (; next < windows.size(); ++next) {
      const auto& facts = windows[next];
      if (facts.parent != parentOfNext || !visited.insert(facts.handle).second) continue;
      // Advanced before push_back, which may reallocate path and leave the bindings dangling; it
      // also makes the resume start past this child.
      ++next;
      if (!visit(facts.handle)) return;
      path.push_back({facts.handle, 0});
      descended = true;
      break;
    }
    // No more children here: back to the parent's scan.
    if (!descended) path.pop_back();
  }
}

}  // namespace nx::platform
