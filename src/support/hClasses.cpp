/*
 * Wraps a recursive mutex with an owner thread id and a depth count, so Unlock can ignore calls
 * from threads not holding it.
 */
#include "support/hClasses.h"

namespace nx {

bool TInvisibleLockableObject::TryLock() {
  if (!FLock.try_lock()) return false;
  FOwner.store(std::this_thread::get_id());
  FLockCount.fetch_add(1);
  return true;
}

void TInvisibleLockableObject::Lock() {
  FLock.lock();
  FOwner.store(std::this_thread::get_id());
  FLockCount.fetch_add(1);
}

void TInvisibleLockableObject::Unlock() {
  if (FLockCount.load() <= 0 || FOwner.load() != std::this_thread::get_id()) return;
  // The owner is cleared only when the outermost hold is released.
  if (FLockCount.fetch_sub(1) == 1) FOwner.store(std::thread::id{});
  FLock.unlock();
}

TLockableObject& GlobalLockableObject() {
  static TLockableObject object;
  return object;
}

}  // namespace nx
