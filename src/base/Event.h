#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace nx {

// A read-write event property: one bound callback or none. Assignment and
// invocation may happen on different threads; a caller always sees a whole
// assignment, and the callback runs outside the event's own lock.
template <typename... Args>
class Event {
 public:
  using Handler = std::function<void(Args...)>;

  void Assign(Handler handler) {
    auto shared = handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
    std::lock_guard lock(FMutex);
    FHandler = std::move(shared);
  }
  void Clear() { Assign(nullptr); }

  bool Assigned() const {
    std::lock_guard lock(FMutex);
    return FHandler != nullptr;
  }

  // Calls the handler if one is assigned; does nothing otherwise.
  void operator()(Args... args) const {
    std::shared_ptr<const Handler> handler;
    {
      std::lock_guard lock(FMutex);
      handler = FHandler;
    }
    if (handler) (*handler)(std::forward<Args>(args)...);
  }

 private:
  mutable std::mutex FMutex;
  std::shared_ptr<const Handler> FHandler;
};

}  // namespace nx
