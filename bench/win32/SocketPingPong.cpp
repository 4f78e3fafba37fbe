#include "SocketPingPong.h"

namespace nx::bench {

// The comparison with a plain socket is made on POSIX only.
std::optional<double> SocketRoundTripMicroseconds(int) { return std::nullopt; }

}  // namespace nx::bench
