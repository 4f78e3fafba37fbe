// Recursive object locks.
#include "support/hClasses.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace nx {
namespace {

// Runs `body` on another thread that holds the object's lock until released.
class OtherHolder {
 public:
  // The constructor blocks until the other thread holds the lock, so the test sees it held as soon
  // as the holder exists.
  explicit OtherHolder(TLockableObject& object)
      : FThread([this, &object] {
          object.LockObject();
          FLocked.set_value();
          FRelease.get_future().wait();
          // The unlock has to run on the thread that locked: the test below shows that an unlock
          // from another thread leaves the lock held.
          object.UnlockObject();
        }) {
    FLocked.get_future().wait();
  }
  // Releasing here joins the thread even when a test never calls Release; destroying a joinable
  // std::thread would call std::terminate.
  ~OtherHolder() { Release(); }
  void Release() {
    // After the join the thread is no longer joinable, so a second call returns before setting
    // FRelease again, which would throw.
    if (!FThread.joinable()) return;
    FRelease.set_value();
    FThread.join();
  }

 private:
  std::promise<void> FLocked;
  std::promise<void> FRelease;
  std::thread FThread;
};

TEST(LockableObject, NestedLocksAreCountedAndReleasedByTheLastUnlock) {
  TLockableObject object;
  EXPECT_FALSE(object.IsObjectLocked());
  object.LockObject();
  EXPECT_TRUE(object.IsObjectLocked());
  object.LockObject();
  EXPECT_TRUE(object.IsObjectLocked());
  object.UnlockObject();
  EXPECT_TRUE(object.IsObjectLocked());
  object.UnlockObject();
  EXPECT_FALSE(object.IsObjectLocked());
  // Free again for another thread.
  EXPECT_TRUE(std::async(std::launch::async, [&] {
                bool got = object.TryLockObject();
                if (got) object.UnlockObject();
                return got;
              }).get());
}

TEST(LockableObject, AnUnmatchedUnlockIsIgnored) {
  TLockableObject object;
  // An unlock with no lock held changes nothing.
  object.UnlockObject();
  EXPECT_FALSE(object.IsObjectLocked());
  object.LockObject();
  object.UnlockObject();
  object.UnlockObject();
  EXPECT_FALSE(object.IsObjectLocked());
  // The count did not go below zero: one lock is one lock.
  object.LockObject();
  EXPECT_TRUE(object.IsObjectLocked());
  object.UnlockObject();
  EXPECT_FALSE(object.IsObjectLocked());
}

TEST(LockableObject, TryLockFailsWhileAnotherThreadHoldsTheLock) {
  TLockableObject object;
  OtherHolder holder(object);
  EXPECT_TRUE(object.IsObjectLocked());
  EXPECT_FALSE(object.TryLockObject());
  // Unlocking what this thread does not hold leaves the holder's lock alone.
  object.UnlockObject();
  EXPECT_TRUE(object.IsObjectLocked());
  holder.Release();
  EXPECT_FALSE(object.IsObjectLocked());
  ASSERT_TRUE(object.TryLockObject());
  EXPECT_TRUE(object.IsObjectLocked());
  object.UnlockObject();
  EXPECT_FALSE(object.IsObjectLocked());
}

TEST(LockableObject, TheGlobalObjectIsOneForTheProcess) {
  TLockableObject* fromOtherThread =
      std::async(std::launch::async, [] { return &GlobalLockableObject(); }).get();
  EXPECT_EQ(fromOtherThread, &GlobalLockableObject());
  // Constructing TObjectLock alone is enough to leave the global object locked.
  TObjectLock lock(GlobalLockableObject());
  EXPECT_TRUE(GlobalLockableObject().IsObjectLocked());
}

}  // namespace
}  // namespace nx
