// Window messaging within one process: windows of several threads, timers.
#include "platform/win32/Windows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "WindowPeer.h"
#include "platform/Messages.h"

namespace nx::test {
namespace {

using namespace std::chrono_literals;
using namespace nx::platform;
using namespace nx::test::peer;

// The window handle, the thread that ran the procedure and the stop flag are shared between this
// thread and the owner thread, hence the atomics.
TEST(WindowMessaging, WindowsOfAnotherThreadRunOnThatThread) {
  std::atomic<WindowHandle> window{0};
  std::atomic<ThreadId> ranOn{0};
  std::atomic<bool> stop{false};
  std::thread owner([&] {
    window = CreateWindowFor({},
                             [&](WindowHandle, std::uint32_t message, std::uintptr_t wParam,
                                 std::intptr_t) -> std::intptr_t {
                               ranOn = CurrentThreadId();
                               if (message == kQuit) stop = true;
                               // Every message, kQuit included, returns wParam + 1, so kAdd with 5
                               // gives 6.
                               return static_cast<std::intptr_t>(wParam) + 1;
                             });
    while (!stop) {
      WaitForThreadInput(50);
      ProcessPendingMessages();
    }
    DestroyOwnWindow(window);
  });
  while (window == 0) std::this_thread::sleep_for(1ms);
  // The send blocks until the owner thread, pumping every 50 ms, runs the procedure on its own
  // thread.
  EXPECT_EQ(SendWindowMessage(window, kAdd, 5, 0), 6);
  EXPECT_NE(ranOn.load(), CurrentThreadId());
  EXPECT_EQ(WindowThreadProcess(window, nullptr), ranOn.load());
  EXPECT_FALSE(DestroyOwnWindow(window));  // only its owner may
  // kQuit sets stop, so the owner leaves its loop and destroys the window itself.
  PostWindowMessage(window, kQuit, 0, 0);
  owner.join();
  EXPECT_FALSE(IsWindowHandle(window));
}

// Timer ticks reach the procedure only while this thread pumps its queue, so the plain int needs
// no atomic.
TEST(WindowMessaging, TimersTickOnTheOwnersQueue) {
  int ticks = 0;
  const WindowHandle window = CreateWindowFor(
      {}, [&](WindowHandle, std::uint32_t message, std::uintptr_t wParam, std::intptr_t) {
        if (message == kWmTimer && wParam == 1) ++ticks;
        return std::intptr_t{0};
      });
  ASSERT_TRUE(SetWindowTimer(window, 1, 20));
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The 20 ms timer should tick three times well before the 10-second limit, which only guards
  // against a hang.
  while (ticks < 3 && std::chrono::steady_clock::now() < deadline) {
    WaitForThreadInput(50);
    ProcessPendingMessages();
  }
  EXPECT_GE(ticks, 3);
  ASSERT_TRUE(KillWindowTimer(window, 1));
  const int stopped = ticks;
  // About 150 ms of pumping after KillWindowTimer must add no tick, not even one already due.
  for (int i = 0; i < 5; ++i) {
    WaitForThreadInput(30);
    ProcessPendingMessages();
  }
  EXPECT_EQ(ticks, stopped);
  DestroyOwnWindow(window);
}

}  // namespace
}  // namespace nx::test
