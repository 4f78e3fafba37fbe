#pragma once
// The link to the password manager: a message's bytes go to a listener of
// another process (or of this one) as a call, whose sender waits for the
// answer's bytes, or as a post, which has none. What the bytes mean (a
// message's class and properties) is the transport's; how they travel is the
// system's own:
//
// Windows (the password manager's wire, which never changes): the bytes go
// into a named section after a fixed header, a registered window message
// carries the section's identifier and size to the listener's window, the
// answer comes back in a result section named in that header, a named event
// tells a waiting sender it is there, and clones of the sections are kept
// until the other side says it has read them.
//
// POSIX: a listener is a socket in the user's private directory. A message
// is one datagram on a connection of the sender's; bytes beyond a small
// size travel in a sealed memfd passed with it, so the receiver maps what
// nobody can change or cut short. The answer comes back on the same
// connection.
//
// An address is what the shared blocks publish (the password manager's main
// window, the host's listener slot): 32 bits, 0 for none.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "base/Lifetime.h"
#include "platform/ProcessInfo.h"
#include "platform/SharedMemory.h"
#include "platform/SystemError.h"

namespace nx::platform {

class EventLoop;

using PeerAddress = std::uint32_t;

// A message's bytes, written in place: made at their final size, so a large
// page is written once. Freed (and wiped) when the object goes.
class OutgoingBody {
 public:
  virtual ~OutgoingBody() = default;
  virtual std::span<std::byte> Bytes() noexcept NX_LIFETIMEBOUND = 0;
  // Writes `bytes` at `offset`; a piece that does not lie wholly within the
  // body is refused and writes nothing. The same as copying into Bytes(),
  // done the system's cheapest way: on POSIX a large piece goes into a memfd
  // body through its file, which spares the fresh pages' faults and zeroing.
  virtual ErrorOr<void> WriteAt(std::size_t offset, std::span<const std::byte> bytes) = 0;
};

// An answer's bytes, readable while the object lives; wiped and freed after.
class ReceivedBody {
 public:
  virtual ~ReceivedBody() = default;
  virtual std::span<const std::byte> Bytes() const noexcept NX_LIFETIMEBOUND = 0;
};

// A message that arrived at a listener. Its bytes are read while the
// listener's handler runs and are wiped after it. A call is answered
// exactly once, from any thread, while the object lives; a call dropped
// unanswered is answered with nothing (its sender keeps what it sent).
class IncomingMessage {
 public:
  virtual ~IncomingMessage() = default;
  virtual std::span<const std::byte> Body() const noexcept NX_LIFETIMEBOUND = 0;
  virtual bool IsCall() const noexcept = 0;
  // The answer's bytes; an error when the sender is gone or the answer
  // cannot be made (the sender then sees no answer).
  virtual ErrorOr<void> Answer(std::span<const std::byte> bytes) = 0;
};

struct CallOptions {
  // The longest the sender waits for the answer.
  unsigned timeoutMs = 0;
  // The receiver may take long (a person is asked): the sender does not
  // hold the receiver while it waits, and serves its own loop meanwhile when
  // it is the loop's thread.
  bool nonBlocking = false;
};

// Receives every message sent to its address, until it is destroyed.
class Listener {
 public:
  virtual ~Listener() = default;
  virtual PeerAddress Address() const noexcept = 0;
};

class PeerLink {
 public:
  // Runs on the loop's thread: the handler of each listener.
  using Handler = std::function<void(std::unique_ptr<IncomingMessage>)>;

  // The process's link, served by `loop` (which must outlive it).
  // `transportId` is the wire's identifier of the conversation: messages
  // that carry another are refused.
  static ErrorOr<std::unique_ptr<PeerLink>> Open(EventLoop& loop, std::uint32_t transportId);

  virtual ~PeerLink() = default;
  PeerLink(const PeerLink&) = delete;
  PeerLink& operator=(const PeerLink&) = delete;

  virtual ErrorOr<std::unique_ptr<OutgoingBody>> NewBody(std::size_t size) = 0;
  // Sends and waits for the answer, from any thread; a null body when the
  // receiver took the message but answered nothing. A receiver that does not
  // take it, or does not answer within the time, is an error.
  virtual ErrorOr<std::unique_ptr<ReceivedBody>> Call(PeerAddress to,
                                                      std::unique_ptr<OutgoingBody> body,
                                                      const CallOptions& options) = 0;
  // Delivers without waiting for the receiver to take it; any thread. A
  // receiver that is gone or takes nothing for a second fails the post (and
  // the next ones to it at once, until one goes through again).
  virtual ErrorOr<void> Post(PeerAddress to, std::unique_ptr<OutgoingBody> body) = 0;

  // A new listener; its handler runs on the loop's thread.
  virtual ErrorOr<std::unique_ptr<Listener>> Listen(Handler handler) = 0;

  // The process listening at `address` now; 0 when none does.
  virtual ProcessId ListenerProcess(PeerAddress address) noexcept = 0;

  // The loop that serves the link, as given to Open.
  virtual EventLoop& Loop() const noexcept = 0;

  // The process's named blocks and events, under the link's trust rule
  // (on POSIX: in the private directory its sockets are in). Their handles
  // are closed through it; an owner of one keeps it beyond the link.
  virtual SharedObjects& Objects() noexcept = 0;

  // Whether something listens at `address` now, judged without a link and
  // without making anything (no window, no directory): for a look from
  // outside that must change nothing. An error names what could not be used.
  static ErrorOr<bool> IsListening(PeerAddress address);

 protected:
  PeerLink() = default;
};

}  // namespace nx::platform
