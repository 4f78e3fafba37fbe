// The loop on window messages: the thread's message pump, a hidden window of
// the loop's own whose procedure runs posted work (a registered message per
// task) and ticks (its window timers). Every other window of the thread (the
// link's listeners, timer windows) is served by the same pump.
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/Diagnostics.h"
#include "platform/EventLoop.h"
#include "platform/win32/Windows.h"
#include "platform/win32/MessageWaits.h"

namespace nx::platform {
namespace {

constexpr char16_t kTaskMessageName[] = u"nxEventLoop_Task_5E0C29A1D3B7";
// The longest one wait of Run lasts; Quit wakes it at once in any case.
constexpr unsigned kRunWaitMs = 1000;

class WindowEventLoop final : public EventLoop {
 public:
  WindowEventLoop() : FThread(CurrentThreadId()) {}
  // On the loop's thread; after the thread's end its windows are gone.
  ~WindowEventLoop() override { DestroyOwnWindowIfThere(FWindow); }

  ErrorOr<void> Start() {
    // The window first: where windows cannot be had at all, its error is the
    // one that names the reason (and the repair).
    FWindow = TRY(TryCreateWindowFor(
        {}, [this](WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                   std::intptr_t lParam) { return Procedure(window, message, wParam, lParam); }));
    FTaskMessage = RegisterMessageName(kTaskMessageName);
    if (FTaskMessage == 0)
      return SystemError{LastSystemError(), u"RegisterWindowMessageW", kTaskMessageName};
    return {};
  }

  void Run() override {
    while (!FQuit.load()) {
      Serve();
      if (FQuit.load()) break;
      WaitForThreadInput(kRunWaitMs);
    }
  }

  bool RunOnce(unsigned timeoutMs) override {
    if (Serve()) return true;
    if (!WaitForThreadInput(timeoutMs)) return false;
    return Serve();
  }

  bool WaitServing(EventHandle event, unsigned timeoutMs) override {
    // The thread's message pump runs while it waits: the loop's window
    // (posted work, timers) and the link's listeners among its windows.
    return WaitForEventDispatching(event, timeoutMs, true);
  }

  void Quit() noexcept override {
    FQuit.store(true);
    // Wakes a Run that waits; a loop whose window is gone has nothing to wake.
    PostWindowMessage(FWindow, kNullMessage, 0, 0);
  }

  ErrorOr<void> Post(Task task) override {
    std::uint64_t number = 0;
    {
      std::lock_guard guard(FLock);
      number = ++FLastTask;
      FTasks.emplace_back(number, std::move(task));
    }
    if (PostWindowMessage(FWindow, FTaskMessage, 0, 0)) return {};
    const std::uint32_t code = LastSystemError();
    // Not run after all: taken back, unless a message of an earlier task
    // already ran it in its place.
    std::lock_guard guard(FLock);
    for (auto it = FTasks.begin(); it != FTasks.end(); ++it) {
      if (it->first == number) {
        FTasks.erase(it);
        break;
      }
    }
    return SystemError{code, u"PostMessageW", u"the event loop's window"};
  }

  ErrorOr<TimerId> StartTimer(unsigned intervalMs, Task tick) override {
    const unsigned interval = intervalMs < 10 ? 10 : intervalMs;
    TimerId id = 0;
    {
      std::lock_guard guard(FLock);
      id = ++FLastTimer;
      FTimers.emplace(id, std::make_shared<Task>(std::move(tick)));
    }
    if (IsLoopThread()) {
      if (!SetWindowTimer(FWindow, static_cast<std::uintptr_t>(id), interval)) {
        const std::uint32_t code = LastSystemError();
        std::lock_guard guard(FLock);
        FTimers.erase(id);
        return SystemError{code, u"SetTimer", u"the event loop's window"};
      }
      return id;
    }
    // Only the window's own thread starts its timers.
    TRY(Post([this, id, interval] {
      bool wanted = false;
      {
        std::lock_guard guard(FLock);
        wanted = FTimers.count(id) != 0;
      }
      if (wanted && !SetWindowTimer(FWindow, static_cast<std::uintptr_t>(id), interval))
        RecordError(u"starting an event loop's timer", SystemErrorMessage(LastSystemError()));
    }));
    return id;
  }

  void StopTimer(TimerId timer) noexcept override {
    {
      std::lock_guard guard(FLock);
      if (FTimers.erase(timer) == 0) return;
    }
    if (IsLoopThread()) {
      // After the thread's end its window, and the window's timers, are gone.
      if (IsWindowHandle(FWindow)) KillWindowTimer(FWindow, static_cast<std::uintptr_t>(timer));
      return;
    }
    try {
      if (Post([this, timer] {
            KillWindowTimer(FWindow, static_cast<std::uintptr_t>(timer));
          }).IsError()) {
        RecordError(u"stopping an event loop's timer", u"the loop takes no more work");
      }
    } catch (...) {
      RecordCurrentError(u"stopping an event loop's timer");
    }
  }

  bool IsLoopThread() const noexcept override { return CurrentThreadId() == FThread; }

 private:
  // Every message of the thread that is there now; true when there was one.
  bool Serve() {
    bool served = false;
    ThreadMessage message;
    while (!FQuit.load() && PeekThreadMessage(message, true)) {
      served = true;
      TranslateThreadMessage(message);
      DispatchThreadMessage(message);
    }
    return served;
  }

  std::intptr_t Procedure(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                          std::intptr_t lParam) noexcept {
    try {
      if (message == FTaskMessage) {
        RunNextTask();
        return 0;
      }
      if (message == kWmTimer) {
        Tick(static_cast<TimerId>(wParam));
        return 0;
      }
      return DefaultWindowProcedure(window, message, wParam, lParam);
    } catch (...) {
      // A task or tick that raises ends here; the loop goes on.
      RecordCurrentError(u"a task or timer tick of the event loop");
      return 0;
    }
  }

  void RunNextTask() {
    Task task;
    {
      std::lock_guard guard(FLock);
      if (FTasks.empty()) return;
      task = std::move(FTasks.front().second);
      FTasks.pop_front();
    }
    // What it raises is recorded by the procedure.
    if (task) task();
  }

  void Tick(TimerId timer) {
    std::shared_ptr<Task> tick;
    {
      std::lock_guard guard(FLock);
      const auto found = FTimers.find(timer);
      if (found == FTimers.end()) {
        // A stopped timer whose window timer still ran.
        KillWindowTimer(FWindow, static_cast<std::uintptr_t>(timer));
        return;
      }
      tick = found->second;
    }
    if (*tick) (*tick)();
  }

  const ThreadId FThread;
  WindowHandle FWindow = 0;
  std::uint32_t FTaskMessage = 0;
  std::atomic<bool> FQuit{false};
  std::mutex FLock;
  std::uint64_t FLastTask = 0;
  std::deque<std::pair<std::uint64_t, Task>> FTasks;
  TimerId FLastTimer = 0;
  std::map<TimerId, std::shared_ptr<Task>> FTimers;
};

}  // namespace

ErrorOr<std::unique_ptr<EventLoop>> EventLoop::Create() {
  auto loop = std::make_unique<WindowEventLoop>();
  TRY(loop->Start());
  return std::unique_ptr<EventLoop>(std::move(loop));
}

}  // namespace nx::platform
