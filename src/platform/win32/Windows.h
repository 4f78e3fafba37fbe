#pragma once
// Windows and window messages of the Windows API, by 32-bit handle: windows
// belong to the thread that creates them, any thread of any process of the
// user can post, send, notify or send with a time-out to them, and timers
// tick through the owner's queue. Windows only: elsewhere the host's link and
// loop (platform/PeerLink.h, platform/EventLoop.h) need no windows.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/BrowserWindows.h"
#include "platform/Messages.h"
#include "platform/ProcessInfo.h"
#include "platform/SystemError.h"
#include "base/Types.h"

namespace nx::platform {

inline constexpr std::uint32_t kNullMessage = 0;  // WM_NULL
inline constexpr std::uint32_t kWmDestroy = 0x0002;
inline constexpr std::uint32_t kWmGetText = 0x000D;
inline constexpr std::uint32_t kWmTimer = 0x0113;
inline constexpr std::uint32_t kWmUser = 0x0400;

// The other styles are in platform/BrowserWindows.h.
inline constexpr std::uint32_t kWsExToolWindow = 0x00000080;

// Gives up at once when the receiving thread is hung (not taking messages
// for about five seconds), as SMTO_ABORTIFHUNG does.
inline constexpr unsigned kSendAbortIfHung = 0x0002;

using WindowProcedure =
    std::function<std::intptr_t(WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t)>;

// What a new window looks like. The defaults make the hidden utility window
// the host uses for its own messages.
struct WindowAttributes {
  std::u16string className = u"TPUtilWindow";
  std::u16string text;
  std::uint32_t style = kWsPopup;
  std::uint32_t exStyle = kWsExToolWindow;
  TRect rect{};
  WindowHandle parent = 0;
};

// Creates the process's invisible application window, owned by the calling
// (main) thread. Idempotent; the window lives until the process ends.
void CreateApplicationWindow();

// The application window, or 0 before CreateApplicationWindow.
WindowHandle ApplicationWindow() noexcept;

// Queues a message for the window's owning thread; any thread may call it.
bool PostWindowMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                       std::intptr_t lParam) noexcept;

// Removes every message queued for the calling thread, translates and
// dispatches each one. Never waits for a message.
void ProcessPendingMessages();

// Creates a window owned by the calling thread; its messages go to
// `procedure`, or to the default procedure when that is empty. A failure is
// the system's error with the call and the object that failed.
ErrorOr<WindowHandle> TryCreateWindowFor(const WindowAttributes& description,
                                         WindowProcedure procedure);
// The same for callers to whom a window that cannot be made is no error of
// theirs: 0 on failure, whose reason is recorded (RecordError).
WindowHandle CreateWindowFor(const WindowAttributes& description, WindowProcedure procedure);
// Destroys a window of the calling thread; false for any other window.
bool DestroyOwnWindow(WindowHandle window) noexcept;
// The same, but only for a window that is still there and the calling
// thread's (not one the thread's end has destroyed already); false otherwise.
bool DestroyOwnWindowIfThere(WindowHandle window) noexcept;
std::intptr_t DefaultWindowProcedure(WindowHandle window, std::uint32_t message,
                                     std::uintptr_t wParam, std::intptr_t lParam);

// The same number for the same name in every process of the user
// (0xC000 to 0xFFFF); 0 on failure.
std::uint32_t RegisterMessageName(std::u16string_view name);
bool IsWindowHandle(WindowHandle window) noexcept;
// The same, as the link's IsListening asks it: making nothing, and an error
// when what is there cannot be used, which names it.
ErrorOr<bool> IsLiveWindowReadOnly(WindowHandle window);
// The thread that owns the window (0 when it is no window); its process
// through `process` when given.
ThreadId WindowThreadProcess(WindowHandle window, ProcessId* process) noexcept;

// Runs the message on the owner's thread and waits for its result.
std::intptr_t SendWindowMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                std::intptr_t lParam);
// Delivers like a send but returns at once.
bool SendNotifyWindowMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                             std::intptr_t lParam);
// A send that gives up after `timeoutMs`; false on failure or time-out.
bool SendWindowMessageTimeout(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                              std::intptr_t lParam, unsigned flags, unsigned timeoutMs,
                              std::intptr_t* result);

struct ThreadMessage {
  WindowHandle window = 0;
  std::uint32_t message = 0;
  std::uintptr_t wParam = 0;
  std::intptr_t lParam = 0;
};

// Serves the messages sent to the calling thread, then takes (or looks at)
// the next posted message or due timer tick. Never waits.
bool PeekThreadMessage(ThreadMessage& message, bool remove);
void TranslateThreadMessage(const ThreadMessage& message);
std::intptr_t DispatchThreadMessage(const ThreadMessage& message);
// Waits until the calling thread has something to handle, at most
// `timeoutMs`; true when it has.
bool WaitForThreadInput(unsigned timeoutMs);

bool SetWindowTimer(WindowHandle window, std::uintptr_t id, unsigned intervalMs);
bool KillWindowTimer(WindowHandle window, std::uintptr_t id);

// Window facts, for any window of the user.
std::u16string WindowClassName(WindowHandle window);
// The window's text; a window of another process is asked with a message
// that gives up after `timeoutMs` or when that process hangs.
std::u16string WindowText(WindowHandle window, unsigned timeoutMs);
bool IsWindowVisibleHandle(WindowHandle window) noexcept;
std::uint32_t WindowStyle(WindowHandle window) noexcept;
bool WindowRectangle(WindowHandle window, TRect& rect) noexcept;

bool GetWindowInformation(WindowHandle window, WindowInformation& information) noexcept;

WindowHandle ForegroundWindowHandle() noexcept;
bool SetForegroundWindowHandle(WindowHandle window) noexcept;

// Each enumeration stops when the callback returns false.
void EnumerateTopLevelWindows(const WindowVisitor& visit);
void EnumerateThreadWindows(ThreadId thread, const WindowVisitor& visit);
// Every descendant, depth first.
void EnumerateChildWindows(WindowHandle parent, const WindowVisitor& visit);

}  // namespace nx::platform
