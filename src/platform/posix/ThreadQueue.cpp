#include "platform/posix/ThreadQueue.h"

namespace nx::platform::posix {

void ThreadQueue::Post(const QueuedMessage& message) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(message);
  }
  changed_.notify_all();
}

bool ThreadQueue::TryTake(QueuedMessage& message) {
  std::lock_guard lock(mutex_);
  if (posted_.empty()) return false;
  message = posted_.front();
  posted_.pop_front();
  return true;
}

std::shared_ptr<ThreadQueue> ThreadQueue::Current() {
  thread_local const auto queue = std::make_shared<ThreadQueue>();
  return queue;
}

}  // namespace nx::platform::posix
