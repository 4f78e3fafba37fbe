#pragma once
#include <cstdint>
#include <string>

namespace nx::platform {

using ProcessId = std::uint32_t;
using ThreadId = std::uint32_t;

// The full path of the module that holds the running code; in a statically
// linked host this is the executable. Empty when it cannot be read.
std::u16string ModuleFilePath();

// The full path of a process's executable; empty when the process does not
// exist or cannot be opened (another user's, or a more privileged one).
std::u16string ProcessImagePath(ProcessId processId);

ProcessId CurrentProcessId() noexcept;
// The system's id of the calling thread, as traces and window owners show it.
ThreadId CurrentThreadId() noexcept;

// The process that started this one (0 when it cannot be told).
ProcessId ParentProcessId() noexcept;

}  // namespace nx::platform
