#pragma once
// Named events that travel with a send, with neither a file nor a descriptor.
//
// A send's result event is made by its sender just before the send and opened
// by name only by its receiver, to signal the result. The send carries the
// event's name and a token; the receiver's thread enters both in its table
// before it queues the send, so that the receiver's open by name finds the
// event. Its signal goes back on the connection the send came on: within the
// reply when the procedure of that very send signals it (the usual case, which
// then costs no system call at all), or else as a packet of its own
// (kWireSignal). The sender's event is a flag in its table; the sender takes
// a signal only from the connection its event went out on. A thread that
// waits for the event reads that connection itself, and is woken through its
// queue when another thread of the process read the signal first.
//
// Handles are numbers of their own (kHandleBit set), never descriptors.
// A received event is kept until the receiver's last handle to it closes
// after it was opened, or for kReceivedLifetimeMs when it is never opened; at
// most kMaxReceived are held: a send whose event cannot be entered is refused,
// and the reason recorded. Only the user's own processes reach the peer
// sockets, and names and counts from a peer are bounded.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/NoDestructor.h"
#include "platform/SharedMemory.h"
#include "platform/posix/NameTable.h"

namespace nx::platform::posix {

class PeerConnection;
class ThreadQueue;

// The event that travels with a message (nameLength 0: none): its name, and
// the token its signal comes back with.
struct WireEvent {
  std::uint64_t token = 0;
  std::uint32_t nameLength = 0;
  char name[116] = {};
};

class CarriedEvents {
 public:
  static constexpr std::size_t kMaxReceived = 256;
  static constexpr std::uint64_t kReceivedLifetimeMs = 30000;
  static constexpr EventHandle kHandleBit = 0x40000000u;

  static CarriedEvents& Instance();
  // Whether a handle is one of these (a named event of the private
  // directory is a descriptor, far below kHandleBit).
  static bool IsHandle(EventHandle handle) noexcept {
    return (handle & kHandleBit) != 0 && handle < 2 * kHandleBit;
  }

  // A new event named `name`, not signalled; 0 when it cannot be made (the
  // caller makes a named event of the private directory instead).
  EventHandle Create(std::string_view name);
  // A new handle to the event of that name, made here or received; 0 when
  // this process knows none.
  EventHandle Open(std::string_view name);
  // Closes a handle of these events; false when it is none of them.
  bool Close(EventHandle handle) noexcept;

  // The sender: the name and token to send with the event; false when it is
  // none of this process's own events.
  bool Describe(EventHandle handle, WireEvent& wire);
  // The sender: the connection the event goes out on (before it goes); its
  // signal is taken from there only.
  void Bind(std::uint64_t token, const std::shared_ptr<PeerConnection>& connection);
  // The sender: a signal that came back on `connection` for the event of
  // `token`; false (and ignored) when no own event of that token went there.
  bool SignalFromPeer(std::uint64_t token, const PeerConnection* connection) noexcept;

  // The receiver: enters an event that came with a send on `connection`;
  // false (and a record) when it cannot be.
  bool Enter(const WireEvent& wire, const std::shared_ptr<PeerConnection>& connection);

  // Signals an event. One of this process's own is signalled here (its
  // waiter woken); a received one is signalled at its sender, which the
  // caller does: `peer` and `token` say where.
  enum class Signal { kUnknown, kHere, kAtPeer };
  Signal Set(EventHandle handle, std::shared_ptr<PeerConnection>& peer, std::uint64_t& token);
  bool Reset(EventHandle handle) noexcept;

  // The waiter: takes the signal of an own event (kSignalled, auto-reset),
  // or registers the calling thread's queue to be woken and says which
  // connection the signal comes back on (none: not sent yet, or gone).
  enum class Taken { kSignalled, kNotYet, kUnknown };
  Taken TakeOrWatch(EventHandle handle, const std::shared_ptr<ThreadQueue>& waiter,
                    std::shared_ptr<PeerConnection>& connection);

  CarriedEvents(const CarriedEvents&) = delete;
  CarriedEvents& operator=(const CarriedEvents&) = delete;

 private:
  CarriedEvents() = default;
  friend class NoDestructor<CarriedEvents>;

  struct Event;
  EventHandle NewHandleLocked(const std::shared_ptr<Event>& event);
  std::shared_ptr<Event> FindLocked(EventHandle handle) const;
  void RemoveLocked(const std::shared_ptr<Event>& event);

  std::mutex FMutex;
  NameTable<Event> FNames;
  std::unordered_map<EventHandle, std::shared_ptr<Event>> FHandles;
  std::unordered_map<std::uint64_t, std::shared_ptr<Event>> FOwnByToken;
  EventHandle FNextHandle = 1;
  std::uint64_t FNextToken = 1;
};

}  // namespace nx::platform::posix
