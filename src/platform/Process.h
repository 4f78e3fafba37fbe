#pragma once
#include <string>

namespace nx::platform {

// The full path of the running executable, in the platform's own notation.
std::u16string ExecutablePath();

// The value of an environment variable; empty when it is not set.
std::u16string EnvironmentVariable(std::u16string_view name);

}  // namespace nx::platform
