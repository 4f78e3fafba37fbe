#pragma once
// Waits of a thread that goes on pumping its window messages meanwhile: the
// window link's calls and the window loop's WaitServing.
#include <cstdint>

#include "platform/SharedMemory.h"
#include "platform/win32/Windows.h"

namespace nx::platform {

// Waits for the event (which it resets) at most `timeoutMs` (INFINITE: no
// limit); true only when it was signalled. With `dispatchMessages` the
// thread's messages are dispatched meanwhile; with a `signaller` window, the
// end of that window (its process killed, say) ends the wait at once: nobody
// is left to signal.
bool WaitForEventDispatching(EventHandle event, unsigned timeoutMs, bool dispatchMessages,
                             WindowHandle signaller = 0);

}  // namespace nx::platform
