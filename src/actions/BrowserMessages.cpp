/*
 * Builds a window description's rectangle from its origin and size.
 */
#include "actions/BrowserMessages.h"

namespace nx {

TRect TWindowDescription::Rect() const noexcept {
  // The sums are taken as unsigned so that overflow wraps instead of being undefined: left
  // 2147483600 plus width 100 gives right -2147483596.
  return {WindowLeft, WindowTop,
          static_cast<std::int32_t>(static_cast<std::uint32_t>(WindowLeft) + WindowWidth),
          static_cast<std::int32_t>(static_cast<std::uint32_t>(WindowTop) + WindowHeight)};
}

}  // namespace nx
