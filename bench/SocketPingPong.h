#pragma once
#include <cstdint>
#include <optional>

namespace nx::bench {

// Mean round trip, in microseconds, of a 48-byte message bounced
// between two processes over a local socket; none where the system has no
// such plain baseline here.
std::optional<double> SocketRoundTripMicroseconds(int roundTrips);

// The plain baseline where there is no socket one (Windows): a window of the
// peer that answers a send with its wParam. The peer makes it (0 where the
// system has no windows for it) and announces its handle; the other side
// sends to it.
std::uint32_t MakeEchoWindow();
void DestroyEchoWindow(std::uint32_t echo);
// Mean round trip, in microseconds, of `sends` sends to the echo window;
// none when one failed or there is no such window.
std::optional<double> EchoRoundTripMicroseconds(std::uint32_t echo, int sends);

}  // namespace nx::bench
