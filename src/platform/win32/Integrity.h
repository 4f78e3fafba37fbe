#pragma once
// Integrity levels of Windows 6.0 and later: a block that processes of low
// integrity (a browser's sandboxed parts) may write to.
#include "platform/SharedMemory.h"

namespace nx::platform {

// Windows 6.0 or later.
bool HasIntegrityLevels() noexcept;
// Lets processes of low integrity write to the block; false where the system
// has no integrity levels or the label cannot be set.
bool SetLowIntegrityLabelOn(MappingHandle mapping) noexcept;

}  // namespace nx::platform
