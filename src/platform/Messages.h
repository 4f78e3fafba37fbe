#pragma once
#include <cstdint>
#include <string_view>

namespace nx::platform {

// Window handles are 32-bit values wherever they are stored or travel: the
// shared blocks and the messages carry them on every system.
using WindowHandle = std::uint32_t;

void SleepMilliseconds(unsigned milliseconds) noexcept;

}  // namespace nx::platform
