#pragma once
// The POSIX link to the password manager (platform/PeerLink.h), served by an
// EpollLoop (EpollLoop.h).
//
// A listener is a SOCK_SEQPACKET socket "l<address in hex>.sock" in the user's
// private directory; its address is a random non-zero number that no live
// listener has. Connections are accepted on the loop, only from processes of
// the same user (SO_PEERCRED), at most kLinkMaxConnections in all and
// kLinkMaxConnectionsPerProcess from one process; each message is one
// datagram (LinkWire.h), and a call's answer comes back on the connection the
// call went out on, matched by the call's number.
//
// A sender keeps one connection to each listener it talks to, shared by all
// its threads: a call is told from the others on it by its number, so a
// process needs one connection per listener whatever its threads do (the
// receiver's bound per process stays meaningful, and no connection is left
// behind by a thread that ends). Whichever thread waits for an answer reads
// the connection while no other does, and hands each answer it reads to the
// call it belongs to; the loop watches the connection too, so a call made on
// the loop's thread is answered while that thread serves its loop (and two
// processes that call each other both progress), and an answer that comes
// after its caller gave up is read and dropped. A connection that closes
// fails the calls waiting on it at once.
#include <cstdint>
#include <memory>

#include "platform/EventLoop.h"
#include "platform/PeerLink.h"
#include "platform/SystemError.h"

namespace nx::platform::posix {

// The process's link, served by `loop` (an EpollLoop, which must outlive it).
ErrorOr<std::unique_ptr<PeerLink>> OpenSocketLink(EventLoop& loop, std::uint32_t transportId);

}  // namespace nx::platform::posix
