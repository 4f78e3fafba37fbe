#pragma once
#include <cstdint>

#include "platform/SharedMemory.h"

namespace nx::platform {

// Window handles are 32-bit values wherever they are stored or travel.
using WindowHandle = std::uint32_t;

inline constexpr std::uint32_t kNullMessage = 0;  // WM_NULL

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

void SleepMilliseconds(unsigned milliseconds) noexcept;

}  // namespace nx::platform
