/*
 * Creates one hidden tool-window popup per process as a target for posted messages, and pumps the
 * calling thread's queue. The window is made under call_once and published through an atomic.
 * ApplicationWindow therefore returns 0 before CreateApplicationWindow has run, and also when
 * creating the window failed.
 */
#include "platform/Messages.h"

#include <windows.h>

#include <atomic>
#include <mutex>

#include "platform/win32/Windows.h"

namespace nx::platform {
namespace {

constexpr wchar_t kApplicationWindowClass[] = L"nxNMHostApplicationWindow";

std::atomic<WindowHandle> applicationWindow{0};
std::once_flag applicationWindowOnce;

HWND ToHwnd(WindowHandle window) noexcept {
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window));
}

}  // namespace

void CreateApplicationWindow() {
  std::call_once(applicationWindowOnce, [] {
    WNDCLASSW windowClass{};
    // The class has no procedure of its own: DefWindowProcW answers every message sent to the
    // window.
    windowClass.lpfnWndProc = ::DefWindowProcW;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kApplicationWindowClass;
    ::RegisterClassW(&windowClass);
    const HWND window =
        ::CreateWindowExW(WS_EX_TOOLWINDOW, kApplicationWindowClass, L"nxNMHost", WS_POPUP, 0, 0, 0,
                          0, nullptr, nullptr, windowClass.hInstance, nullptr);
    applicationWindow = static_cast<WindowHandle>(reinterpret_cast<std::uintptr_t>(window));
  });
}

WindowHandle ApplicationWindow() noexcept { return applicationWindow; }

bool PostWindowMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                       std::intptr_t lParam) noexcept {
  return ::PostMessageW(ToHwnd(window), message, wParam, lParam) != FALSE;
}

void ProcessPendingMessages() {
  MSG message;
  // Drains every message queued for the thread, for any of its windows, before returning.
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

void SleepMilliseconds(unsigned milliseconds) noexcept { ::Sleep(milliseconds); }

}  // namespace nx::platform
