#pragma once
// A peer process that bounces 48-byte messages back over a local socket: the
// plain round trip that the host's own figures are set beside.
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>

namespace nx::bench {

class SocketEcho {
 public:
  static constexpr std::size_t kMessageBytes = 48;

  // Forks the peer; Ready() says whether it runs.
  SocketEcho() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends) != 0) return;
    FPeer = ::fork();
    if (FPeer == 0) {
      ::close(ends[0]);
      while (::recv(ends[1], FMessage, sizeof(FMessage), 0) > 0) {
        if (::send(ends[1], FMessage, sizeof(FMessage), 0) <= 0) break;
      }
      ::_exit(0);
    }
    ::close(ends[1]);
    if (FPeer < 0) {
      ::close(ends[0]);
      return;
    }
    FEnd = ends[0];
  }
  // Closing the socket ends the peer, which is waited for.
  ~SocketEcho() {
    if (FEnd >= 0) ::close(FEnd);
    if (FPeer > 0) ::waitpid(FPeer, nullptr, 0);
  }
  SocketEcho(const SocketEcho&) = delete;
  SocketEcho& operator=(const SocketEcho&) = delete;

  bool Ready() const noexcept { return FEnd >= 0; }

  // One message there and back; false when either way failed.
  bool RoundTrip() {
    return ::send(FEnd, FMessage, sizeof(FMessage), 0) > 0 &&
           ::recv(FEnd, FMessage, sizeof(FMessage), 0) > 0;
  }

 private:
  int FEnd = -1;
  pid_t FPeer = -1;
  char FMessage[kMessageBytes] = {};
};

}  // namespace nx::bench
