#pragma once
#include <cstdint>

namespace nx::platform {

// Lets processes of lower integrity send the message (Windows 6.0 and later;
// nothing to do on earlier ones).
void AllowMessageFromLowerIntegrity(std::uint32_t message) noexcept;

}  // namespace nx::platform
