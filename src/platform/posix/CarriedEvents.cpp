/*
 * Keeps the process's table of carried events: the sender's own events, indexed by token, and
 * events that arrived with a send, all reachable by name through FNames and by handle through
 * FHandles, with one mutex guarding every table. A sender calls Create, Describe and Bind before
 * sending, then TakeOrWatch while waiting and SignalFromPeer when a signal comes back. A receiver
 * calls Enter before queuing the send, then Open and Set, whose kAtPeer result tells the caller to
 * send the token back. Waiters are woken through their ThreadQueue after the lock is released.
 */
#include "platform/posix/CarriedEvents.h"

#include "platform/Diagnostics.h"

#include <algorithm>

#include "platform/posix/ThreadQueue.h"
#include "platform/posix/WindowRegistry.h"

namespace nx::platform::posix {

struct CarriedEvents::Event {
  std::string name;
  std::uint64_t token = 0;
  // How many entries of FHandles point to this event; Close removes the event from the tables when
  // this drops to zero, provided it is own or was opened.
  int handles = 0;
  bool own = true;  // false: it came with a send
  // Set by Open; a received event that is never opened is not removed with its last handle and is
  // left to expiry instead.
  bool opened = false;
  // Milliseconds on the monotonic clock after which an unopened received event may be dropped;
  // only Enter sets it.
  std::uint64_t expires = 0;
  // Own: set by the signal, taken by the wait.
  bool signalled = false;
  // Own: the connection the event went out on; received: the one it came on.
  std::weak_ptr<PeerConnection> connection;
  // Own: the queue of the thread waiting for it, woken by the signal.
  std::weak_ptr<ThreadQueue> waiter;
};

CarriedEvents& CarriedEvents::Instance() {
  // Never destroyed: events held by static objects are closed at exit.
  static NoDestructor<CarriedEvents> events;
  return *events;
}

// Handles take FNextHandle with kHandleBit set, so they stay inside the range IsHandle accepts;
// the counter runs from 1 to kHandleBit - 1 and then wraps, e.g. 0x3FFFFFFF gives handle
// 0x7FFFFFFF and the next one is 0x40000001. A number still in FHandles is skipped, so the loop
// ends only on a free one.
EventHandle CarriedEvents::NewHandleLocked(const std::shared_ptr<Event>& event) {
  for (;;) {
    const EventHandle handle = kHandleBit | FNextHandle;
    FNextHandle = FNextHandle >= kHandleBit - 1 ? 1 : FNextHandle + 1;
    if (FHandles.emplace(handle, event).second) {
      ++event->handles;
      return handle;
    }
  }
}

std::shared_ptr<CarriedEvents::Event> CarriedEvents::FindLocked(EventHandle handle) const {
  const auto found = FHandles.find(handle);
  return found == FHandles.end() ? nullptr : found->second;
}

// Drops the event from the name and token tables only; its handles must already be gone from
// FHandles, which Close ensures before calling this.
void CarriedEvents::RemoveLocked(const std::shared_ptr<Event>& event) {
  FNames.Remove(event);
  if (event->own) FOwnByToken.erase(event->token);
}

EventHandle CarriedEvents::Create(std::string_view name) {
  // The name must fit WireEvent::name without a terminator, because Describe copies it there; an
  // empty or longer name gives 0.
  if (name.empty() || name.size() > sizeof(WireEvent::name)) return 0;
  auto event = std::make_shared<Event>();
  event->name.assign(name);
  std::lock_guard lock(FMutex);
  if (!FNames.AddOwn(event)) return 0;  // taken: a named one is made
  // Tokens start at 1 and only grow, so 0 never names an own event, and Enter refuses a token of
  // 0.
  event->token = FNextToken++;
  FOwnByToken.emplace(event->token, event);
  return NewHandleLocked(event);
}

EventHandle CarriedEvents::Open(std::string_view name) {
  std::lock_guard lock(FMutex);
  if (FNames.Empty()) return 0;
  const std::shared_ptr<Event> found = FNames.Find(name);
  if (!found) return 0;
  // Lets Close remove a received event with its last handle; for an own event the flag changes
  // nothing, as own events are removed that way anyway.
  found->opened = true;
  return NewHandleLocked(found);
}

bool CarriedEvents::Close(EventHandle handle) noexcept {
  if (!IsHandle(handle)) return false;
  try {
    std::lock_guard lock(FMutex);
    const auto found = FHandles.find(handle);
    if (found == FHandles.end()) return false;
    const std::shared_ptr<Event> event = found->second;
    FHandles.erase(found);
    // The event goes with its last handle: the sender's once its send is
    // over, a receiver's once it has signalled it.
    if (--event->handles == 0 && (event->own || event->opened)) RemoveLocked(event);
    return true;
  } catch (...) {
    RecordCurrentError(u"closing a carried event");
    return true;
  }
}

bool CarriedEvents::Describe(EventHandle handle, WireEvent& wire) {
  std::lock_guard lock(FMutex);
  const std::shared_ptr<Event> event = FindLocked(handle);
  if (!event || !event->own) return false;
  // Zeroed first so the bytes past nameLength go out as zeros; the name carries no terminator, and
  // nameLength alone bounds it.
  wire = {};
  wire.token = event->token;
  wire.nameLength = static_cast<std::uint32_t>(event->name.size());
  std::copy(event->name.begin(), event->name.end(), wire.name);
  return true;
}

void CarriedEvents::Bind(std::uint64_t token, const std::shared_ptr<PeerConnection>& connection) {
  std::lock_guard lock(FMutex);
  const auto found = FOwnByToken.find(token);
  // A token with no own event, such as one already closed, is ignored.
  if (found != FOwnByToken.end()) found->second->connection = connection;
}

bool CarriedEvents::SignalFromPeer(std::uint64_t token, const PeerConnection* connection) noexcept {
  try {
    std::shared_ptr<ThreadQueue> waiter;
    {
      std::lock_guard lock(FMutex);
      const auto found = FOwnByToken.find(token);
      // Only the receiver the event went to signals it.
      if (found == FOwnByToken.end() || connection == nullptr ||
          found->second->connection.lock().get() != connection)
        return false;
      found->second->signalled = true;
      waiter = found->second->waiter.lock();
    }
    // Woken outside the lock; the calling thread's own queue is not woken, since that thread is
    // the one that read the signal.
    if (waiter && waiter != ThreadQueue::Current()) waiter->Wake();
    return true;
  } catch (...) {
    RecordCurrentError(u"taking the signal of a carried event");
    return false;
  }
}

bool CarriedEvents::Enter(const WireEvent& wire,
                          const std::shared_ptr<PeerConnection>& connection) {
  std::u16string_view refusal;
  std::size_t expired = 0;
  if (wire.nameLength == 0 || wire.nameLength > sizeof(wire.name)) {
    refusal = u"a name out of bounds: refused";
  } else if (wire.token == 0 || !connection) {
    refusal = u"no way back to its sender: refused";
  } else {
    auto event = std::make_shared<Event>();
    event->name.assign(wire.name, wire.nameLength);
    event->token = wire.token;
    event->own = false;
    event->connection = connection;
    std::lock_guard lock(FMutex);
    // expires is now plus kReceivedLifetimeMs, e.g. an event arriving at 5000 ms may go at 35000
    // ms. Expiry of older events runs with each arrival under the same lock, before the new event
    // is added against the kMaxReceived limit.
    const std::uint64_t now = MonotonicMilliseconds();
    event->expires = now + kReceivedLifetimeMs;
    expired = FNames.Expire(
        now, [](const Event& unopened) { return unopened.opened; }, [](const Event&) {});
    // An empty refusal means the event was added; otherwise it holds the reason recorded below.
    refusal = FNames.AddReceived(event, kMaxReceived);
  }
  // Recorded outside the table's lock.
  if (expired != 0)
    RecordError(u"letting go of events that came with sends", u"never opened within 30 s");
  if (refusal.empty()) return true;
  RecordError(u"taking an event that came with a send", refusal);
  return false;
}

CarriedEvents::Signal CarriedEvents::Set(EventHandle handle, std::shared_ptr<PeerConnection>& peer,
                                         std::uint64_t& token) {
  std::shared_ptr<ThreadQueue> waiter;
  {
    std::lock_guard lock(FMutex);
    const std::shared_ptr<Event> event = FindLocked(handle);
    if (!event) return Signal::kUnknown;
    // A received event is not flagged here: the caller sends its token back on `peer`, which is
    // null when the connection has gone.
    if (!event->own) {
      peer = event->connection.lock();
      token = event->token;
      return Signal::kAtPeer;
    }
    event->signalled = true;
    waiter = event->waiter.lock();
  }
  if (waiter && waiter != ThreadQueue::Current()) waiter->Wake();
  return Signal::kHere;
}

bool CarriedEvents::Reset(EventHandle handle) noexcept {
  try {
    std::lock_guard lock(FMutex);
    const std::shared_ptr<Event> event = FindLocked(handle);
    if (!event) return false;
    // Clears the flag whether the event is own or received, though only own events are ever read
    // by TakeOrWatch.
    event->signalled = false;
    return true;
  } catch (...) {
    RecordCurrentError(u"resetting a carried event");
    return false;
  }
}

CarriedEvents::Taken CarriedEvents::TakeOrWatch(EventHandle handle,
                                                const std::shared_ptr<ThreadQueue>& waiter,
                                                std::shared_ptr<PeerConnection>& connection) {
  std::lock_guard lock(FMutex);
  const std::shared_ptr<Event> event = FindLocked(handle);
  // A received event is signalled at its sender: nobody waits for it here.
  if (!event || !event->own) return Taken::kUnknown;
  // Taking the signal clears it, so one Set releases one wait.
  if (event->signalled) {
    event->signalled = false;
    return Taken::kSignalled;
  }
  // Only one waiter is kept: a later TakeOrWatch replaces the earlier queue. The connection is
  // null until Bind has run, or once it has gone.
  event->waiter = waiter;
  connection = event->connection.lock();
  return Taken::kNotYet;
}

}  // namespace nx::platform::posix
