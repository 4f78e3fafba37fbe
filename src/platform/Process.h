#pragma once
#include <string>

namespace nx::platform {

// The full path of the running executable, in the platform's own notation.
std::u16string ExecutablePath();

// The value of an environment variable; empty when it is not set.
std::u16string EnvironmentVariable(std::u16string_view name);

// Ends the process at once with `exitCode`, running no destructors of
// process-wide objects: for a process whose other threads may still be using
// them.
[[noreturn]] void EndProcessNow(int exitCode) noexcept;

}  // namespace nx::platform
