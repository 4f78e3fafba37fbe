#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/Messages.h"

namespace nx::platform::posix {

struct QueuedMessage {
  WindowHandle window = 0;
  std::uint32_t message = 0;
  std::uintptr_t wParam = 0;
  std::intptr_t lParam = 0;
};

// The message queue of one thread. Windows belong to the queue of the thread
// that created them; other threads post into it, and only the owner takes
// messages out and runs the window procedures.
class ThreadQueue {
 public:
  void Post(const QueuedMessage& message);
  bool TryTake(QueuedMessage& message);

  // The calling thread's queue, created on first use.
  static std::shared_ptr<ThreadQueue> Current();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<QueuedMessage> posted_;
};

}  // namespace nx::platform::posix
