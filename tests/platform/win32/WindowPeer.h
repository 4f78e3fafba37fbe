#pragma once
// The messages a window-messaging test exchanges with its peer process.
#include <cstdint>

#include "platform/win32/Windows.h"

namespace nx::test::peer {

using platform::kWmUser;

inline constexpr std::uint32_t kPosted = kWmUser + 1;    // peer says "posted <wParam>"
inline constexpr std::uint32_t kAdd = kWmUser + 2;       // returns wParam + lParam
inline constexpr std::uint32_t kNotified = kWmUser + 3;  // peer says "notified <wParam>"
inline constexpr std::uint32_t kCallBack =
    kWmUser + 4;  // sends kAnswerBack(lParam) to window wParam, returns its result + 1
inline constexpr std::uint32_t kAnswerBack = kWmUser + 5;
inline constexpr std::uint32_t kFreeze = kWmUser + 6;  // stops taking messages for wParam ms
inline constexpr std::uint32_t kQuit = kWmUser + 7;
inline constexpr std::uint32_t kCounted = kWmUser + 8;  // counted silently
inline constexpr std::uint32_t kCount = kWmUser + 9;    // returns how many kCounted came

// The browser frame the peer makes with "--browser", and its page-area child
// (placed relative to the frame where windows have parents' coordinates).
inline constexpr TRect kBrowserFrameRect{100, 120, 740, 600};
inline constexpr TRect kBrowserContentRect{0, 60, 640, 480};

}  // namespace nx::test::peer
