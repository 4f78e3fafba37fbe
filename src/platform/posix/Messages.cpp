/*
 * Sleeps the calling thread for a number of milliseconds, even when signals interrupt the wait.
 */
#include "platform/Messages.h"

#include <time.h>

namespace nx::platform {

void SleepMilliseconds(unsigned milliseconds) noexcept {
  // Splits into seconds and nanoseconds: 2500 ms becomes 2 s and 500000000 ns.
  timespec remaining{static_cast<time_t>(milliseconds / 1000),
                     static_cast<long>(milliseconds % 1000) * 1000000L};
  // Each interrupted call writes the unslept time back into `remaining`, so the retry sleeps only
  // what is left.
  while (::nanosleep(&remaining, &remaining) != 0) {
  }
}

}  // namespace nx::platform
