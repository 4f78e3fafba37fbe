// A send's result event travels with the send: the receiver's open by name
// finds it with no file in the private directory, and its signal comes back
// to the sender on the send's own connection; a send whose event cannot be
// taken in is refused, not served with an event nobody waits on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "UniqueName.h"
#include "platform/SharedMemory.h"
#include "platform/Windows.h"
#include "platform/posix/CarriedEvents.h"
#include "platform/posix/PeerChannel.h"
#include "platform/posix/PrivateDirectory.h"
#include "posix/RawPeer.h"

namespace nx::platform::posix {
namespace {

using namespace std::chrono_literals;

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

TEST(CarriedEvents, AnEventMadeToTravelIsFoundByNameAndSignalsItsHolders) {
  const std::string name = test::UniqueName("nx-carried-own");
  const EventHandle made = CreateOrOpenNamedEvent(Wide(name), true);
  ASSERT_NE(made, 0u);
  EXPECT_FALSE(std::filesystem::exists(PrivateDirectory::Instance().PathOf("e-" + name)));
  const EventHandle opened = CreateOrOpenNamedEvent(Wide(name));
  ASSERT_NE(opened, 0u);
  EXPECT_TRUE(SetEventSignal(opened));
  CloseEvent(opened);
  EXPECT_EQ(WaitForEventSignal(made, 1000, false), EventWait::kSignalled);
  // Auto-reset: the one signal was taken.
  EXPECT_EQ(WaitForEventSignal(made, 0, false), EventWait::kTimedOut);
  CloseEvent(made);
  // Gone with its last handle: the name now makes an ordinary event.
  const EventHandle again = CreateOrOpenNamedEvent(Wide(name));
  EXPECT_TRUE(std::filesystem::exists(PrivateDirectory::Instance().PathOf("e-" + name)));
  CloseEvent(again);
}

struct ThroughSocketCase {
  const char* label;
  std::uint32_t kind;
  std::uint64_t token;
  std::uint32_t answerKind;  // 0: none (a notification)
  std::uint64_t signalInReply;
  bool signalPacket;  // a kWireSignal packet of its own came back
};

// What a receiver writes back for a send (or a notification) whose event its
// procedure signals: the sender here is a raw connection of the test's own.
TEST(CarriedEvents, AReceiverSignalsTheEventAtItsSender) {
  const ThroughSocketCase cases[] = {
      {"send: the signal goes back within the reply", kWireSend, 31, kWireReply, 31, false},
      {"notification: the signal goes back on its own", kWireNotify, 32, 0, 0, true},
      {"send whose event has no token to signal it with", kWireSend, 0, kWireFailed, 0, false},
  };
  for (const ThroughSocketCase& item : cases) {
    SCOPED_TRACE(item.label);
    const std::string name = test::UniqueName("nx-carried-event");
    std::atomic<bool> noFile{false};
    std::atomic<bool> signalled{false};
    const PumpingWindow receiver(
        [&](WindowHandle, std::uint32_t message, std::uintptr_t, std::intptr_t) -> std::intptr_t {
          if (message != kWmUser + 46) return 0;
          const EventHandle event = CreateOrOpenNamedEvent(Wide(name));
          noFile = !std::filesystem::exists(PrivateDirectory::Instance().PathOf("e-" + name));
          signalled = SetEventSignal(event);
          CloseEvent(event);
          return 1;
        });
    const int socket = RawConnect(receiver.Thread());
    ASSERT_GE(socket, 0);
    WireMessage message;
    message.kind = item.kind;
    message.window = receiver.Window();
    message.message = kWmUser + 46;
    message.id = 77;
    WireEvent event;
    event.token = item.token;
    event.nameLength = static_cast<std::uint32_t>(name.size());
    std::memcpy(event.name, name.data(), name.size());
    PeerConnection connection(::fcntl(socket, F_DUPFD_CLOEXEC, 0));
    ASSERT_EQ(connection.Write(message, nullptr, &event), PeerConnection::Written::kYes);
    // Everything the receiver writes back, in order, until it has answered.
    std::vector<WireMessage> answers;
    for (int i = 0; i < 500; ++i) {
      WireMessage answer;
      const int read = connection.Read(answer);
      ASSERT_GE(read, 0);
      if (read == 1) answers.push_back(answer);
      const bool done = item.answerKind != 0
                            ? !answers.empty() && answers.back().kind != kWireSignal
                            : !answers.empty();
      if (done) break;
      if (read == 0) std::this_thread::sleep_for(10ms);
    }
    ASSERT_FALSE(answers.empty());
    std::size_t signals = 0;
    for (const WireMessage& answer : answers) {
      if (answer.kind != kWireSignal) continue;
      ++signals;
      EXPECT_EQ(answer.id, item.token);
    }
    EXPECT_EQ(signals, item.signalPacket ? 1u : 0u);
    if (item.answerKind != 0) {
      EXPECT_EQ(answers.back().kind, item.answerKind);
      EXPECT_EQ(answers.back().id, 77u);
      EXPECT_EQ(answers.back().wParam, item.signalInReply);
    }
    if (item.signalInReply != 0 || item.signalPacket) {
      EXPECT_TRUE(signalled);
      EXPECT_TRUE(noFile);
    }
    ::close(socket);
  }
}

// The sender's side: a signal counts only when it comes back on the
// connection the event went out on, and for that very event.
struct SignalFromCase {
  const char* label;
  bool onItsConnection;
  bool itsToken;
  bool taken;
};

TEST(CarriedEvents, ASignalCountsOnlyFromTheConnectionTheEventWentOutOn) {
  const SignalFromCase cases[] = {
      {"its token, on its connection", true, true, true},
      {"its token, on another connection", false, true, false},
      {"another token, on its connection", true, false, false},
  };
  for (const SignalFromCase& item : cases) {
    SCOPED_TRACE(item.label);
    int pairs[2][2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pairs[0]), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pairs[1]), 0);
    const auto its = std::make_shared<PeerConnection>(pairs[0][0]);
    const auto other = std::make_shared<PeerConnection>(pairs[1][0]);
    const EventHandle event =
        CreateOrOpenNamedEvent(Wide(test::UniqueName("nx-carried-from")), true);
    WireEvent wire;
    ASSERT_TRUE(CarriedEvents::Instance().Describe(event, wire));
    CarriedEvents::Instance().Bind(wire.token, its);
    WireMessage signal;
    signal.kind = kWireSignal;
    signal.id = item.itsToken ? wire.token : wire.token + 1000;
    const int peerEnd = item.onItsConnection ? pairs[0][1] : pairs[1][1];
    ASSERT_EQ(::send(peerEnd, &signal, sizeof(signal), 0), static_cast<ssize_t>(sizeof(signal)));
    PeerChannel::Instance().ReadResults(item.onItsConnection ? its : other);
    EXPECT_EQ(WaitForEventSignal(event, 100, false),
              item.taken ? EventWait::kSignalled : EventWait::kTimedOut);
    CloseEvent(event);
    ::close(pairs[0][1]);
    ::close(pairs[1][1]);
  }
}

TEST(CarriedEvents, AWaiterReadsItsSignalOrIsWokenByTheThreadThatDid) {
  for (const bool waiterReads : {true, false}) {
    SCOPED_TRACE(waiterReads ? "the waiter reads the connection" : "another thread read it");
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair), 0);
    const auto connection = std::make_shared<PeerConnection>(pair[0]);
    const EventHandle event =
        CreateOrOpenNamedEvent(Wide(test::UniqueName("nx-carried-wait")), true);
    WireEvent wire;
    ASSERT_TRUE(CarriedEvents::Instance().Describe(event, wire));
    CarriedEvents::Instance().Bind(wire.token, connection);
    std::atomic<EventWait> outcome{EventWait::kFailed};
    std::atomic<bool> waiting{false};
    std::thread waiter([&] {
      waiting = true;
      outcome = WaitForEventSignal(event, 10000, false);
    });
    while (!waiting) std::this_thread::yield();
    std::this_thread::sleep_for(50ms);
    if (waiterReads) {
      WireMessage signal;
      signal.kind = kWireSignal;
      signal.id = wire.token;
      ASSERT_EQ(::send(pair[1], &signal, sizeof(signal), 0), static_cast<ssize_t>(sizeof(signal)));
    } else {
      EXPECT_TRUE(CarriedEvents::Instance().SignalFromPeer(wire.token, connection.get()));
    }
    waiter.join();
    EXPECT_EQ(outcome.load(), EventWait::kSignalled);
    CloseEvent(event);
    ::close(pair[1]);
  }
}

}  // namespace
}  // namespace nx::platform::posix
