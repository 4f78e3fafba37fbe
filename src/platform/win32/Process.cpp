/*
 * Ends the process, finds the running executable's path and reads environment variables through
 * Win32 calls.
 */
#include "platform/Process.h"

#include <windows.h>

#include <string>

namespace nx::platform {

void EndProcessNow(int exitCode) noexcept {
  // TerminateProcess, not ExitProcess: no atexit handler or library detach
  // code runs while other threads are still at work.
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(exitCode));
  // Should TerminateProcess ever come back, the thread sleeps forever instead of returning.
  for (;;) ::Sleep(INFINITE);
}

std::u16string ExecutablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    // A length equal to the buffer size means the path was cut. The buffer then doubles (260, then
    // 520, and so on) and the call is retried.
    if (length < buffer.size()) return std::u16string(buffer.begin(), buffer.begin() + length);
    buffer.resize(buffer.size() * 2);
  }
}

std::u16string EnvironmentVariable(std::u16string_view name) {
  const std::wstring wideName(name.begin(), name.end());
  const DWORD size = ::GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  // The first call asks for the size including the terminator; 0 means the variable is unset.
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
  // The second call returns the length without the terminator, so the extra unit is dropped.
  return std::u16string(value.begin(), value.begin() + length);
}

}  // namespace nx::platform
