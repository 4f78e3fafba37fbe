#pragma once
#include <optional>

namespace nx::bench {

// Mean round trip, in microseconds, of a 48-byte message bounced
// between two processes over a local socket; none where the system has no
// such plain baseline here.
std::optional<double> SocketRoundTripMicroseconds(int roundTrips);

}  // namespace nx::bench
