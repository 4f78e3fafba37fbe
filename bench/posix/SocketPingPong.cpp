#include "SocketPingPong.h"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace nx::bench {

std::optional<double> SocketRoundTripMicroseconds(int roundTrips) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  char message[48] = {};
  if (child == 0) {
    ::close(ends[0]);
    while (::recv(ends[1], message, sizeof(message), 0) > 0) {
      if (::send(ends[1], message, sizeof(message), 0) <= 0) break;
    }
    ::_exit(0);
  }
  ::close(ends[1]);
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < roundTrips; ++i) {
    if (::send(ends[0], message, sizeof(message), 0) <= 0 ||
        ::recv(ends[0], message, sizeof(message), 0) <= 0) {
      break;
    }
  }
  const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - started;
  ::close(ends[0]);
  ::waitpid(child, nullptr, 0);
  return took.count() / roundTrips;
}

}  // namespace nx::bench

namespace nx::bench {

// The socket is the baseline here: no echo window.
std::uint32_t MakeEchoWindow() { return 0; }

void DestroyEchoWindow(std::uint32_t) {}

std::optional<double> EchoRoundTripMicroseconds(std::uint32_t, int) { return std::nullopt; }

}  // namespace nx::bench
