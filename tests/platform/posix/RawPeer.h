#pragma once
// A connection of the test's own to a thread's socket, made without the peer
// channel: what a hostile local process can write there.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/Windows.h"
#include "platform/posix/PrivateDirectory.h"

namespace nx::platform::posix {

inline int RawConnect(ThreadId thread) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path =
      PrivateDirectory::Instance().PathOf("t" + std::to_string(thread) + ".sock");
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace nx::platform::posix
