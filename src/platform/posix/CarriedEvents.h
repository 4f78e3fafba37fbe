#pragma once
// Named events that travel with a send, without a file.
//
// A send's result event is made by its sender just before the send and opened
// by name only by its receiver, to signal the result. Such an event is an
// eventfd (its counter read whole is the auto-reset signal): the sender's
// process finds it by name in its own table, and the send that carries it
// passes the descriptor to the receiver (SCM_RIGHTS, with the event's name),
// whose thread enters it in its table before it queues the send. The
// receiver's open by name then finds it with no file, lock or FIFO.
//
// A received event is kept until the receiver's last handle to it closes
// after it was opened, or for kReceivedLifetimeMs when it is never opened;
// at most kMaxReceived are held (each holds a descriptor): a send whose
// event cannot be entered is refused, and the reason recorded. Only the
// user's own processes reach the peer sockets, and names and counts from a
// peer are bounded.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/NoDestructor.h"
#include "platform/posix/NameTable.h"

namespace nx::platform::posix {

class UniqueFd;

// The name of the event that travels with a message (nameLength 0: none).
struct WireEvent {
  std::uint32_t nameLength = 0;
  char name[124] = {};
};

class CarriedEvents {
 public:
  static constexpr std::size_t kMaxReceived = 256;
  static constexpr std::uint64_t kReceivedLifetimeMs = 30000;

  static CarriedEvents& Instance();

  // A new event named `name`, not signalled; -1 when it cannot be made (the
  // caller makes a named event of the private directory instead).
  int Create(std::string_view name);
  // A new handle to the event of that name, made here or received; -1 when
  // this process knows none.
  int Open(std::string_view name);
  // Closes a handle of these events; false when it is none of them.
  bool Close(int handle) noexcept;
  // The sender: the name to send with the descriptor `handle`; false when it
  // is none of this process's own events.
  bool Describe(int handle, WireEvent& wire);
  // The receiver: enters an event that came with a send; false (and a
  // record) when it cannot be, and the descriptor is closed.
  bool Enter(const WireEvent& wire, UniqueFd descriptor);

  CarriedEvents(const CarriedEvents&) = delete;
  CarriedEvents& operator=(const CarriedEvents&) = delete;

 private:
  CarriedEvents() = default;
  friend class NoDestructor<CarriedEvents>;

  struct Event;
  int NewHandleLocked(const std::shared_ptr<Event>& event);

  std::mutex FMutex;
  NameTable<Event> FNames;
  std::unordered_map<int, std::shared_ptr<Event>> FHandles;
};

}  // namespace nx::platform::posix
