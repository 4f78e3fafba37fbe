// The loop's wait for a named event (another process's "done"): it serves
// the loop's work and the link's messages until the signal or its time-out.
#include "platform/EventLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "TestLink.h"
#include "UniqueName.h"
#include "base/Utf8.h"
#include "platform/SharedMemory.h"

namespace nx::platform {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kTransportId = 0x5EED0001;

// A named event of the test's own, of the link's objects, closed with it.
class NamedEvent {
 public:
  explicit NamedEvent(PeerLink* link) : FLink(link) {
    if (FLink == nullptr) return;
    const std::string name = test::UniqueName("nxLoopWait");
    ErrorOr<EventHandle> opened =
        FLink->Objects().OpenNamedEvent(std::u16string(name.begin(), name.end()));
    if (opened) FEvent = opened.Value();
  }
  ~NamedEvent() {
    if (FEvent != 0) FLink->Objects().CloseEvent(FEvent);
  }
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;
  EventHandle Get() const { return FEvent; }

 private:
  PeerLink* FLink;
  EventHandle FEvent = 0;
};

class LoopWait : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(FLink.link, nullptr) << FLink.error;
    ASSERT_NE(FEvent.Get(), 0u);
  }
  EventLoop& Loop() { return *FLink.loop; }

  test::TestLink FLink{kTransportId};
  NamedEvent FEvent{FLink.link.get()};
};

// While the loop's thread waits, another thread posts work and calls a
// listener of the loop; both are served on the loop's thread before the
// signal ends the wait, and the signal is taken.
TEST_F(LoopWait, ServesPostedWorkAndTheLinksCallsUntilTheSignal) {
  std::atomic<bool> posted{false}, answered{false}, elsewhere{false};
  auto listener = FLink.link->Listen([&](std::unique_ptr<IncomingMessage> message) {
    if (!Loop().IsLoopThread()) elsewhere = true;
    const std::byte reply[] = {std::byte{7}};
    EXPECT_FALSE(message->Answer(reply).IsError());
  });
  ASSERT_FALSE(listener.IsError()) << WideToUtf8String(DescribeSystemError(listener.Error()));
  const PeerAddress address = listener.Value()->Address();
  std::thread other([&] {
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(Loop()
                     .Post([&] {
                       if (!Loop().IsLoopThread()) elsewhere = true;
                       posted = true;
                     })
                     .IsError());
    auto body = FLink.link->NewBody(4);
    ASSERT_FALSE(body.IsError());
    std::memset(body.Value()->Bytes().data(), 1, 4);
    CallOptions options;
    options.timeoutMs = 5000;
    auto answer = FLink.link->Call(address, body.ReleaseValue(), options);
    answered = !answer.IsError() && answer.Value() != nullptr &&
               answer.Value()->Bytes().size() == 1 && answer.Value()->Bytes()[0] == std::byte{7};
    SetEventSignal(FEvent.Get());
  });
  const bool signalled = Loop().WaitServing(FEvent.Get(), 20000);
  other.join();
  EXPECT_TRUE(signalled);
  EXPECT_TRUE(posted);
  EXPECT_TRUE(answered) << "the listener's call was not served during the wait";
  EXPECT_FALSE(elsewhere);
  // The wait took the signal.
  EXPECT_EQ(WaitForEventSignal(FEvent.Get(), 0), EventWait::kTimedOut);
}

// Without a signal the wait ends at its time-out, having served the loop;
// a signal already given ends it at once.
TEST_F(LoopWait, EndsAtItsTimeOutOrAtOnceOnASignalAlreadyThere) {
  int ticks = 0;
  auto timer = Loop().StartTimer(10, [&] { ++ticks; });
  ASSERT_FALSE(timer.IsError());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Loop().WaitServing(FEvent.Get(), 300));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  EXPECT_GE(ticks, 2) << "the loop's timer did not tick during the wait";
  Loop().StopTimer(timer.Value());

  ASSERT_TRUE(SetEventSignal(FEvent.Get()));
  EXPECT_TRUE(Loop().WaitServing(FEvent.Get(), EventLoop::kNoTimeLimit));
  EXPECT_FALSE(Loop().WaitServing(FEvent.Get(), 0));
}

// Off the loop's thread the wait only waits: the loop's work stays for the
// loop.
TEST_F(LoopWait, OnAnotherThreadWaitsWithoutServingTheLoop) {
  bool posted = false;
  ASSERT_FALSE(Loop().Post([&] { posted = true; }).IsError());
  bool signalled = false;
  std::thread waiter([&] { signalled = Loop().WaitServing(FEvent.Get(), 20000); });
  std::this_thread::sleep_for(50ms);
  SetEventSignal(FEvent.Get());
  waiter.join();
  EXPECT_TRUE(signalled);
  EXPECT_FALSE(posted);
  while (Loop().RunOnce(0)) {
  }
  EXPECT_TRUE(posted);
}

}  // namespace
}  // namespace nx::platform
