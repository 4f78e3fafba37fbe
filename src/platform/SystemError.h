#pragma once
#include <cstdint>
#include <string>

namespace nx::platform {

// The calling thread's last system error code (GetLastError, errno).
std::uint32_t LastSystemError() noexcept;

// The system's text for an error code, without trailing line ends.
std::u16string SystemErrorMessage(std::uint32_t code);

}  // namespace nx::platform
