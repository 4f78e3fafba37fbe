/*
 * Wraps Win32 window calls behind the platform's integer handle type, converting WindowHandle to
 * HWND and UTF-16 strings to wide strings. TryCreateWindowFor registers a class whose procedure is
 * DefWindowProcW, creates the window, then subclasses it onto one shared routine. That routine
 * looks up the window's own procedure in a process-wide, mutex-guarded map and drops the entry on
 * WM_NCDESTROY. Exceptions from procedures and enumeration visitors are recorded and stopped at
 * the Win32 callback boundary. The rest forward messages, the message loop, timers, window queries
 * and enumeration to Win32 almost one for one.
 */
#include "platform/win32/Windows.h"

#include "platform/Diagnostics.h"
#include "platform/win32/MessageFilter.h"

#include <windows.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

namespace nx::platform {
namespace {

// A WindowHandle is the HWND's pointer value held as an integer, so the round trip through
// uintptr_t is lossless both ways.
HWND ToHwnd(WindowHandle window) noexcept {
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window));
}

WindowHandle FromHwnd(HWND window) noexcept {
  return static_cast<WindowHandle>(reinterpret_cast<std::uintptr_t>(window));
}

// Widens each UTF-16 unit to one wchar_t, which on Windows is also 16 bits, so surrogate pairs
// pass through unchanged.
std::wstring Wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

std::u16string FromWide(const wchar_t* text, std::size_t length) {
  return std::u16string(text, text + length);
}

// The procedures bound to the process's windows. Each window is subclassed
// with one routine that finds its procedure here; the binding goes when the
// window does.
class Bindings {
 public:
  // Overwrites any earlier entry for the same handle, so a reused HWND value gets the new
  // procedure.
  void Bind(HWND window, WindowProcedure procedure) {
    std::lock_guard lock(FMutex);
    FProcedures[window] = std::make_shared<WindowProcedure>(std::move(procedure));
  }
  // Returns a shared_ptr copy so the procedure outlives an Unbind or re-Bind that happens while it
  // is running.
  std::shared_ptr<WindowProcedure> Find(HWND window) {
    std::lock_guard lock(FMutex);
    const auto found = FProcedures.find(window);
    return found == FProcedures.end() ? nullptr : found->second;
  }
  void Unbind(HWND window) {
    std::lock_guard lock(FMutex);
    FProcedures.erase(window);
  }

 private:
  std::mutex FMutex;
  std::map<HWND, std::shared_ptr<WindowProcedure>> FProcedures;
};

Bindings& WindowBindings() {
  static Bindings bindings;
  return bindings;
}

// The map is searched before WM_NCDESTROY unbinds the window, so the procedure still receives that
// last message. The mutex is released before the call, so a procedure may create or destroy
// windows without deadlocking on it.
LRESULT CALLBACK BoundWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const auto procedure = WindowBindings().Find(window);
  if (message == WM_NCDESTROY) WindowBindings().Unbind(window);
  // A window with no entry, or with an empty std::function, falls back to default handling.
  if (!procedure || !*procedure) return ::DefWindowProcW(window, message, wParam, lParam);
  try {
    return (*procedure)(FromHwnd(window), message, wParam, lParam);
  } catch (...) {
    // Nothing escapes a window procedure.
    RecordCurrentError(u"a window procedure");
    // 0 is the result returned to Windows for any message whose procedure threw.
    return 0;
  }
}

// Registers the class with the default procedure; a class of that name
// registered with another procedure is registered again.
bool EnsureClass(const std::wstring& name) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSW existing{};
  if (::GetClassInfoW(instance, name.c_str(), &existing)) {
    if (existing.lpfnWndProc == ::DefWindowProcW) return true;
    ::UnregisterClassW(name.c_str(), instance);
  }
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = ::DefWindowProcW;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = name.c_str();
  return ::RegisterClassW(&windowClass) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

// Messages sent during CreateWindowExW itself, such as WM_CREATE, go to DefWindowProcW; the
// caller's procedure sees only messages after the subclassing.
ErrorOr<WindowHandle> TryCreateWindowFor(const WindowAttributes& description,
                                         WindowProcedure procedure) {
  const std::wstring className = Wide(description.className);
  if (!EnsureClass(className))
    return SystemError{::GetLastError(), u"RegisterClassW", description.className};
  const std::wstring text = Wide(description.text);
  const HWND window = ::CreateWindowExW(
      description.exStyle, className.c_str(), text.c_str(), description.style,
      description.rect.Left, description.rect.Top, description.rect.Right - description.rect.Left,
      description.rect.Bottom - description.rect.Top, ToHwnd(description.parent), nullptr,
      ::GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr)
    return SystemError{::GetLastError(), u"CreateWindowExW", description.className};
  // The binding is stored before the window procedure is swapped, so the first message through
  // BoundWindowProcedure already finds it.
  WindowBindings().Bind(window, std::move(procedure));
  ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&BoundWindowProcedure));
  return FromHwnd(window);
}

WindowHandle CreateWindowFor(const WindowAttributes& description, WindowProcedure procedure) {
  ErrorOr<WindowHandle> window = TryCreateWindowFor(description, std::move(procedure));
  if (window) return window.Value();
  // The code is copied before recording, because recording may make system calls that overwrite
  // the thread's last error.
  const DWORD code = window.Error().code;
  try {
    RecordError(u"making a window", DescribeSystemError(window.Error()));
  } catch (...) {
    // Said nowhere then; the caller still sees 0.
  }
  // The caller may still ask GetLastError, as after CreateWindowExW.
  ::SetLastError(code);
  return 0;
}

bool DestroyOwnWindow(WindowHandle window) noexcept {
  // DestroyWindow works only on the calling thread's windows, so other threads' windows are
  // refused up front. A 0 handle yields thread 0, which never matches the current thread.
  if (WindowThreadProcess(window, nullptr) != ::GetCurrentThreadId()) return false;
  return ::DestroyWindow(ToHwnd(window)) != FALSE;
}

bool DestroyOwnWindowIfThere(WindowHandle window) noexcept {
  if (window == 0 || !IsWindowHandle(window)) return false;
  return DestroyOwnWindow(window);
}

std::intptr_t DefaultWindowProcedure(WindowHandle window, std::uint32_t message,
                                     std::uintptr_t wParam, std::intptr_t lParam) {
  return ::DefWindowProcW(ToHwnd(window), message, wParam, lParam);
}

std::uint32_t RegisterMessageName(std::u16string_view name) {
  return ::RegisterWindowMessageW(Wide(name).c_str());
}

void AllowMessageFromLowerIntegrity(std::uint32_t message) noexcept {
  // Windows 6.0 and later only; looked up by name at first use.
  using FilterFunction = BOOL(WINAPI*)(UINT, DWORD);
  // The static initializer runs once, and thread-safely under C++11, so the version check and
  // lookup happen on the first call only. Later calls reuse the result, which may be null.
  static const FilterFunction filter = [] {
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof(version);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!::GetVersionExW(&version) || version.dwMajorVersion < 6) return FilterFunction{};
#pragma GCC diagnostic pop
    const HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
    return user32 == nullptr ? FilterFunction{}
                             : reinterpret_cast<FilterFunction>(reinterpret_cast<void*>(
                                   ::GetProcAddress(user32, "ChangeWindowMessageFilter")));
  }();
  if (filter != nullptr) filter(message, 1 /* MSGFLT_ADD */);
}

bool IsWindowHandle(WindowHandle window) noexcept {
  return window != 0 && ::IsWindow(ToHwnd(window)) != FALSE;
}

ErrorOr<bool> IsLiveWindowReadOnly(WindowHandle window) { return IsWindowHandle(window); }

ThreadId WindowThreadProcess(WindowHandle window, ProcessId* process) noexcept {
  DWORD processId = 0;
  // The process is reported as 0 whenever the thread is 0, so a stale processId is never passed
  // back for a dead or 0 handle.
  const DWORD thread = window == 0 ? 0 : ::GetWindowThreadProcessId(ToHwnd(window), &processId);
  if (process != nullptr) *process = thread == 0 ? 0 : processId;
  return thread;
}

std::intptr_t SendWindowMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                std::intptr_t lParam) {
  return ::SendMessageW(ToHwnd(window), message, wParam, lParam);
}

bool SendNotifyWindowMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                             std::intptr_t lParam) {
  return ::SendNotifyMessageW(ToHwnd(window), message, wParam, lParam) != FALSE;
}

bool SendWindowMessageTimeout(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                              std::intptr_t lParam, unsigned flags, unsigned timeoutMs,
                              std::intptr_t* result) {
  DWORD_PTR answer = 0;
  const LRESULT sent =
      ::SendMessageTimeoutW(ToHwnd(window), message, wParam, lParam,
                            (flags & kSendAbortIfHung) ? SMTO_ABORTIFHUNG : 0, timeoutMs, &answer);
  // The answer is written even when the send fails or times out, in which case it is 0.
  if (result != nullptr) *result = static_cast<std::intptr_t>(answer);
  return sent != 0;
}

bool PeekThreadMessage(ThreadMessage& message, bool remove) {
  MSG native;
  if (!::PeekMessageW(&native, nullptr, 0, 0, remove ? PM_REMOVE : PM_NOREMOVE)) return false;
  message = {FromHwnd(native.hwnd), native.message, native.wParam, native.lParam};
  return true;
}

namespace {
MSG ToNative(const ThreadMessage& message) {
  MSG native{};
  native.hwnd = ToHwnd(message.window);
  native.message = message.message;
  native.wParam = message.wParam;
  native.lParam = message.lParam;
  // DispatchMessageW reads only these fields; the time is stamped at conversion, not when the
  // message was posted, and the cursor point stays zero.
  native.time = ::GetTickCount();
  return native;
}
}  // namespace

void TranslateThreadMessage(const ThreadMessage& message) {
  const MSG native = ToNative(message);
  ::TranslateMessage(&native);
}

std::intptr_t DispatchThreadMessage(const ThreadMessage& message) {
  const MSG native = ToNative(message);
  return ::DispatchMessageW(&native);
}

bool WaitForThreadInput(unsigned timeoutMs) {
  // With no handles, WAIT_OBJECT_0 means input arrived; timeout or failure both give false.
  return ::MsgWaitForMultipleObjects(0, nullptr, FALSE, timeoutMs, QS_ALLINPUT) == WAIT_OBJECT_0;
}

bool SetWindowTimer(WindowHandle window, std::uintptr_t id, unsigned intervalMs) {
  return ::SetTimer(ToHwnd(window), id, intervalMs, nullptr) != 0;
}

bool KillWindowTimer(WindowHandle window, std::uintptr_t id) {
  return ::KillTimer(ToHwnd(window), id) != FALSE;
}

std::u16string WindowClassName(WindowHandle window) {
  // 256 wide characters is the longest class name Windows allows, so at most 255 characters come
  // back plus the terminator.
  wchar_t buffer[256];
  if (!IsWindowHandle(window)) return {};
  const int length = ::GetClassNameW(ToHwnd(window), buffer, 256);
  return length > 0 ? FromWide(buffer, static_cast<std::size_t>(length)) : std::u16string{};
}

std::u16string WindowText(WindowHandle window, unsigned timeoutMs) {
  if (!IsWindowHandle(window)) return {};
  wchar_t buffer[1024];
  ProcessId owner = 0;
  WindowThreadProcess(window, &owner);
  if (owner == ::GetCurrentProcessId()) {
    // Own-process windows answer directly. An empty title falls through to the message path below,
    // which then also returns empty.
    const int length = ::GetWindowTextW(ToHwnd(window), buffer, 1024);
    if (length > 0) return FromWide(buffer, static_cast<std::size_t>(length));
  }
  // Another process's window is asked with a message that cannot hang us.
  buffer[0] = 0;
  DWORD_PTR copied = 0;
  if (!::SendMessageTimeoutW(ToHwnd(window), WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer),
                             SMTO_ABORTIFHUNG, timeoutMs, &copied)) {
    return {};
  }
  // Only what the window says it copied is text: a window that does not
  // answer the message leaves the buffer as it was in its own process.
  buffer[std::min<DWORD_PTR>(copied, 1023)] = 0;
  return FromWide(buffer, std::char_traits<wchar_t>::length(buffer));
}

bool IsWindowVisibleHandle(WindowHandle window) noexcept {
  return ::IsWindowVisible(ToHwnd(window)) != FALSE;
}

std::uint32_t WindowStyle(WindowHandle window) noexcept {
  return static_cast<std::uint32_t>(::GetWindowLongW(ToHwnd(window), GWL_STYLE));
}

bool WindowRectangle(WindowHandle window, TRect& rect) noexcept {
  RECT native;
  if (!::GetWindowRect(ToHwnd(window), &native)) return false;
  rect = {native.left, native.top, native.right, native.bottom};
  return true;
}

bool GetWindowInformation(WindowHandle window, WindowInformation& information) noexcept {
  WINDOWINFO native{};
  native.cbSize = sizeof(native);
  if (!::GetWindowInfo(ToHwnd(window), &native)) return false;
  information.client = {native.rcClient.left, native.rcClient.top, native.rcClient.right,
                        native.rcClient.bottom};
  information.borderWidth = static_cast<std::int32_t>(native.cxWindowBorders);
  information.borderHeight = static_cast<std::int32_t>(native.cyWindowBorders);
  information.maximized = ::IsZoomed(ToHwnd(window)) != FALSE;
  return true;
}

WindowHandle ForegroundWindowHandle() noexcept { return FromHwnd(::GetForegroundWindow()); }

bool SetForegroundWindowHandle(WindowHandle window) noexcept {
  return ::SetForegroundWindow(ToHwnd(window)) != FALSE;
}

namespace {
BOOL CALLBACK VisitWindow(HWND window, LPARAM visitor) {
  try {
    // Returning FALSE stops the enumeration, so a visitor that returns false or throws ends the
    // walk early.
    return (*reinterpret_cast<const WindowVisitor*>(visitor))(FromHwnd(window)) ? TRUE : FALSE;
  } catch (...) {
    RecordCurrentError(u"enumerating windows");
    return FALSE;
  }
}
}  // namespace

// Passing the visitor's address through LPARAM is sound because EnumWindows calls back
// synchronously before returning.
void EnumerateTopLevelWindows(const WindowVisitor& visit) {
  ::EnumWindows(&VisitWindow, reinterpret_cast<LPARAM>(&visit));
}

// EnumThreadWindows visits only windows that are not children, owned by the given thread.
void EnumerateThreadWindows(ThreadId thread, const WindowVisitor& visit) {
  ::EnumThreadWindows(thread, &VisitWindow, reinterpret_cast<LPARAM>(&visit));
}

// EnumChildWindows visits every descendant, not only direct children, since it recurses into
// children of children.
void EnumerateChildWindows(WindowHandle parent, const WindowVisitor& visit) {
  ::EnumChildWindows(ToHwnd(parent), &VisitWindow, reinterpret_cast<LPARAM>(&visit));
}

}  // namespace nx::platform
