// The window transport: blocks, names and headers, clones, events, and whole
// messages between this process and a peer process, on both backends.
#include <algorithm>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "TransportPeerMessages.h"
#include "UniqueName.h"
#include "base/Utf8.h"
#include "platform/Messages.h"
#include "platform/ProcessInfo.h"
#include "platform/Windows.h"
#include "transport/hStream.h"
#include "transport/hWinTransportSystem.h"

namespace nx::testing {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

// A block name no other test run can draw.
WideString UniqueName(std::string_view stem) { return Utf8ToWide(test::UniqueName(stem)); }

// A block mapped under a chosen name and size, created in the constructor. GetMappingInfo supplies
// that name and size when Create runs.
class NamedBlock : public ThMappedObject {
 public:
  NamedBlock(WideString name, std::uint32_t size, bool clear)
      : FName(std::move(name)), FSize(size) {
    Create(clear);
  }

 protected:
  void GetMappingInfo(ThMappedObjectInfo& info) override {
    info.MappingName = FName;
    info.MappingSize = FSize;
  }

 private:
  WideString FName;
  std::uint32_t FSize;
};

std::string Narrow(std::u16string_view text) { return std::string(text.begin(), text.end()); }

// --- Names and headers ----------------------------------------------------

TEST(WinTransportNames, AreTheFixedOnes) {
  // The mapping name is the prefix, the object's name, and the identifier in eight uppercase hex
  // digits: 19094 is 0x4A96.
  EXPECT_EQ(Narrow(TransportMappingName(u"TtsDispatcherMappedObject", 19094).View()),
            "TtsMappedObject_TtsDispatcherMappedObject_00004A96");
  EXPECT_EQ(Narrow(ResultEventName(19094).View()), "{CEA68AE7-EF0E-4AD5-9BAF-38DB1A30EF56-19094}");
  // The event name prints the identifier as a signed 32-bit value. 4294967293 is 2^32 − 3, so the
  // name ends in "--3".
  EXPECT_EQ(Narrow(ResultEventName(4294967293u).View()),
            "{CEA68AE7-EF0E-4AD5-9BAF-38DB1A30EF56--3}");
  std::string processBlock =
      Narrow(TransportMappingName(u"TtsGlobalProcessWindowMappedObject", 4660).View());
  // The process block's name adds "_TID" and the transport identifier in decimal;
  // kHostTransportSystemID prints as 2280326657.
  processBlock.append("_TID");
  processBlock.append(std::to_string(kHostTransportSystemID));
  EXPECT_EQ(processBlock,
            "TtsMappedObject_TtsGlobalProcessWindowMappedObject_00001234_TID2280326657");
}

TEST(WinTransportNames, IdentifiersStayInTheirRange) {
  // Draws the identifier 100000 times, and every value must lie between 19094 and 4294967293
  // inclusive.
  for (int i = 0; i < 100000; ++i) {
    const std::uint32_t id = ThMappedObject::GenerateMappingNameID();
    ASSERT_GE(id, 19094u);
    ASSERT_LE(id, 4294967293u);
  }
}

TEST(WinTransportNames, HeaderBytesSitAtTheirOffsets) {
  // The header is packed without padding: Version at 8, TransportSystemID at 10,
  // ResultMappingNameID at 25 and ResultMappingDestroyWnd at 37, each little-endian, 41 bytes in
  // all. For example, 0x11223344 puts 0x44 at offset 25 and 0x11 at offset 28.
  TtsWinDispatcherMessageHeader header{};
  header.Signature = kDispatcherSignature;
  header.Version = 1;
  header.TransportSystemID = kHostTransportSystemID;
  header.ResultMappingNameID = 0x11223344;
  header.ResultMappingDestroyWnd = 0xA1B2C3D4;
  unsigned char bytes[41];
  std::memcpy(bytes, &header, sizeof(bytes));
  const unsigned char signature[] = {0xA1, 0x0E, 0x64, 0xDA, 0x2C, 0xB7, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(bytes, signature, 8), 0);
  EXPECT_EQ(bytes[8], 1);
  EXPECT_EQ(bytes[10], 0x01);
  EXPECT_EQ(bytes[13], 0x87);
  EXPECT_EQ(bytes[25], 0x44);
  EXPECT_EQ(bytes[28], 0x11);
  EXPECT_EQ(bytes[37], 0xD4);
  EXPECT_EQ(bytes[40], 0xA1);
  // The result header is its signature followed by a 2-byte version, 1 here, for 10 bytes in all.
  TtsWinResultMessageHeader result{kResultSignature, 1};
  unsigned char resultBytes[10];
  std::memcpy(resultBytes, &result, sizeof(resultBytes));
  const unsigned char resultSignature[] = {0xC4, 0x49, 0x35, 0x53, 0x6F,
                                           0x40, 0x00, 0x00, 0x01, 0x00};
  EXPECT_EQ(std::memcmp(resultBytes, resultSignature, 10), 0);
}

// --- Blocks -------------------------------------------------------------------

TEST(MappedObject, TwoObjectsOfOneNameShareTheirBytes) {
  const WideString name = UniqueName("nxTest-share-");
  NamedBlock first(name, 64, true);
  // The second object asks for a larger size but opens the existing mapping. Existed tells the
  // object that opened a block from the one that created it.
  NamedBlock second(name, 128, false);
  ASSERT_NE(first.Memory(), nullptr);
  ASSERT_NE(second.Memory(), nullptr);
  EXPECT_FALSE(first.Existed());
  EXPECT_TRUE(second.Existed());
  first.Memory()[5] = std::byte{42};
  EXPECT_EQ(second.Memory()[5], std::byte{42});
  // The first creator's size holds.
  EXPECT_LT(second.ViewSize(), 128u + 4096u);
}

TEST(MappedObject, AGoneBlockComesBackZeroFilledAndACloneKeepsItAlive) {
  const WideString name = UniqueName("nxTest-life-");
  platform::MappingHandle clone = 0;
  {
    NamedBlock block(name, 64, true);
    block.Memory()[0] = std::byte{7};
    // The cloned handle keeps the mapping alive after block is destroyed, so the block reopened
    // below still holds 7.
    clone = block.CloneMappingHandle();
    ASSERT_NE(clone, 0u);
  }
  {
    NamedBlock again(name, 64, false);
    EXPECT_TRUE(again.Existed());
    EXPECT_EQ(again.Memory()[0], std::byte{7});
  }
  // With the clone closed no handle remains, so the next open creates a new, zero-filled block.
  platform::CloseMapping(clone);
  NamedBlock fresh(name, 64, false);
  EXPECT_FALSE(fresh.Existed());
  EXPECT_EQ(fresh.Memory()[0], std::byte{0});
}

// A new block is not written over with zeros (the system's are zero
// already): so no block may come back holding an earlier block's bytes, be it
// a run reused from the process's arena or a large block of its own.
TEST(MappedObject, NewBlocksAreZeroWhereEarlierBlocksHeldBytes) {
  // The sizes lie on both sides of 65536. Each round fills both blocks with 0xA5 before freeing
  // them, so a reused region would show non-zero bytes in a later round.
  for (const std::uint32_t size : {100u, 4000u, 60000u, 70000u, 1u << 20}) {
    SCOPED_TRACE(size);
    // Enough rounds for the small blocks to come round the arena again.
    const int rounds = size <= 65536 ? 300 : 4;
    for (int round = 0; round < rounds; ++round) {
      auto dispatcher = std::make_unique<TtsDispatcherMappedObject>(size);
      auto result = std::make_unique<TtsResultMappedObject>(size);
      for (ThMappedObject* block : {static_cast<ThMappedObject*>(dispatcher.get()),
                                    static_cast<ThMappedObject*>(result.get())}) {
        ASSERT_NE(block->Memory(), nullptr);
        const std::byte* bytes = block->Memory();
        EXPECT_TRUE(std::all_of(bytes, bytes + block->MemorySize(),
                                [](std::byte each) { return each == std::byte{0}; }));
        std::memset(block->Memory(), 0xA5, block->MemorySize());
      }
    }
  }
}

TEST(MappedObject, MappedStreamWritesNothingPastItsEnd) {
  std::byte region[8]{};
  // An 8-byte stream over a fixed region. From position 4, a 5-byte write would pass the end, so
  // it writes nothing and returns 0; the 4-byte write that follows fits exactly and puts '4' at
  // offset 7.
  ThCustomMappedStream stream(region, 8);
  EXPECT_EQ(stream.Size(), 8);
  const char bytes[] = "123456789";
  stream.SetPosition(4);
  EXPECT_EQ(stream.Write(bytes, 5), 0u);
  EXPECT_EQ(region[4], std::byte{0});
  EXPECT_EQ(stream.Write(bytes, 4), 4u);
  EXPECT_EQ(region[7], std::byte{'4'});
}

// --- Clones -------------------------------------------------------------------

TEST(MappingCloneManager, ExpiryIsTestedOnAddAfterThirtySeconds) {
  TtsMappingCloneManager manager;
  std::uint32_t now = 0xFFFFF000;  // across the wrap of the tick counter
  // The manager reads its time from this lambda, so the test moves time by changing now.
  manager.SetTickCountSource([&] { return now; });
  NamedBlock block(UniqueName("nxTest-clones-"), 16, true);
  const platform::MappingHandle old = block.CloneMappingHandle();
  // old is added at 0xFFFFF000. When young is added 29 s later, old is 29 s old and is still kept.
  manager.Add(old);
  now += 29000;
  const platform::MappingHandle young = block.CloneMappingHandle();
  manager.Add(young);
  EXPECT_TRUE(manager.Contains(old));
  now += 2000;  // old is 31 s old, young 2 s
  // Expiry is checked only on Add, so Add(0) runs the check at 31 s: old is past 30 s and is
  // dropped, young stays. The zero handle itself is not kept, as the final Count shows.
  manager.Add(0);
  EXPECT_FALSE(manager.Contains(old));
  EXPECT_TRUE(manager.Contains(young));
  // The destroy message carries young as its first parameter. The manager handles it and releases
  // young, leaving no clones.
  TMessage request{DestroyMappingCloneMessageID(), young, 0, 0};
  bool handled = false;
  manager.WindowMessageEvent(request, handled);
  EXPECT_TRUE(handled);
  EXPECT_EQ(manager.Count(), 0);
}

// --- The hidden window and events ---------------------------------------------

struct Recorder {
  std::vector<int>* order;
  int id;
  bool handles;
  // Records the order in which handlers run, and sets handled to this handler's own flag.
  void OnMessage(TMessage&, bool& handled) {
    order->push_back(id);
    handled = handles;
  }
};

TEST(WinWindow, EventsRunLatestFirstAndAllOfThem) {
  TtsWinWindow window;
  std::vector<int> order;
  Recorder first{&order, 1, true}, second{&order, 2, false};
  window.SubscribeToOnMessageEvent(TtsWinWindowMessageEvent::Of<&Recorder::OnMessage>(&first));
  window.SubscribeToOnMessageEvent(TtsWinWindowMessageEvent::Of<&Recorder::OnMessage>(&second));
  // Subscribing the same handler a second time adds nothing: the message below runs second only
  // once.
  window.SubscribeToOnMessageEvent(TtsWinWindowMessageEvent::Of<&Recorder::OnMessage>(&second));
  platform::SendWindowMessage(window.Window(), platform::kWmUser + 9, 0, 0);
  // The latest subscriber runs first, and first still runs after second, which left handled false.
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
  window.UnsubscribeFromOnMessageEvent(TtsWinWindowMessageEvent::Of<&Recorder::OnMessage>(&first));
  platform::SendWindowMessage(window.Window(), platform::kWmUser + 9, 0, 0);
  EXPECT_EQ(order, (std::vector<int>{2, 1, 2}));
}

TEST(WinTransportEvents, WaitForEventWithDispatchingServesMessagesAndSeesTheSignal) {
  const WideString name = UniqueName("nxTest-event-");
  const platform::EventHandle event = CreateNamedEvent(name.View());
  ASSERT_NE(event, 0u);
  std::atomic<int> served{0};
  const platform::WindowHandle window =
      platform::CreateWindowFor({},
                                [&](platform::WindowHandle, std::uint32_t message, std::uintptr_t,
                                    std::intptr_t) -> std::intptr_t {
                                  if (message == platform::kWmUser + 3) ++served;
                                  return 0;
                                });
  // The other thread sends a message to this thread's window and then signals. WaitForEvent with
  // dispatching serves that message while it waits, so served is 1 once the signal is seen.
  std::thread other([&] {
    platform::SendWindowMessage(window, platform::kWmUser + 3, 0, 0);
    std::this_thread::sleep_for(100ms);
    SignalNamedEvent(name.View());
  });
  EXPECT_TRUE(WaitForEvent(event, 5000, true));
  other.join();
  EXPECT_EQ(served, 1);
  // Not signalled: false after the time-out, with or without dispatching.
  EXPECT_FALSE(WaitForEvent(event, 50, true));
  EXPECT_FALSE(WaitForEvent(event, 50, false));
  // A signal made while nobody holds the event is lost, as on Windows.
  platform::CloseEvent(event);
  SignalNamedEvent(name.View());
  const platform::EventHandle reopened = CreateNamedEvent(name.View());
  EXPECT_FALSE(WaitForEvent(reopened, 20, false));
  platform::CloseEvent(reopened);
  platform::DestroyOwnWindow(window);
  // A zero event handle returns false.
  EXPECT_FALSE(WaitForEvent(0, 10, false));
}

// --- Receiving crafted blocks ---------------------------------------------------

class CraftedBlocks : public ::testing::Test {
 protected:
  // The transport identifier is set before the window objects are created, and the peer classes
  // are registered so that the crafted stream's class name resolves. TearDown destroys the
  // listener before freeing the shared objects.
  void SetUp() override {
    SetTransportSystemID(kHostTransportSystemID);
    RegisterPeerMessages();
    CreateTransportWindowObjects();
    FListener = std::make_unique<TtsWinWindowListener>();
    FListener->Subscribe(&PeerRequest::Class(),
                         TtsMsgReceivedEvent::Of<&CraftedBlocks::OnRequest>(this));
  }
  void TearDown() override {
    FListener.reset();
    FreeTransportWindowObjects();
  }
  void OnRequest(TtsCustomMessage& message) {
    ++FReceived;
    static_cast<PeerMessage&>(message).SetAnswer(99);
  }

  // A dispatcher block holding `stream`, with a correct header.
  std::unique_ptr<TtsDispatcherMappedObject> Block(const std::vector<std::uint8_t>& stream) {
    auto block =
        std::make_unique<TtsDispatcherMappedObject>(static_cast<std::uint32_t>(stream.size()));
    // The block is sized to the stream, and the header gets a fresh result identifier so that the
    // listener has a name for its result block.
    auto& header = *block->MessageHeaderPtr();
    header.Signature = kDispatcherSignature;
    header.Version = 1;
    header.TransportSystemID = kHostTransportSystemID;
    header.ResultMappingNameID = ThMappedObject::GenerateMappingNameID();
    std::memcpy(block->MemoryStreamPtr(), stream.data(), stream.size());
    return block;
  }
  // Produces the layout the listener reads: the class name in UTF-8 with its 4-byte length in
  // front, then the message's properties.
  static std::vector<std::uint8_t> Serialized(TtsCustomMessage& message) {
    TMemoryStream stream;
    ThStream writer(stream);
    writer.WriteWideStringInUTF8(message.ClassName());
    message.SaveToStream(stream);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(stream.Memory());
    return {bytes, bytes + stream.Size()};
  }

  std::unique_ptr<TtsWinWindowListener> FListener;
  int FReceived = 0;
};

TEST_F(CraftedBlocks, AGoodBlockIsReceivedAndItsStreamWiped) {
  PeerRequest request;
  request.SetText(u"hello");
  auto block = Block(Serialized(request));
  // The block's identifier and size are handed to the listener as a window message would hand
  // them. On success the handler has run, SendMessageDispatched is 1, the stream area is zeroed
  // and a result size is recorded.
  EXPECT_TRUE(FListener->HandleDispatchMessage(block->MappingNameID(), block->MemorySize()));
  EXPECT_EQ(FReceived, 1);
  EXPECT_EQ(static_cast<int>(block->MessageHeaderPtr()->SendMessageDispatched), 1);
  const std::byte* stream = block->MemoryStreamPtr();
  for (std::uint32_t i = 0; i < block->MemoryStreamSize(); ++i)
    ASSERT_EQ(stream[i], std::byte{0}) << i;
  EXPECT_NE(static_cast<std::uint32_t>(block->MessageHeaderPtr()->ResultMappingSize), 0u);
}

struct Crafted {
  const char* name;
  // Changes the block or the size announced; returns the size to announce.
  std::uint32_t (*craft)(TtsDispatcherMappedObject& block);
  bool dispatched;  // SendMessageDispatched afterwards
};

class CraftedBlockCases : public CraftedBlocks, public ::testing::WithParamInterface<Crafted> {};

TEST_P(CraftedBlockCases, AreRejectedWithoutHarm) {
  PeerRequest request;
  request.SetText(u"hello");
  auto block = Block(Serialized(request));
  const std::uint32_t size = GetParam().craft(*block);
  // Every crafted block is rejected without running the handler. SendMessageDispatched separates
  // header checks (left 0) from failures while reading the stream (set).
  EXPECT_FALSE(FListener->HandleDispatchMessage(block->MappingNameID(), size));
  EXPECT_EQ(FReceived, 0);
  EXPECT_EQ(block->MessageHeaderPtr()->SendMessageDispatched != 0, GetParam().dispatched);
}

INSTANTIATE_TEST_SUITE_P(
    WinTransport, CraftedBlockCases,
    ::testing::Values(
        Crafted{"SizeBelowTheHeader", [](TtsDispatcherMappedObject&) { return 40u; }, false},
        Crafted{"SizeBeyondTheBlock",
                [](TtsDispatcherMappedObject& block) { return block.MemorySize() + 65536; }, false},
        Crafted{"ForeignTransportSystem",
                [](TtsDispatcherMappedObject& block) {
                  // Any identifier other than the host's.
                  block.MessageHeaderPtr()->TransportSystemID = 1;
                  return block.MemorySize();
                },
                false},
        Crafted{"WrongSignature",
                [](TtsDispatcherMappedObject& block) {
                  block.MessageHeaderPtr()->Signature = 0;
                  return block.MemorySize();
                },
                false},
        Crafted{"WrongVersion",
                [](TtsDispatcherMappedObject& block) {
                  block.MessageHeaderPtr()->Version = 2;
                  return block.MemorySize();
                },
                false},
        Crafted{"UnknownClass",
                [](TtsDispatcherMappedObject& block) {
                  // Byte 4 is the class name's first character, after its 4-byte length, so the
                  // name no longer matches a registered class.
                  block.MemoryStreamPtr()[4] = std::byte{'X'};  // "XPeerRequest"
                  return block.MemorySize();
                },
                true},
        Crafted{"LyingClassNameLength",
                [](TtsDispatcherMappedObject& block) {
                  // A class name length far beyond the stream, which must be rejected without
                  // reading past the block.
                  const std::uint32_t huge = 0x7FFFFFF0;
                  std::memcpy(block.MemoryStreamPtr(), &huge, 4);
                  return block.MemorySize();
                },
                true},
        Crafted{"LyingRecordCount",
                [](TtsDispatcherMappedObject& block) {
                  // The container's record count follows the class name's bytes.
                  std::uint32_t nameLength = 0;
                  std::memcpy(&nameLength, block.MemoryStreamPtr(), 4);
                  const std::uint32_t huge = 0x7FFFFFFF;
                  // The count sits at offset 4 + nameLength: the length prefix, then the name's
                  // bytes.
                  std::memcpy(block.MemoryStreamPtr() + 4 + nameLength, &huge, 4);
                  return block.MemorySize();
                },
                true}),
    [](const ::testing::TestParamInfo<Crafted>& each) { return std::string(each.param.name); });

// A message naming a block that nobody made is rejected, and the receiver
// makes none in its place: not a fresh empty block, and not one of the size
// the message claims (up to 4 GiB, reserved in full where blocks are files).
TEST_F(CraftedBlocks, AMissingBlockIsRejectedAndNotMade) {
  for (const std::uint32_t size : {200u, 0xFFFFFFA3u}) {
    SCOPED_TRACE(size);
    const std::uint32_t id = ThMappedObject::GenerateMappingNameID();
    EXPECT_FALSE(FListener->HandleDispatchMessage(id, size));
    // Opening the identifier afterwards finds nothing, so the listener made no block under it; the
    // result block is opened the same way.
    const TtsDispatcherMappedObject missing(size, id);
    EXPECT_EQ(missing.Memory(), nullptr);
    // The same for a sender reading a result the receiver never made.
    const TtsResultMappedObject missingResult(size, id, true);
    EXPECT_EQ(missingResult.Memory(), nullptr);
  }
}

// --- Same process -------------------------------------------------------------

TEST_F(CraftedBlocks, ASendInTheSameProcessCarriesItsResult) {
  PeerRequest request;
  request.SetText(u"same");
  request.SetUntouched(u"mine");
  // Dispatching to the listener's own window runs the handler in this process. Answer comes back
  // as 99, and Untouched, which the handler left alone, keeps its value. A dispatcher for window 0
  // fails.
  TtsWinDispatcher dispatcher(FListener->Window().Window());
  EXPECT_TRUE(dispatcher.Dispatch(&request));
  EXPECT_EQ(request.Answer(), 99u);
  EXPECT_EQ(request.Untouched(), u"mine");
  EXPECT_FALSE(TtsWinDispatcher(0).Dispatch(&request));
}

// --- Between processes -----------------------------------------------------------

struct Peer {
  std::unique_ptr<ChildProcess> process;
  platform::WindowHandle window = 0;
  platform::ProcessId pid = 0;
};

// Starts nxTransportPeer and parses its first line, "listener <window> pid <pid>", skipping the 9
// characters of "listener " and the 4 of "pid ". On a time-out or an unexpected line the peer
// keeps window 0, which the callers assert against.
Peer StartPeer(std::vector<std::string> arguments = {}) {
  Peer peer;
  peer.process = std::make_unique<ChildProcess>("nxTransportPeer", std::move(arguments));
  if (!peer.process->WaitForOutput("\n", 20s)) return peer;
  const std::string output = peer.process->Output();
  const auto at = output.find("listener ");
  if (at == std::string::npos) return peer;
  std::size_t next = 0;
  peer.window = static_cast<platform::WindowHandle>(std::stoul(output.substr(at + 9), &next));
  const auto pidAt = output.find("pid ", at);
  if (pidAt != std::string::npos)
    peer.pid = static_cast<platform::ProcessId>(std::stoul(output.substr(pidAt + 4)));
  return peer;
}

class BetweenProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    SetTransportSystemID(kHostTransportSystemID);
    RegisterPeerMessages();
    RegisterMessageClass(PeerUnknownRequest::Class());
    CreateTransportWindowObjects();
    // Creates this process's listener, so that a peer told this process id can reach it.
    GlobalProcessWindowListener();
  }
  void TearDown() override { FreeTransportWindowObjects(); }
  // Pumps this thread's messages for a while (clone reports arrive here).
  static void Pump(std::chrono::milliseconds duration) {
    const auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until) {
      // Waits up to 10 ms for input, then handles whatever has arrived.
      platform::WaitForThreadInput(10);
      platform::ProcessPendingMessages();
    }
  }
};

TEST_F(BetweenProcesses, BlockingSendMergesOnlyTheChangedProperties) {
  Peer peer = StartPeer();
  ASSERT_NE(peer.window, 0u);
  // The listener window published under the peer's process id must be the one the peer printed.
  EXPECT_EQ(ProcessListenerWindow(peer.pid), peer.window);
  PeerRequest request;
  request.SetText(u"abc");
  request.SetUntouched(u"kept");
  TtsWinDispatcher dispatcher(peer.window);
  EXPECT_TRUE(dispatcher.Dispatch(&request));
  // The answer is 1000 plus the length of "abc". Text and Untouched, which the handler did not
  // change, keep the sender's values.
  EXPECT_EQ(request.Answer(), 1003u);
  EXPECT_EQ(request.Text(), u"abc");
  EXPECT_EQ(request.Untouched(), u"kept");
  // The receiver's clone of the result was reported back and closed.
  Pump(200ms);
}

TEST_F(BetweenProcesses, NonBlockingSendCarriesItsResult) {
  Peer peer = StartPeer();
  ASSERT_NE(peer.window, 0u);
  PeerNonBlockingRequest request;
  request.SetText(u"abcdef");
  TtsWinDispatcher dispatcher(peer.window);
  EXPECT_TRUE(dispatcher.Dispatch(&request));
  // The answer is 1000 plus the 6 characters of "abcdef".
  EXPECT_EQ(request.Answer(), 1006u);
}

TEST_F(BetweenProcesses, APostArrivesAndItsCloneIsReportedBack) {
  Peer peer = StartPeer();
  ASSERT_NE(peer.window, 0u);
  PeerNotice notice;
  notice.SetText(u"posted");
  TtsWinDispatcher dispatcher(peer.window);
  EXPECT_TRUE(dispatcher.Dispatch(&notice));
  EXPECT_TRUE(peer.process->WaitForOutput("notice posted", 20s));
  // Pumps for up to about 2 s until the peer's clone report empties the manager.
  for (int i = 0; i < 200 && MappingCloneManager().Count() != 0; ++i) Pump(10ms);
  EXPECT_EQ(MappingCloneManager().Count(), 0);
}

TEST_F(BetweenProcesses, APostToAMissingWindowLeavesNoClone) {
  PeerNotice notice;
  // A window handle taken to name no window. The failed post must not leave a clone registered.
  TtsWinDispatcher dispatcher(0x7FFFF);
  EXPECT_FALSE(dispatcher.Dispatch(&notice));
  EXPECT_EQ(MappingCloneManager().Count(), 0);
}

TEST_F(BetweenProcesses, AQueuedMessageIsAnsweredLater) {
  Peer peer = StartPeer();
  ASSERT_NE(peer.window, 0u);
  for (const bool nonBlocking : {false, true}) {
    std::unique_ptr<PeerMessage> request;
    if (nonBlocking) {
      request = std::make_unique<PeerQueuedNonBlockingRequest>();
    } else {
      request = std::make_unique<PeerQueuedRequest>();
    }
    // The peer reads Answer as its delay in milliseconds, then replies by setting Answer to 7.
    request->SetAnswer(300);  // answered after 300 ms
    TtsWinDispatcher dispatcher(peer.window);
    EXPECT_TRUE(dispatcher.Dispatch(request.get())) << nonBlocking;
    EXPECT_EQ(request->Answer(), 7u) << nonBlocking;
  }
}

TEST_F(BetweenProcesses, NoResultInTimeIsAFailedSend) {
  Peer peer = StartPeer();
  ASSERT_NE(peer.window, 0u);
  PeerQueuedRequest request;
  // The peer waits 1500 ms before replying, but the sender waits only 300, so Dispatch fails and
  // Answer keeps the value sent.
  request.SetAnswer(1500);
  request.SetSendTimeout(300);
  TtsWinDispatcher dispatcher(peer.window);
  EXPECT_FALSE(dispatcher.Dispatch(&request));
  EXPECT_EQ(request.Answer(), 1500u);
}

TEST_F(BetweenProcesses, TheFailureTable) {
  Peer peer = StartPeer();
  // Three peers: one like the host, one on another transport identifier, and one whose listener
  // has its queue switched off.
  Peer foreign = StartPeer({"--transport-id", "12345"});
  Peer noQueue = StartPeer({"--no-queue"});
  ASSERT_NE(peer.window, 0u);
  ASSERT_NE(foreign.window, 0u);
  ASSERT_NE(noQueue.window, 0u);

  {  // A foreign transport rejects the block: not delivered.
    PeerRequest request;
    EXPECT_FALSE(TtsWinDispatcher(foreign.window).Dispatch(&request));
  }
  {  // A class the receiver does not know: delivered, without a result.
    PeerUnknownRequest request;
    request.SetAnswer(5);
    EXPECT_TRUE(TtsWinDispatcher(peer.window).Dispatch(&request));
    EXPECT_EQ(request.Answer(), 5u);
  }
  {  // A handler that raises: delivered, without a result.
    PeerRequest request;
    request.SetText(u"raise");
    EXPECT_TRUE(TtsWinDispatcher(peer.window).Dispatch(&request));
    // No result came back, so Answer keeps the default 0 that the request was sent with.
    EXPECT_EQ(request.Answer(), 0u);
  }
  {  // Queue off and no handler: a blocking sender gets true without a result,
     // a non-blocking one waits out its time and gets false.
    PeerQueuedRequest blocking;
    blocking.SetAnswer(3);
    EXPECT_TRUE(TtsWinDispatcher(noQueue.window).Dispatch(&blocking));
    EXPECT_EQ(blocking.Answer(), 3u);
    PeerQueuedNonBlockingRequest nonBlocking;
    nonBlocking.SetSendTimeout(300);
    EXPECT_FALSE(TtsWinDispatcher(noQueue.window).Dispatch(&nonBlocking));
  }
  {  // A peer that has gone: no window, nothing sent.
    const platform::WindowHandle gone = peer.window;
    // Releasing the ChildProcess ends the peer, and the loop waits up to about 2 s for its window
    // to go.
    peer.process.reset();
    for (int i = 0; i < 200 && platform::IsWindowHandle(gone); ++i)
      std::this_thread::sleep_for(10ms);
    PeerRequest request;
    EXPECT_FALSE(TtsWinDispatcher(gone).Dispatch(&request));
  }
}

TEST_F(BetweenProcesses, TwoProcessesSendingToEachOtherBothProgress) {
  // The peer sends 20 non-blocking requests to this process from its own thread while this test
  // sends 20 to it. Each side must answer the other while it waits for its own results.
  Peer peer = StartPeer({"--send-to", std::to_string(platform::CurrentProcessId())});
  ASSERT_NE(peer.window, 0u);
  // Answers the peer's requests while sending its own.
  struct Answerer {
    void OnRequest(TtsCustomMessage& message) {
      auto& request = static_cast<PeerMessage&>(message);
      request.SetAnswer(static_cast<std::uint32_t>(request.Text().size()) + 1000);
    }
  } answerer;
  GlobalProcessWindowListener().Subscribe(&PeerNonBlockingRequest::Class(),
                                          TtsMsgReceivedEvent::Of<&Answerer::OnRequest>(&answerer));
  int answered = 0;
  for (int i = 0; i < 20; ++i) {
    PeerNonBlockingRequest request;
    request.SetText(u"pong!");
    // "pong!" has 5 characters, so a correct answer is 1005; the peer's "ping" is answered with
    // 1004.
    if (TtsWinDispatcher(peer.window).Dispatch(&request) && request.Answer() == 1005) ++answered;
  }
  EXPECT_EQ(answered, 20);
  const auto until = std::chrono::steady_clock::now() + 20s;
  // Pumps so that the peer's requests are answered until it reports, or for up to 20 s.
  while (peer.process->Output().find("sent 20") == std::string::npos &&
         std::chrono::steady_clock::now() < until) {
    Pump(20ms);
  }
  EXPECT_NE(peer.process->Output().find("sent 20 answered 20"), std::string::npos)
      << peer.process->Output();
  // The handler is removed before answerer goes out of scope.
  GlobalProcessWindowListener().UnsubscribeAll();
}

}  // namespace
}  // namespace nx::testing
