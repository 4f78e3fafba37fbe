// One datagram on a local socket with descriptors passed along it
// (SCM_RIGHTS), as a peer of the link, hostile or not, sends it.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

namespace nx::testing {

// The system's answer to sendmsg: the bytes sent, or -1 with errno set.
inline ssize_t SendDatagram(int socket, const void* bytes, std::size_t length,
                            std::span<const int> descriptors, int flags) {
  iovec data{const_cast<void*>(bytes), length};
  std::vector<char> control(CMSG_SPACE(sizeof(int) * std::max<std::size_t>(descriptors.size(), 1)));
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  if (!descriptors.empty()) {
    message.msg_control = control.data();
    message.msg_controllen = CMSG_SPACE(sizeof(int) * descriptors.size());
    cmsghdr* rights = CMSG_FIRSTHDR(&message);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
    std::memcpy(CMSG_DATA(rights), descriptors.data(), sizeof(int) * descriptors.size());
  }
  return ::sendmsg(socket, &message, flags);
}

}  // namespace nx::testing
