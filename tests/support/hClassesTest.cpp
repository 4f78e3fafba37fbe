// Recursive object locks and the destruction of windows across threads.
#include "support/hClasses.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/Messages.h"

namespace nx {
namespace {

using namespace std::chrono_literals;
using platform::WindowHandle;

// Runs `body` on another thread that holds the object's lock until released.
class OtherHolder {
 public:
  explicit OtherHolder(TLockableObject& object)
      : FThread([this, &object] {
          object.LockObject();
          FLocked.set_value();
          FRelease.get_future().wait();
          object.UnlockObject();
        }) {
    FLocked.get_future().wait();
  }
  ~OtherHolder() { Release(); }
  void Release() {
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
  TObjectLock lock(GlobalLockableObject());
  EXPECT_TRUE(GlobalLockableObject().IsObjectLocked());
}

// A window whose procedure honours the destroy request, on a thread that
// serves its messages until told to stop, or does not serve them at all.
class WindowThread {
 public:
  explicit WindowThread(bool serve)
      : FThread([this, serve] {
          const WindowHandle own = platform::CreateWindowFor(
              {}, [](WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
                if (HandleDestroyWindowHandleMessage(m, wp)) return std::intptr_t{0};
                return platform::DefaultWindowProcedure(w, m, wp, lp);
              });
          FCreated.set_value(own);
          auto stop = FStop.get_future();
          while (stop.wait_for(serve ? 0ms : 20s) != std::future_status::ready) {
            platform::WaitForThreadInput(10);
            platform::ProcessPendingMessages();
          }
          if (platform::IsWindowHandle(own)) platform::DestroyOwnWindow(own);
        }) {
    window = FCreated.get_future().get();
  }
  ~WindowThread() {
    FStop.set_value();
    FThread.join();
  }

  WindowHandle window = 0;

 private:
  std::promise<WindowHandle> FCreated;
  std::promise<void> FStop;
  std::thread FThread;
};

TEST(DestroyWindowHandle, DestroysOnTheOwningThreadAndClearsTheHandle) {
  WindowHandle none = 0;
  DestroyWindowHandle(none);
  EXPECT_EQ(none, 0u);

  WindowHandle own = platform::CreateWindowFor({}, {});
  ASSERT_TRUE(platform::IsWindowHandle(own));
  const WindowHandle ownCopy = own;
  DestroyWindowHandle(own);
  EXPECT_EQ(own, 0u);
  EXPECT_FALSE(platform::IsWindowHandle(ownCopy));

  WindowThread other(true);
  ASSERT_TRUE(platform::IsWindowHandle(other.window));
  WindowHandle foreign = other.window;
  DestroyWindowHandle(foreign);
  EXPECT_EQ(foreign, 0u);
  EXPECT_FALSE(platform::IsWindowHandle(other.window));
}

TEST(DestroyWindowHandle, GivesUpOnAnOwnerThatDoesNotAnswer) {
  WindowThread stuck(false);
  ASSERT_TRUE(platform::IsWindowHandle(stuck.window));
  WindowHandle window = stuck.window;
  const auto start = std::chrono::steady_clock::now();
  DestroyWindowHandle(window);
  // The owner would answer only after 20 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(window, 0u);
}

TEST(DestroyWindowHandle, OnlyTheRequestIsHandled) {
  const std::uint32_t request = DestroyWindowHandleMessageID();
  EXPECT_GE(request, 0xC000u);
  WindowHandle window = platform::CreateWindowFor({}, {});
  EXPECT_FALSE(HandleDestroyWindowHandleMessage(platform::kWmTimer, window));
  EXPECT_TRUE(platform::IsWindowHandle(window));
  EXPECT_TRUE(HandleDestroyWindowHandleMessage(request, window));
  EXPECT_FALSE(platform::IsWindowHandle(window));
  // A request for a window that is gone is still the request.
  EXPECT_TRUE(HandleDestroyWindowHandleMessage(request, window));
}

}  // namespace
}  // namespace nx
