/*
 * Waits on an event, optionally dispatching the thread's messages, so a caller can block without
 * freezing its windows. WaitForSignalOrInput performs one wait. WaitForEventDispatching loops over
 * it, subtracts the elapsed ticks from the budget, and after each slice checks that the signalling
 * window still exists.
 */
#include "platform/win32/MessageWaits.h"

#include <windows.h>

#include <algorithm>

#include "platform/Clock.h"

namespace nx::platform {
namespace {

enum class SignalOrInput { kSignalled, kInput, kTimedOut, kFailed };

// Waits for the event, or with `orInput` also for a message of the calling
// thread (QS_ALLINPUT).
SignalOrInput WaitForSignalOrInput(EventHandle event, unsigned timeoutMs, bool orInput) noexcept {
  if (!orInput) {
    switch (WaitForEventSignal(event, timeoutMs)) {
      case EventWait::kSignalled:
        return SignalOrInput::kSignalled;
      case EventWait::kTimedOut:
        return SignalOrInput::kTimedOut;
      case EventWait::kFailed:
        break;
    }
    return SignalOrInput::kFailed;
  }
  HANDLE handle = reinterpret_cast<HANDLE>(event);
  // WAIT_OBJECT_0 + 1, one past the single handle, means input arrived, not that the event fired.
  const DWORD result = ::MsgWaitForMultipleObjects(1, &handle, FALSE, timeoutMs, QS_ALLINPUT);
  if (result == WAIT_OBJECT_0) return SignalOrInput::kSignalled;
  if (result == WAIT_OBJECT_0 + 1) return SignalOrInput::kInput;
  if (result == WAIT_TIMEOUT) return SignalOrInput::kTimedOut;
  return SignalOrInput::kFailed;
}

}  // namespace

bool WaitForEventDispatching(EventHandle event, unsigned timeoutMs, bool dispatchMessages,
                             WindowHandle signaller) {
  if (event == 0) return false;
  // The signaller is looked at between slices of the wait.
  constexpr unsigned kSlice = 100;
  unsigned remaining = timeoutMs;
  for (;;) {
    const std::uint32_t start = TickCount();
    // Without a signaller, the whole remaining time goes into one wait. With one, each wait lasts
    // at most 100 ms, so a vanished window is noticed within that. Example: 250 ms waits 100, then
    // 100, then 50.
    const unsigned slice = signaller != 0 ? std::min(remaining, kSlice) : remaining;
    switch (WaitForSignalOrInput(event, slice, dispatchMessages)) {
      case SignalOrInput::kSignalled:
        return true;
      case SignalOrInput::kFailed:
        return false;
      case SignalOrInput::kTimedOut:
        // A slice that used up all the time left ends the wait; a shorter slice lets the loop go
        // on.
        if (slice == remaining) return false;
        break;
      case SignalOrInput::kInput: {
        ThreadMessage message;
        if (PeekThreadMessage(message, true)) {
          TranslateThreadMessage(message);
          DispatchThreadMessage(message);
        }
        break;
      }
    }
    if (signaller != 0 && !IsWindowHandle(signaller)) return false;
    // A wait without a limit stays one.
    if (timeoutMs == INFINITE) continue;
    // Unsigned subtraction keeps the elapsed time right even when the tick counter wraps.
    const std::uint32_t elapsed = TickCount() - start;
    remaining = elapsed >= remaining ? 0 : remaining - elapsed;
    // A last zero-length wait catches a signal that came just as the time ran out.
    if (remaining == 0) return WaitForEventSignal(event, 0) == EventWait::kSignalled;
  }
}

}  // namespace nx::platform
