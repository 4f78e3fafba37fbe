#pragma once
// What the link tests and the link peer (LinkPeerMain.cpp) say to each other:
// the first byte of a message's body is the command, the rest its argument.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace nx::platform::posix::linkpeer {

inline constexpr std::uint32_t kTransportId = 0x7E57C0DE;

enum Command : char {
  kEcho = 'e',       // answers with the body itself
  kCount = 'n',      // answers with the number of posts taken, as text
  kCountPost = 'p',  // a post that is counted
  kCallBack = 'b',   // argument: an address; calls it ("e" + "from the peer") while
                     // answering, and answers with "b:" + that call's answer
  kPostBack = 'P',   // argument: an address and a count; posts that many kCountPost
                     // to it, then answers with the number that went
  kLater = 'l',      // answered from another thread a moment later
  kDrop = 'd',       // dropped unanswered
  kExit = 'x',       // the peer ends at once, answering nothing
};

inline std::string Text(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace nx::platform::posix::linkpeer
