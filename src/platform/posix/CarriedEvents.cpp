#include "platform/posix/CarriedEvents.h"

#include "platform/Diagnostics.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

#include "base/Utf8.h"
#include "platform/posix/PrivateDirectory.h"
#include "platform/posix/WindowRegistry.h"

namespace nx::platform::posix {

struct CarriedEvents::Event {
  std::string name;
  UniqueFd descriptor;  // the event itself; handles are duplicates of it
  int handles = 0;
  bool own = true;  // false: it came with a send
  bool opened = false;
  std::uint64_t expires = 0;
};

CarriedEvents& CarriedEvents::Instance() {
  // Never destroyed: events held by static objects are closed at exit.
  static NoDestructor<CarriedEvents> events;
  return *events;
}

int CarriedEvents::NewHandleLocked(const std::shared_ptr<Event>& event) {
  const int handle = ::fcntl(event->descriptor.Get(), F_DUPFD_CLOEXEC, 0);
  if (handle < 0) return -1;
  FHandles[handle] = event;
  ++event->handles;
  return handle;
}

int CarriedEvents::Create(std::string_view name) {
  if (name.empty() || name.size() > sizeof(WireEvent::name)) return -1;
  UniqueFd descriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!descriptor) return -1;
  auto event = std::make_shared<Event>();
  event->name.assign(name);
  event->descriptor = std::move(descriptor);
  std::lock_guard lock(FMutex);
  if (!FNames.AddOwn(event)) return -1;  // taken: a named one is made
  const int handle = NewHandleLocked(event);
  if (handle < 0) FNames.Remove(event);
  return handle;
}

int CarriedEvents::Open(std::string_view name) {
  std::lock_guard lock(FMutex);
  if (FNames.Empty()) return -1;
  const std::shared_ptr<Event> found = FNames.Find(name);
  if (!found) return -1;
  found->opened = true;
  return NewHandleLocked(found);
}

bool CarriedEvents::Close(int handle) noexcept {
  try {
    std::lock_guard lock(FMutex);
    const auto found = FHandles.find(handle);
    if (found == FHandles.end()) return false;
    const std::shared_ptr<Event> event = found->second;
    FHandles.erase(found);
    ::close(handle);
    // The event goes with its last handle: the sender's once its send is
    // over, a receiver's once it has signalled it.
    if (--event->handles == 0 && (event->own || event->opened)) FNames.Remove(event);
    return true;
  } catch (...) {
    RecordCurrentError(u"closing a carried event");
    return true;
  }
}

bool CarriedEvents::Describe(int handle, WireEvent& wire) {
  std::lock_guard lock(FMutex);
  const auto found = FHandles.find(handle);
  if (found == FHandles.end() || !found->second->own) return false;
  wire = {};
  wire.nameLength = static_cast<std::uint32_t>(found->second->name.size());
  std::copy(found->second->name.begin(), found->second->name.end(), wire.name);
  return true;
}

bool CarriedEvents::Enter(const WireEvent& wire, UniqueFd descriptor) {
  std::u16string_view refusal;
  std::size_t expired = 0;
  if (!descriptor) {
    refusal = u"no descriptor came with it: refused";
  } else if (wire.nameLength == 0 || wire.nameLength > sizeof(wire.name)) {
    refusal = u"a name out of bounds: refused";
  } else {
    auto event = std::make_shared<Event>();
    event->name.assign(wire.name, wire.nameLength);
    event->descriptor = std::move(descriptor);
    event->own = false;
    std::lock_guard lock(FMutex);
    const std::uint64_t now = MonotonicMilliseconds();
    event->expires = now + kReceivedLifetimeMs;
    // Their descriptors close with them.
    expired = FNames.Expire(
        now, [](const Event& unopened) { return unopened.opened; }, [](const Event&) {});
    refusal = FNames.AddReceived(event, kMaxReceived);
  }
  // Recorded outside the table's lock.
  if (expired != 0)
    RecordError(u"letting go of events that came with sends", u"never opened within 30 s");
  if (refusal.empty()) return true;
  RecordError(u"taking an event that came with a send", refusal);
  return false;
}

}  // namespace nx::platform::posix
