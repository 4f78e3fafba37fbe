/*
 * Times the local-socket baseline against a forked SocketEcho peer and reports the mean per round
 * trip; the echo-window calls do nothing, since POSIX measures with the socket.
 */
#include "SocketPingPong.h"

#include <chrono>

#include "SocketEcho.h"

namespace nx::bench {

std::optional<double> SocketRoundTripMicroseconds(int roundTrips) {
  SocketEcho echo;
  // No peer when socketpair or fork failed, so callers then take the echo-window path instead.
  if (!echo.Ready()) return std::nullopt;
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < roundTrips; ++i) {
    if (!echo.RoundTrip()) break;
  }
  const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - started;
  return took.count() / roundTrips;
}

}  // namespace nx::bench

namespace nx::bench {

// The socket is the baseline here: no echo window.
std::uint32_t MakeEchoWindow() { return 0; }

void DestroyEchoWindow(std::uint32_t) {}

std::optional<double> EchoRoundTripMicroseconds(std::uint32_t, int) { return std::nullopt; }

}  // namespace nx::bench
