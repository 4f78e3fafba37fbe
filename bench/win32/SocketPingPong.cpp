/*
 * Times how long a sent window message takes to come back on Windows. MakeEchoWindow makes a
 * window that returns the wParam of kEcho messages, EchoRoundTripMicroseconds sends it numbered
 * messages and checks each reply, and DestroyEchoWindow removes it. The socket comparison gives no
 * value on this platform.
 */
#include "SocketPingPong.h"

#include <chrono>

#include "platform/win32/Windows.h"

namespace nx::bench {
namespace {

constexpr std::uint32_t kEcho = platform::kWmUser + 1;  // returns wParam

}  // namespace

// The comparison with a plain socket is made on POSIX only.
std::optional<double> SocketRoundTripMicroseconds(int) { return std::nullopt; }

std::uint32_t MakeEchoWindow() {
  return platform::CreateWindowFor({},
                                   [](platform::WindowHandle, std::uint32_t message,
                                      std::uintptr_t wParam, std::intptr_t) -> std::intptr_t {
                                     if (message == kEcho)
                                       return static_cast<std::intptr_t>(wParam);
                                     return 0;
                                   });
}

void DestroyEchoWindow(std::uint32_t echo) { platform::DestroyOwnWindow(echo); }

std::optional<double> EchoRoundTripMicroseconds(std::uint32_t echo, int sends) {
  // Handle 0 stands for no window, so nothing is measured.
  if (echo == 0) return std::nullopt;
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < sends; ++i) {
    // Each reply must equal the number sent, so a lost or wrong echo ends the run without a
    // result.
    if (platform::SendWindowMessage(echo, kEcho, static_cast<std::uintptr_t>(i), 0) != i)
      return std::nullopt;
  }
  const auto elapsed = std::chrono::steady_clock::now() - started;
  // Mean per send: 20000 sends in 40000 µs give 2.0 µs.
  return std::chrono::duration<double, std::micro>(elapsed).count() / sends;
}

}  // namespace nx::bench
