// A misbehaving process of the same user, for the trust tests: it puts a
// window in the table and listens for it like any thread, but answers every
// send it receives with forged replies for the ids around it (and never the
// real one), hoping to complete other sends of the sender.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/posix/PeerChannel.h"
#include "platform/posix/WindowRegistry.h"

using namespace nx::platform;
using namespace nx::platform::posix;

int main() {
  const ThreadId thread = CurrentSystemThreadId();
  const ErrorOr<int> listening = ListenForThread(thread);
  const int listener = listening ? listening.Value() : -1;
  WindowAttributes attributes;
  attributes.className = u"RoguePeer";
  WindowHandle window = 0;
  if (listener >= 0) {
    const ErrorOr<WindowHandle> added = WindowRegistry::Instance().Add(attributes);
    if (added) window = added.Value();
  }
  std::printf("window %u\n", window);
  std::fflush(stdout);
  if (window == 0) return 1;
  std::vector<int> peers;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    std::vector<pollfd> fds{{listener, POLLIN, 0}};
    for (const int peer : peers) fds.push_back({peer, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
    if (fds[0].revents != 0) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) peers.push_back(fd);
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      WireMessage request;
      if (::recv(fds[i].fd, &request, sizeof(request), MSG_DONTWAIT) != sizeof(request)) continue;
      if (request.kind != kWireSend) continue;
      for (std::uint64_t distance = 1; distance <= 64; ++distance) {
        for (const std::uint64_t id : {request.id - distance, request.id + distance}) {
          WireMessage forged;
          forged.kind = kWireReply;
          forged.id = id;
          forged.result = 666;
          ::send(fds[i].fd, &forged, sizeof(forged), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
      }
      std::printf("forged around %llu\n", static_cast<unsigned long long>(request.id));
      std::fflush(stdout);
    }
  }
  return 0;
}
