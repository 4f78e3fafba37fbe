#pragma once
// The Win32 calls behind SharedObjects, which the window link also uses for
// its message and result sections: handles that travel with a message are
// closed by whoever receives them, not through an owner.
#include <memory>

#include "platform/SharedMemory.h"

namespace nx::platform {

// Creates or opens a block; handle 0 when it cannot be had (LastSystemError
// says why).
Mapping CreateOrOpenMapping(const MappingRequest& request) noexcept;
void CloseMapping(MappingHandle mapping) noexcept;
// 0 on failure.
MappingHandle DuplicateMapping(MappingHandle mapping, bool lowIntegrity = false) noexcept;
// 0 on failure.
EventHandle CreateOrOpenNamedEvent(std::u16string_view name) noexcept;
void CloseEvent(EventHandle event) noexcept;

// The process's blocks and events as kernel objects of the session: the
// calls above, their failures as values.
std::shared_ptr<SharedObjects> MakeSessionObjects();

}  // namespace nx::platform
