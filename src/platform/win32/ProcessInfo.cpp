/*
 * Answers questions about processes: the path of the module this code belongs to, another
 * process's image path, and the current, parent and thread ids. UniqueHandle closes each opened
 * handle on every return. Paths use a buffer of 32768 units, and a result that fills it is treated
 * as cut.
 */
#include "platform/ProcessInfo.h"

#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <memory>
#include <type_traits>

#include "platform/win32/Wide.h"

namespace nx::platform {
namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const noexcept { ::CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

// Long enough for any path the system hands out, so that none comes back cut.
constexpr DWORD kLongPathCharacters = 32768;

}  // namespace

std::u16string ModuleFilePath() {
  HMODULE module = nullptr;
  // Looking up the address of this function finds the module, executable or DLL, that contains it.
  // UNCHANGED_REFCOUNT takes no reference, so nothing needs freeing.
  if (!::GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&ModuleFilePath), &module)) {
    return {};
  }
  std::wstring buffer(kLongPathCharacters, L'\0');
  const DWORD length = ::GetModuleFileNameW(module, buffer.data(), kLongPathCharacters);
  if (length == 0 || length >= kLongPathCharacters) return {};
  return FromWide(std::wstring_view(buffer.data(), length));
}

std::u16string ProcessImagePath(ProcessId processId) {
  const UniqueHandle process(
      ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_QUERY_LIMITED_INFORMATION,
                    FALSE, processId));
  if (!process) return {};
  std::wstring buffer(kLongPathCharacters, L'\0');
  // If the module query fails or fills the buffer, QueryFullProcessImageNameW is tried. Its length
  // is both input and output, so it is reset to the buffer size first. If both fail, the path is
  // empty.
  DWORD length = ::GetModuleFileNameExW(process.get(), nullptr, buffer.data(), kLongPathCharacters);
  if (length == 0 || length >= kLongPathCharacters) {
    length = kLongPathCharacters;
    if (!::QueryFullProcessImageNameW(process.get(), 0, buffer.data(), &length)) length = 0;
  }
  return FromWide(std::wstring_view(buffer.data(), length));
}

ProcessId CurrentProcessId() noexcept { return ::GetCurrentProcessId(); }

ProcessId ParentProcessId() noexcept {
  const UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  // The snapshot call reports failure as INVALID_HANDLE_VALUE, not null, so this explicit test is
  // what catches it.
  if (snapshot.get() == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  const DWORD self = ::GetCurrentProcessId();
  // Walks the snapshot until it meets this process's entry; if no entry matches, the result is 0.
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == self) return entry.th32ParentProcessID;
  }
  return 0;
}

ThreadId CurrentThreadId() noexcept { return ::GetCurrentThreadId(); }

}  // namespace nx::platform
