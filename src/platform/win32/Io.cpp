/*
 * Maps the platform's standard-stream calls onto Win32 handles, casting FileHandle to and from
 * HANDLE. A GUI-subsystem process may lack inherited handles, so TerminalHandle falls back to
 * attaching to the parent's console. Each read and write call is capped at 0x40000000 bytes.
 * ReadSome reports one call's bytes, while WriteAll loops until everything is written. Opening
 * missing handles and ignoring broken pipes need no work here.
 */
#include "platform/Io.h"

#include <windows.h>

namespace nx::platform {
namespace {

HANDLE ToHandle(FileHandle handle) noexcept { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

FileHandle StandardInputHandle() noexcept {
  return reinterpret_cast<FileHandle>(::GetStdHandle(STD_INPUT_HANDLE));
}

FileHandle StandardOutputHandle() noexcept {
  return reinterpret_cast<FileHandle>(::GetStdHandle(STD_OUTPUT_HANDLE));
}

FileHandle StandardErrorHandle() noexcept {
  return reinterpret_cast<FileHandle>(::GetStdHandle(STD_ERROR_HANDLE));
}

FileHandle TerminalHandle(bool errors) noexcept {
  const HANDLE standard = ::GetStdHandle(errors ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  if (standard != nullptr && standard != INVALID_HANDLE_VALUE)
    return reinterpret_cast<FileHandle>(standard);
  // Started from a console without redirection: write to that console. The
  // handle lives as long as the process.
  static const HANDLE console = [] {
    if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return INVALID_HANDLE_VALUE;
    return ::CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  }();
  return console == INVALID_HANDLE_VALUE ? kInvalidFileHandle
                                         : reinterpret_cast<FileHandle>(console);
}

bool StandardInputIsTerminal() noexcept {
  DWORD mode = 0;
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  if (input != nullptr && input != INVALID_HANDLE_VALUE) return ::GetConsoleMode(input, &mode) != 0;
  // No input handle: double-clicked (no console anywhere) or typed at a
  // console, which this GUI-subsystem program gets no handles for.
  const FileHandle console = TerminalHandle(true);
  // Input counts as a terminal when the console reached for output accepts GetConsoleMode.
  return console != kInvalidFileHandle && ::GetConsoleMode(ToHandle(console), &mode) != 0;
}

void OpenMissingStandardHandles() noexcept {}

void IgnoreBrokenPipes() noexcept {
  // A write to a broken pipe fails with ERROR_NO_DATA; nothing ends the process.
}

// Returns Data with received set, EndOfInput for a zero-byte read or a closed writer, and Failed
// otherwise. received stays 0 unless data came. A request above 0x40000000 bytes reads at most
// that many.
ReadOutcome ReadSome(FileHandle handle, void* buffer, std::size_t size,
                     std::size_t& received) noexcept {
  received = 0;
  const DWORD request = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
  DWORD count = 0;
  if (!::ReadFile(ToHandle(handle), buffer, request, &count, nullptr)) {
    const DWORD error = ::GetLastError();
    // A writer that closes its end of a pipe shows up as ERROR_BROKEN_PIPE, which is treated as
    // end of input.
    return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ? ReadOutcome::EndOfInput
                                                                   : ReadOutcome::Failed;
  }
  if (count == 0) return ReadOutcome::EndOfInput;
  received = count;
  return ReadOutcome::Data;
}

bool WriteAll(FileHandle handle, const void* data, std::size_t size) noexcept {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD request = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD count = 0;
    // A write of zero bytes counts as failure; otherwise the loop could spin.
    if (!::WriteFile(ToHandle(handle), bytes, request, &count, nullptr) || count == 0) return false;
    bytes += count;
    size -= count;
  }
  return true;
}

}  // namespace nx::platform
