// The link to the password manager, through its seam: calls answered at once
// and later from the queue, posts, failures, and two processes calling each
// other, between this process and a peer process (nxTransportPeer), on both
// backends.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "TestLink.h"
#include "TransportPeerMessages.h"
#include "platform/ProcessInfo.h"
#include "transport/hLinkTransportSystem.h"

namespace nx::testing {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

struct Peer {
  std::unique_ptr<ChildProcess> process;
  platform::PeerAddress address = 0;
  platform::ProcessId pid = 0;
};

Peer StartPeer(std::vector<std::string> arguments = {}) {
  Peer peer;
  peer.process = std::make_unique<ChildProcess>("nxTransportPeer", std::move(arguments));
  if (!peer.process->WaitForOutput("\n", 20s)) return peer;
  const std::string output = peer.process->Output();
  const auto at = output.find("listener ");
  if (at == std::string::npos) return peer;
  peer.address = static_cast<platform::PeerAddress>(std::stoul(output.substr(at + 9)));
  const auto pidAt = output.find("pid ", at);
  if (pidAt != std::string::npos)
    peer.pid = static_cast<platform::ProcessId>(std::stoul(output.substr(pidAt + 4)));
  return peer;
}

class PeerLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterPeerMessages();
    RegisterMessageClass(PeerUnknownRequest::Class());
    ASSERT_NE(FLink.link, nullptr) << FLink.error;
    FListener = std::make_unique<TtsProcessListener>(*FLink.link, kHostTransportSystemID);
  }
  void TearDown() override { FListener.reset(); }
  bool Dispatch(platform::PeerAddress to, TtsCustomMessage& message) {
    return TtsLinkDispatcher(*FLink.link, to).Dispatch(&message);
  }
  // Serves this thread's loop for a while.
  void Serve(std::chrono::milliseconds duration) {
    const auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until) FLink.loop->RunOnce(10);
  }

  test::TestLink FLink{kHostTransportSystemID};
  std::unique_ptr<TtsProcessListener> FListener;
};

// A body is made zero, also where earlier bodies held bytes.
TEST_F(PeerLinkTest, NewBodiesAreZero) {
  for (const std::size_t size : {100u, 4000u, 60000u, 70000u, 1u << 20}) {
    SCOPED_TRACE(size);
    const int rounds = size <= 65536 ? 300 : 4;
    for (int round = 0; round < rounds; ++round) {
      auto body = FLink.link->NewBody(size);
      ASSERT_FALSE(body.IsError());
      std::span<std::byte> bytes = body.Value()->Bytes();
      ASSERT_EQ(bytes.size(), size);
      ASSERT_TRUE(std::all_of(bytes.begin(), bytes.end(),
                              [](std::byte each) { return each == std::byte{0}; }));
      std::fill(bytes.begin(), bytes.end(), std::byte{0xA5});
    }
  }
}

// A piece written at an offset lands where a copy into the bytes would put
// it, whichever way the system writes it (large pieces go through a memfd's
// file on POSIX); a piece beyond the end is refused and writes nothing.
TEST_F(PeerLinkTest, APieceWrittenAtAnOffsetIsACopyIntoTheBytes) {
  for (const std::size_t size : {100u, 70000u, 1u << 20}) {
    SCOPED_TRACE(size);
    auto made = FLink.link->NewBody(size);
    ASSERT_FALSE(made.IsError());
    platform::OutgoingBody& body = *made.Value();
    std::vector<std::byte> expected(size);
    std::mt19937 random(static_cast<unsigned>(size));
    // Small and large pieces at any offset, over earlier ones; through the
    // mapping too, between them.
    for (int round = 0; round < 300; ++round) {
      const std::size_t most = round % 3 == 0 ? 40000 : 16;
      const std::size_t length = std::min<std::size_t>(size, random() % most);
      const std::size_t offset = random() % (size - length + 1);
      std::vector<std::byte> piece(length);
      for (std::byte& each : piece) each = static_cast<std::byte>(random());
      if (round % 7 == 0) {
        std::copy(piece.begin(), piece.end(), body.Bytes().begin() + offset);
      } else {
        ASSERT_FALSE(body.WriteAt(offset, piece).IsError()) << offset << " " << length;
      }
      std::copy(piece.begin(), piece.end(), expected.begin() + offset);
    }
    const std::vector<std::byte> last(1, std::byte{0x77});
    ASSERT_FALSE(body.WriteAt(size - 1, last).IsError());
    expected[size - 1] = last[0];
    ASSERT_FALSE(body.WriteAt(size, {}).IsError());
    // Beyond the end: nothing of these is written.
    const std::vector<std::byte> large(8192, std::byte{0x5A});
    for (const std::size_t offset : {size - 1, size - 4095, size + 1})
      EXPECT_TRUE(body.WriteAt(offset, large).IsError()) << offset;
    EXPECT_TRUE(body.WriteAt(size + 1, {}).IsError());
    const std::span<std::byte> bytes = body.Bytes();
    ASSERT_EQ(bytes.size(), size);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), expected.begin()));
  }
}

TEST_F(PeerLinkTest, ACallInTheSameProcessCarriesItsResult) {
  struct Answerer {
    void OnRequest(TtsCustomMessage& message) { static_cast<PeerMessage&>(message).SetAnswer(99); }
  } answerer;
  FListener->Subscribe(&PeerRequest::Class(),
                       TtsMsgReceivedEvent::Of<&Answerer::OnRequest>(&answerer));
  PeerRequest request;
  request.SetText(u"same");
  request.SetUntouched(u"mine");
  EXPECT_TRUE(Dispatch(FListener->Address(), request));
  EXPECT_EQ(request.Answer(), 99u);
  EXPECT_EQ(request.Untouched(), u"mine");
  EXPECT_EQ(FLink.link->ListenerProcess(FListener->Address()), platform::CurrentProcessId());
  EXPECT_EQ(ProcessListenerAddress(FLink.link->Objects(), platform::CurrentProcessId(),
                                   kHostTransportSystemID),
            FListener->Address());
  EXPECT_FALSE(Dispatch(0, request));
}

TEST_F(PeerLinkTest, ABlockingCallMergesOnlyTheChangedProperties) {
  Peer peer = StartPeer();
  ASSERT_NE(peer.address, 0u);
  EXPECT_EQ(ProcessListenerAddress(FLink.link->Objects(), peer.pid, kHostTransportSystemID),
            peer.address);
  EXPECT_EQ(FLink.link->ListenerProcess(peer.address), peer.pid);
  PeerRequest request;
  request.SetText(u"abc");
  request.SetUntouched(u"kept");
  EXPECT_TRUE(Dispatch(peer.address, request));
  EXPECT_EQ(request.Answer(), 1003u);
  EXPECT_EQ(request.Text(), u"abc");
  EXPECT_EQ(request.Untouched(), u"kept");
  // Too large for one save on the stack: counted, then written into its body
  // in pieces, with a property after the large one.
  WideString text;
  for (int i = 0; i < 100000; ++i) text.push_back(static_cast<char16_t>(u'a' + i % 26));
  request.SetText(text.View());
  request.SetUntouched(u"after");
  EXPECT_TRUE(Dispatch(peer.address, request));
  EXPECT_EQ(request.Answer(), 101000u);
  EXPECT_TRUE(request.Text() == text);
  EXPECT_EQ(request.Untouched(), u"after");
}

TEST_F(PeerLinkTest, ANonBlockingCallCarriesItsResult) {
  Peer peer = StartPeer();
  ASSERT_NE(peer.address, 0u);
  PeerNonBlockingRequest request;
  request.SetText(u"abcdef");
  EXPECT_TRUE(Dispatch(peer.address, request));
  EXPECT_EQ(request.Answer(), 1006u);
}

TEST_F(PeerLinkTest, APostArrives) {
  Peer peer = StartPeer();
  ASSERT_NE(peer.address, 0u);
  PeerNotice notice;
  notice.SetText(u"posted");
  EXPECT_TRUE(Dispatch(peer.address, notice));
  EXPECT_TRUE(peer.process->WaitForOutput("notice posted", 20s));
  // The peer asks this process to close the post's clone; served here.
  Serve(100ms);
}

TEST_F(PeerLinkTest, NothingGoesToAnAddressWithoutAListener) {
  PeerNotice notice;
  EXPECT_FALSE(Dispatch(0x7FFFF, notice));
  PeerRequest request;
  EXPECT_FALSE(Dispatch(0x7FFFF, request));
  EXPECT_EQ(FLink.link->ListenerProcess(0x7FFFF), 0u);
}

// Answered later from the queue, on the receiver's loop thread or on another
// thread of the receiver while its loop goes on.
TEST_F(PeerLinkTest, AQueuedCallIsAnsweredLater) {
  Peer onLoop = StartPeer();
  Peer onThread = StartPeer({"--answer-on-thread"});
  ASSERT_NE(onLoop.address, 0u);
  ASSERT_NE(onThread.address, 0u);
  for (const Peer* peer : {&onLoop, &onThread}) {
    for (const bool nonBlocking : {false, true}) {
      std::unique_ptr<PeerMessage> request;
      if (nonBlocking) {
        request = std::make_unique<PeerQueuedNonBlockingRequest>();
      } else {
        request = std::make_unique<PeerQueuedRequest>();
      }
      request->SetAnswer(300);  // answered after 300 ms
      EXPECT_TRUE(Dispatch(peer->address, *request)) << nonBlocking;
      EXPECT_EQ(request->Answer(), 7u) << nonBlocking;
    }
  }
}

TEST_F(PeerLinkTest, NoAnswerInTimeIsAFailedCall) {
  Peer peer = StartPeer();
  ASSERT_NE(peer.address, 0u);
  PeerQueuedRequest request;
  request.SetAnswer(1500);
  request.SetSendTimeout(300);
  EXPECT_FALSE(Dispatch(peer.address, request));
  EXPECT_EQ(request.Answer(), 1500u);
}

// A receiver that ends while a call waits for its answer fails the call then,
// not when the call's time is up.
TEST_F(PeerLinkTest, AReceiverThatEndsFailsAWaitingCall) {
  Peer peer = StartPeer();
  ASSERT_NE(peer.address, 0u);
  PeerQueuedRequest request;
  request.SetAnswer(60000);  // never answered in time
  request.SetSendTimeout(60000);
  std::thread killer([&peer] {
    std::this_thread::sleep_for(300ms);
    peer.process.reset();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Dispatch(peer.address, request));
  killer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST_F(PeerLinkTest, TheFailureTable) {
  Peer peer = StartPeer();
  Peer foreign = StartPeer({"--transport-id", "12345"});
  Peer noQueue = StartPeer({"--no-queue"});
  ASSERT_NE(peer.address, 0u);
  ASSERT_NE(foreign.address, 0u);
  ASSERT_NE(noQueue.address, 0u);

  {  // Another conversation's transport refuses the message: not delivered.
    PeerRequest request;
    EXPECT_FALSE(Dispatch(foreign.address, request));
  }
  {  // A class the receiver does not know: delivered, without a result.
    PeerUnknownRequest request;
    request.SetAnswer(5);
    EXPECT_TRUE(Dispatch(peer.address, request));
    EXPECT_EQ(request.Answer(), 5u);
  }
  {  // A handler that raises: delivered, without a result.
    PeerRequest request;
    request.SetText(u"raise");
    EXPECT_TRUE(Dispatch(peer.address, request));
    EXPECT_EQ(request.Answer(), 0u);
  }
  {  // Queue off and no handler: the message is dropped, and its sender
     // hears at once that no answer comes, blocking or not.
    PeerQueuedRequest blocking;
    blocking.SetAnswer(3);
    EXPECT_TRUE(Dispatch(noQueue.address, blocking));
    EXPECT_EQ(blocking.Answer(), 3u);
    PeerQueuedNonBlockingRequest nonBlocking;
    nonBlocking.SetAnswer(4);
    nonBlocking.SetSendTimeout(30000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(Dispatch(noQueue.address, nonBlocking));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    EXPECT_EQ(nonBlocking.Answer(), 4u);
  }
  {  // A peer that has gone: nobody listens at its address.
    const platform::PeerAddress gone = peer.address;
    peer.process.reset();
    for (int i = 0; i < 200 && FLink.link->ListenerProcess(gone) != 0; ++i)
      std::this_thread::sleep_for(10ms);
    PeerRequest request;
    EXPECT_FALSE(Dispatch(gone, request));
  }
}

TEST_F(PeerLinkTest, TwoProcessesCallingEachOtherBothProgress) {
  Peer peer = StartPeer({"--send-to", std::to_string(platform::CurrentProcessId())});
  ASSERT_NE(peer.address, 0u);
  // Answers the peer's requests while sending its own.
  struct Answerer {
    void OnRequest(TtsCustomMessage& message) {
      auto& request = static_cast<PeerMessage&>(message);
      request.SetAnswer(static_cast<std::uint32_t>(request.Text().size()) + 1000);
    }
  } answerer;
  FListener->Subscribe(&PeerNonBlockingRequest::Class(),
                       TtsMsgReceivedEvent::Of<&Answerer::OnRequest>(&answerer));
  int answered = 0;
  for (int i = 0; i < 20; ++i) {
    PeerNonBlockingRequest request;
    request.SetText(u"pong!");
    if (Dispatch(peer.address, request) && request.Answer() == 1005) ++answered;
  }
  EXPECT_EQ(answered, 20);
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (peer.process->Output().find("sent 20") == std::string::npos &&
         std::chrono::steady_clock::now() < until) {
    Serve(20ms);
  }
  EXPECT_NE(peer.process->Output().find("sent 20 answered 20"), std::string::npos)
      << peer.process->Output();
  FListener->UnsubscribeAll();
}

}  // namespace
}  // namespace nx::testing
