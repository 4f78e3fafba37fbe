// A send's result event travels with the send: the receiver's open by name
// finds the very event its sender waits on, with no file in the private
// directory; a send whose event cannot be taken in is refused, not served
// with an event nobody waits on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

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

bool Readable(int fd, int timeoutMs) {
  pollfd wait{fd, POLLIN, 0};
  return ::poll(&wait, 1, timeoutMs) == 1;
}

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
  bool withDescriptor;
  std::uint32_t kind;
  std::uint32_t answerKind;
  bool signalled;  // the procedure's signal reached the sender's event
};

TEST(CarriedEvents, AReceiverSignalsTheEventThatCameWithTheSend) {
  const ThroughSocketCase cases[] = {
      {"send with its event", true, kWireSend, kWireReply, true},
      {"send whose event came without a descriptor", false, kWireSend, kWireFailed, false},
  };
  for (const ThroughSocketCase& item : cases) {
    SCOPED_TRACE(item.label);
    const std::string name = test::UniqueName("nx-carried-event");
    std::atomic<bool> noFile{false};
    const PumpingWindow receiver(
        [&](WindowHandle, std::uint32_t message, std::uintptr_t, std::intptr_t) -> std::intptr_t {
          if (message != kWmUser + 46) return 0;
          const EventHandle event = CreateOrOpenNamedEvent(Wide(name));
          noFile = !std::filesystem::exists(PrivateDirectory::Instance().PathOf("e-" + name));
          SetEventSignal(event);
          CloseEvent(event);
          return 1;
        });
    const int socket = RawConnect(receiver.Thread());
    ASSERT_GE(socket, 0);
    const int sendersEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(sendersEvent, 0);
    WireMessage message;
    message.kind = item.kind;
    message.window = receiver.Window();
    message.message = kWmUser + 46;
    message.id = 31;
    CarriedEvent event;
    event.wire.nameLength = static_cast<std::uint32_t>(name.size());
    std::memcpy(event.wire.name, name.data(), name.size());
    event.descriptor = sendersEvent;
    PeerConnection connection(::fcntl(socket, F_DUPFD_CLOEXEC, 0));
    if (item.withDescriptor) {
      ASSERT_EQ(connection.Write(message, nullptr, &event), PeerConnection::Written::kYes);
    } else {
      // The whole packet, but no descriptor with it.
      WirePacket packet;
      packet.message = message;
      packet.event = event.wire;
      ASSERT_EQ(::send(socket, &packet, sizeof(packet), 0), static_cast<ssize_t>(sizeof(packet)));
    }
    WireMessage answer;
    int read = 0;
    for (int i = 0; i < 500 && read == 0; ++i) {
      read = connection.Read(answer);
      if (read == 0) std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(read, 1);
    EXPECT_EQ(answer.kind, item.answerKind);
    EXPECT_EQ(answer.id, 31u);
    EXPECT_EQ(Readable(sendersEvent, 0), item.signalled);
    if (item.signalled) {
      EXPECT_TRUE(noFile);
    }
    ::close(sendersEvent);
    ::close(socket);
  }
}

}  // namespace
}  // namespace nx::platform::posix
