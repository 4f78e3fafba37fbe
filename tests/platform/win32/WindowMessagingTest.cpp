// Window messaging between two processes: this test and a peer process.
// Windows only: on POSIX the processes talk over the peer link instead, and
// a window of another process takes no message.
#include "platform/win32/Windows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "UniqueName.h"
#include "WindowPeer.h"
#include "platform/Messages.h"

namespace nx::test {
namespace {

using namespace std::chrono_literals;
using namespace nx::platform;
using namespace nx::test::peer;

// A name of our own, so that parallel test processes never share it.
std::string UniqueMessageName() { return UniqueName("nxNMHost.test."); }

class Peer {
 public:
  Peer() : FName(UniqueMessageName()), FProcess("nxWindowPeer", {FName}) {
    if (!FProcess.WaitForOutput("\n", 20s)) return;
    std::istringstream line(FProcess.Output());
    std::string word;
    line >> word >> window >> word >> message;
  }
  ~Peer() {
    if (IsWindowHandle(window)) PostWindowMessage(window, kQuit, 0, 0);
    FProcess.Wait(20s);
  }

  ChildProcess& Process() { return FProcess; }
  const std::string& MessageName() const { return FName; }

  WindowHandle window = 0;
  std::uint32_t message = 0;

 private:
  std::string FName;
  ChildProcess FProcess;
};

TEST(WindowMessaging, RegisteredMessagesAreTheSameInBothProcesses) {
  Peer peer;
  ASSERT_NE(peer.window, 0u);
  const std::string name = peer.MessageName();
  const std::uint32_t ours = RegisterMessageName(std::u16string(name.begin(), name.end()));
  EXPECT_GE(ours, 0xC000u);
  EXPECT_EQ(ours, peer.message);
  EXPECT_NE(ours, RegisterMessageName(u"nxNMHost.test.another"));
}

TEST(WindowMessaging, PostSendAndNotify) {
  Peer peer;
  ASSERT_TRUE(IsWindowHandle(peer.window));
  ProcessId process = 0;
  EXPECT_NE(WindowThreadProcess(peer.window, &process), 0u);
  EXPECT_NE(process, CurrentProcessId());

  EXPECT_TRUE(PostWindowMessage(peer.window, kPosted, 41, 0));
  EXPECT_TRUE(peer.Process().WaitForOutput("posted 41", 20s));

  EXPECT_EQ(SendWindowMessage(peer.window, kAdd, 40, 2), 42);
  std::intptr_t result = 0;
  EXPECT_TRUE(
      SendWindowMessageTimeout(peer.window, kAdd, 100, -1, kSendAbortIfHung, 5000, &result));
  EXPECT_EQ(result, 99);

  EXPECT_TRUE(SendNotifyWindowMessage(peer.window, kNotified, 7, 0));
  EXPECT_TRUE(peer.Process().WaitForOutput("notified 7", 20s));
}

TEST(WindowMessaging, ASenderServesANestedSendWhileItWaits) {
  Peer peer;
  ASSERT_TRUE(IsWindowHandle(peer.window));
  const WindowHandle ours = CreateWindowFor(
      {}, [](WindowHandle, std::uint32_t message, std::uintptr_t wParam, std::intptr_t) {
        return message == kAnswerBack ? static_cast<std::intptr_t>(wParam) * 10 : 0;
      });
  ASSERT_NE(ours, 0u);
  std::intptr_t result = 0;
  EXPECT_TRUE(SendWindowMessageTimeout(peer.window, kCallBack, ours, 4, 0, 10000, &result));
  EXPECT_EQ(result, 41);
  EXPECT_TRUE(DestroyOwnWindow(ours));
  EXPECT_FALSE(IsWindowHandle(ours));
}

// A send overtakes the posts its receiver has not yet taken, even while the
// receiver works through a backlog of them.
TEST(WindowMessaging, ASendIsServedBeforeABacklogOfPosts) {
  Peer peer;
  ASSERT_TRUE(IsWindowHandle(peer.window));
  const std::intptr_t before = SendWindowMessage(peer.window, kCount, 0, 0);
  // A quarter of a second of work at the least, counted as it goes.
  constexpr int kPosts = 100;
  for (int i = 0; i < kPosts; ++i) {
    ASSERT_TRUE(PostWindowMessage(peer.window, kFreeze, 2, 0));
    ASSERT_TRUE(PostWindowMessage(peer.window, kCounted, 0, 0));
  }
  std::intptr_t counted = 0;
  ASSERT_TRUE(SendWindowMessageTimeout(peer.window, kCount, 0, 0, 0, 10000, &counted));
  EXPECT_LT(counted - before, kPosts / 2);
}

TEST(WindowMessaging, TimedSendToAPeerThatStoppedTakingMessagesGivesUp) {
  Peer peer;
  ASSERT_TRUE(IsWindowHandle(peer.window));
  ASSERT_TRUE(PostWindowMessage(peer.window, kFreeze, 6500, 0));
  std::this_thread::sleep_for(200ms);

  const auto started = std::chrono::steady_clock::now();
  std::intptr_t result = 0;
  EXPECT_FALSE(SendWindowMessageTimeout(peer.window, kAdd, 1, 1, 0, 500, &result));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);

  // Frozen for more than five seconds now: a send that aborts when its
  // receiver hangs does not wait for its time-out.
  std::this_thread::sleep_for(5500ms);
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_FALSE(SendWindowMessageTimeout(peer.window, kAdd, 1, 1, kSendAbortIfHung, 60000, &result));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 30s);
}

TEST(WindowMessaging, ASendToAWindowWhoseProcessEndedFailsFast) {
  WindowHandle window = 0;
  {
    Peer peer;
    window = peer.window;
    ASSERT_TRUE(IsWindowHandle(window));
  }
  EXPECT_FALSE(IsWindowHandle(window));
  const auto started = std::chrono::steady_clock::now();
  std::intptr_t result = 0;
  EXPECT_FALSE(SendWindowMessageTimeout(window, kAdd, 1, 1, 0, 30000, &result));
  EXPECT_FALSE(PostWindowMessage(window, kPosted, 1, 0));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

}  // namespace
}  // namespace nx::test
