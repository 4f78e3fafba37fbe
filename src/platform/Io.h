#pragma once
#include <cstddef>
#include <cstdint>

namespace nx::platform {

// A native file handle: a file descriptor on POSIX, a HANDLE on Windows.
using FileHandle = std::intptr_t;

// The value a failed handle query returns (INVALID_HANDLE_VALUE, or -1 on POSIX).
inline constexpr FileHandle kInvalidFileHandle = -1;

// The process's standard input and output handles, as the system hands them out.
// A handle that is merely absent comes back as it is; only a failed query gives
// kInvalidFileHandle.
FileHandle StandardInputHandle() noexcept;
FileHandle StandardOutputHandle() noexcept;
FileHandle StandardErrorHandle() noexcept;

// Where a line for a person at a terminal goes: standard output or error as
// they are; on Windows, where this GUI-subsystem program started from a
// console gets no standard handles, the console of the parent process,
// attached once. kInvalidFileHandle when there is nowhere to write.
FileHandle TerminalHandle(bool errors) noexcept;

// Whether a person types this process's input: standard input is a terminal
// (on Windows a console, or, for this GUI-subsystem program started from a
// console without redirection, no input at all with a console to attach).
// A browser always hands its host a pipe.
bool StandardInputIsTerminal() noexcept;

// Gives every standard descriptor that is closed the null device, before
// anything else opens a descriptor: otherwise the first one opened would take
// its number and be read or written as the browser's channel. Nothing to do
// on Windows, where an absent handle is no handle.
void OpenMissingStandardHandles() noexcept;

// Makes writes to a closed output fail with an error instead of ending the
// process (SIGPIPE on POSIX).
void IgnoreBrokenPipes() noexcept;

enum class ReadOutcome { Data, EndOfInput, Failed };

// One raw, unbuffered read of up to `size` bytes. `received` is the number of
// bytes read (0 unless the outcome is Data). A zero-byte read and a broken pipe
// are both the end of input.
ReadOutcome ReadSome(FileHandle handle, void* buffer, std::size_t size,
                     std::size_t& received) noexcept;

// Raw, unbuffered write of all `size` bytes; false when the handle refuses them.
bool WriteAll(FileHandle handle, const void* data, std::size_t size) noexcept;

}  // namespace nx::platform
