#pragma once
#include <cstdint>
#include <string_view>

namespace nx::platform {

// Window handles are 32-bit values wherever they are stored or travel: the
// shared blocks and the messages carry them on every system.
using WindowHandle = std::uint32_t;

// Adds the name to the system's global atom table (its reference count grows
// with every call); nothing to do where there is no such table.
void AddGlobalAtom(std::u16string_view name) noexcept;

void SleepMilliseconds(unsigned milliseconds) noexcept;

}  // namespace nx::platform
