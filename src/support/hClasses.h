#pragma once
// Objects with their own recursive lock, and the process-wide lock for
// creating singletons.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace nx {

// An object that guards its state with its own recursive lock and counts
// how deeply the lock is held.
class TInvisibleLockableObject {
 public:
  TInvisibleLockableObject() = default;
  virtual ~TInvisibleLockableObject() = default;
  TInvisibleLockableObject(const TInvisibleLockableObject&) = delete;
  TInvisibleLockableObject& operator=(const TInvisibleLockableObject&) = delete;

 protected:
  // A snapshot: true while any thread holds the lock.
  bool IsLocked() const noexcept { return FLockCount.load() > 0; }
  bool TryLock();
  void Lock();
  // Ignored unless the calling thread holds the lock: leaving a lock that
  // another thread holds, or none, would corrupt it.
  void Unlock();

  // Holds the object's lock for a scope; for the object's own operations.
  class ScopedLock {
   public:
    explicit ScopedLock(TInvisibleLockableObject& object) : FObject(object) { FObject.Lock(); }
    ~ScopedLock() { FObject.Unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

   private:
    TInvisibleLockableObject& FObject;
  };

 private:
  std::recursive_mutex FLock;
  std::atomic<std::int32_t> FLockCount{0};
  std::atomic<std::thread::id> FOwner{};
};

// The same lock, public.
class TLockableObject : public TInvisibleLockableObject {
 public:
  using ScopedLock = TInvisibleLockableObject::ScopedLock;
  bool IsObjectLocked() const noexcept { return IsLocked(); }
  bool TryLockObject() { return TryLock(); }
  void LockObject() { Lock(); }
  void UnlockObject() { Unlock(); }
};

// Serialises the lazy creation of process-wide singletons.
TLockableObject& GlobalLockableObject();

// Holds a lockable object's lock for a scope.
using TObjectLock = TLockableObject::ScopedLock;

}  // namespace nx
