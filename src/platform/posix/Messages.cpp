#include "platform/Messages.h"

#include <time.h>

namespace nx::platform {

// No global atom table here.
void AddGlobalAtom(std::u16string_view) noexcept {}

void SleepMilliseconds(unsigned milliseconds) noexcept {
  timespec remaining{static_cast<time_t>(milliseconds / 1000),
                     static_cast<long>(milliseconds % 1000) * 1000000L};
  while (::nanosleep(&remaining, &remaining) != 0) {
  }
}

}  // namespace nx::platform
