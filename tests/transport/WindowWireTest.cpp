// The window link's wire, which the password manager shares: the names and
// header layouts, and what the listener does with the blocks a misbehaving
// peer would announce (checked by handing it such blocks directly).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TestLink.h"
#include "TransportPeerMessages.h"
#include "platform/win32/WindowWire.h"
#include "platform/win32/Windows.h"
#include "transport/hLinkTransportSystem.h"
#include "transport/hMappedObject.h"
#include "transport/hStream.h"

namespace nx::testing {
namespace {

namespace wire = platform::wire;

std::string Narrow(std::u16string_view text) { return std::string(text.begin(), text.end()); }

TEST(WindowWire, NamesAreTheFixedOnes) {
  EXPECT_EQ(Narrow(wire::BlockName(wire::kDispatcherBlockClass, 19094)),
            "TtsMappedObject_TtsDispatcherMappedObject_00004A96");
  // The id is written as eight uppercase hex digits, so 0xFFFFFFFD appears as FFFFFFFD.
  EXPECT_EQ(Narrow(wire::BlockName(wire::kResultBlockClass, 0xFFFFFFFDu)),
            "TtsMappedObject_TtsResultMappedObject_FFFFFFFD");
  EXPECT_EQ(Narrow(wire::ResultEventName(19094)), "{CEA68AE7-EF0E-4AD5-9BAF-38DB1A30EF56-19094}");
  // The event name takes the id as a signed 32-bit decimal, so 4294967293 becomes -3, which
  // follows the hyphen that ends the braced part.
  EXPECT_EQ(Narrow(wire::ResultEventName(4294967293u)),
            "{CEA68AE7-EF0E-4AD5-9BAF-38DB1A30EF56--3}");
  std::string processBlock =
      Narrow(TransportMappingName(u"TtsGlobalProcessWindowMappedObject", 4660).View());
  processBlock.append("_TID");
  processBlock.append(std::to_string(kHostTransportSystemID));
  EXPECT_EQ(processBlock,
            "TtsMappedObject_TtsGlobalProcessWindowMappedObject_00001234_TID2280326657");
}

// Fields are little-endian and sit unaligned, so the header has no padding: the signature fills
// bytes 0 to 7 and Version starts at 8. TransportSystemID fills 10 to 13 (2280326657 is
// 0x87EB0601, so byte 10 is 0x01 and byte 13 is 0x87), ResultMappingNameID fills 25 to 28, and
// ResultMappingDestroyWnd fills 37 to 40. The header is therefore at least 41 bytes long.
TEST(WindowWire, HeaderBytesSitAtTheirOffsets) {
  wire::DispatcherHeader header{};
  header.Signature = wire::kDispatcherSignature;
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
  // The result header is 10 bytes: its 8-byte signature, then version 1 as two little-endian
  // bytes.
  wire::ResultHeader result{wire::kResultSignature, 1};
  unsigned char resultBytes[10];
  std::memcpy(resultBytes, &result, sizeof(resultBytes));
  const unsigned char resultSignature[] = {0xC4, 0x49, 0x35, 0x53, 0x6F,
                                           0x40, 0x00, 0x00, 0x01, 0x00};
  EXPECT_EQ(std::memcmp(resultBytes, resultSignature, 10), 0);
}

// A dispatcher block as a peer makes it, by its wire name.
class PeerBlock : public ThMappedObject {
 public:
  // With existingOnly set, the block is only opened if some other party already made it, and
  // Memory() stays null when none exists; the missing-block test depends on this.
  PeerBlock(platform::SharedObjects& objects, std::uint32_t id, std::uint32_t size,
            bool existingOnly = false)
      : ThMappedObject(objects), FId(id), FSize(size) {
    Create(false, existingOnly);
  }
  wire::DispatcherHeader& Header() const noexcept {
    // The header is viewed in place over the mapped bytes, so writes through it change what the
    // listener reads.
    return *reinterpret_cast<wire::DispatcherHeader*>(Memory());
  }
  // The serialized message starts directly after the fixed header.
  std::byte* Stream() const noexcept { return Memory() + wire::kDispatcherHeaderSize; }
  std::uint32_t Id() const noexcept { return FId; }

 protected:
  // The base class takes the mapping's wire name and size from here.
  void GetMappingInfo(ThMappedObjectInfo& info) override {
    info.MappingName = WideString(wire::BlockName(wire::kDispatcherBlockClass, FId));
    info.MappingSize = FSize;
  }

 private:
  std::uint32_t FId;
  std::uint32_t FSize;
};

class CraftedBlocks : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registration lets the listener rebuild a PeerRequest from the class name it reads in the
    // stream.
    RegisterPeerMessages();
    ASSERT_NE(FLink.link, nullptr) << FLink.error;
    FListener = std::make_unique<TtsLinkListener>(*FLink.link);
    FListener->Subscribe(&PeerRequest::Class(),
                         TtsMsgReceivedEvent::Of<&CraftedBlocks::OnRequest>(this));
    // The registered message id that Announce sends.
    FDispatch = platform::RegisterMessageName(wire::kDispatchMessageName);
  }
  void TearDown() override { FListener.reset(); }
  void OnRequest(TtsCustomMessage& message) {
    ++FReceived;
    // A nonzero ResultMappingSize afterwards shows that this answer was written back to the
    // sender.
    static_cast<PeerMessage&>(message).SetAnswer(99);
  }

  // A block holding `stream`, with a correct header.
  std::unique_ptr<PeerBlock> Block(const std::vector<std::uint8_t>& stream) {
    // The block is made exactly header plus stream in size, so MemorySize() announces the whole
    // message.
    auto block = std::make_unique<PeerBlock>(
        FLink.link->Objects(), ThMappedObject::GenerateMappingNameID(),
        static_cast<std::uint32_t>(stream.size()) + wire::kDispatcherHeaderSize);
    auto& header = block->Header();
    header.Signature = wire::kDispatcherSignature;
    header.Version = 1;
    header.TransportSystemID = kHostTransportSystemID;
    // A fresh id for the result block that the listener makes when it answers.
    header.ResultMappingNameID = ThMappedObject::GenerateMappingNameID();
    std::memcpy(block->Stream(), stream.data(), stream.size());
    return block;
  }
  static std::vector<std::uint8_t> Serialized(TtsCustomMessage& message) {
    TMemoryStream stream;
    ThStream writer(stream);
    // The stream starts with a 4-byte name length followed by the name's bytes. The UnknownClass,
    // LyingClassNameLength and LyingRecordCount cases edit these exact offsets.
    writer.WriteWideStringInUTF8(message.ClassName());
    message.SaveToStream(stream);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(stream.Memory());
    return {bytes, bytes + stream.Size()};
  }
  // What a peer's send announces, handed to the listener's window.
  void Announce(std::uint32_t id, std::uint32_t size) {
    // Each test checks its effects right after this call, so the listener must have handled the
    // message by the time the call returns.
    platform::SendWindowMessage(FListener->Address(), FDispatch, id, size);
  }

  // The link's transport system id must match the header's TransportSystemID; the
  // ForeignTransportSystem case changes it to 1.
  test::TestLink FLink{kHostTransportSystemID};
  std::unique_ptr<TtsLinkListener> FListener;
  std::uint32_t FDispatch = 0;
  int FReceived = 0;
};

TEST_F(CraftedBlocks, AGoodBlockIsReceivedAnsweredAndItsStreamWiped) {
  PeerRequest request;
  request.SetText(u"hello");
  auto block = Block(Serialized(request));
  Announce(block->Id(), block->MemorySize());
  EXPECT_EQ(FReceived, 1);
  EXPECT_EQ(static_cast<int>(block->Header().SendMessageDispatched), 1);
  // Every byte after the header must be zero, so the request's text does not stay readable in the
  // shared block.
  for (std::uint32_t i = wire::kDispatcherHeaderSize; i < block->MemorySize(); ++i)
    ASSERT_EQ(block->Memory()[i], std::byte{0}) << i;
  EXPECT_NE(static_cast<std::uint32_t>(block->Header().ResultMappingSize), 0u);
  // The request was answered at once, so the sender need not wait for the result event.
  EXPECT_EQ(static_cast<int>(block->Header().WaitForResultPreparedEvent), 0);
}

struct Crafted {
  const char* name;
  // Changes the block or the size announced; returns the size to announce.
  std::uint32_t (*craft)(PeerBlock& block);
  bool dispatched;  // SendMessageDispatched afterwards
};

class CraftedBlockCases : public CraftedBlocks, public ::testing::WithParamInterface<Crafted> {};

TEST_P(CraftedBlockCases, AreRejectedWithoutHarm) {
  PeerRequest request;
  request.SetText(u"hello");
  auto block = Block(Serialized(request));
  const std::uint32_t size = GetParam().craft(*block);
  Announce(block->Id(), size);
  EXPECT_EQ(FReceived, 0);
  // The first five cases are refused before SendMessageDispatched is set. The last three pass the
  // header checks, get marked dispatched, and then fail while the message is decoded.
  EXPECT_EQ(block->Header().SendMessageDispatched != 0, GetParam().dispatched);
  // Nothing was answered.
  EXPECT_EQ(static_cast<std::uint32_t>(block->Header().ResultMappingSize), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    WindowWire, CraftedBlockCases,
    ::testing::Values(Crafted{"SizeBelowTheHeader", [](PeerBlock&) { return 40u; }, false},
                      Crafted{"SizeBeyondTheBlock",
                              [](PeerBlock& block) { return block.MemorySize() + 65536; }, false},
                      Crafted{"ForeignTransportSystem",
                              [](PeerBlock& block) {
                                // The header is correct in every field except the transport system
                                // id.
                                block.Header().TransportSystemID = 1;
                                return block.MemorySize();
                              },
                              false},
                      Crafted{"WrongSignature",
                              [](PeerBlock& block) {
                                block.Header().Signature = 0;
                                return block.MemorySize();
                              },
                              false},
                      Crafted{"WrongVersion",
                              [](PeerBlock& block) {
                                block.Header().Version = 2;
                                return block.MemorySize();
                              },
                              false},
                      Crafted{"UnknownClass",
                              [](PeerBlock& block) {
                                // Byte 4 is the first byte of the class name, after its 4-byte
                                // length, so the name no longer matches any registered class.
                                block.Stream()[4] = std::byte{'X'};  // "XPeerRequest"
                                return block.MemorySize();
                              },
                              true},
                      Crafted{"LyingClassNameLength",
                              [](PeerBlock& block) {
                                // The length claims about 2 GiB of name inside a block only a few
                                // dozen bytes long.
                                const std::uint32_t huge = 0x7FFFFFF0;
                                std::memcpy(block.Stream(), &huge, 4);
                                return block.MemorySize();
                              },
                              true},
                      Crafted{"LyingRecordCount",
                              [](PeerBlock& block) {
                                // The container's record count follows the class name's bytes.
                                std::uint32_t nameLength = 0;
                                std::memcpy(&nameLength, block.Stream(), 4);
                                const std::uint32_t huge = 0x7FFFFFFF;
                                // The count is written just after the name: 4 length bytes plus
                                // nameLength bytes.
                                std::memcpy(block.Stream() + 4 + nameLength, &huge, 4);
                                return block.MemorySize();
                              },
                              true}),
    [](const ::testing::TestParamInfo<Crafted>& each) { return std::string(each.param.name); });

// A message naming a block that nobody made is rejected, and the receiver
// makes none in its place: not a fresh empty block, and not one of the size
// the message claims (up to 4 GiB, reserved in full where blocks are files).
TEST_F(CraftedBlocks, AMissingBlockIsRejectedAndNotMade) {
  // One ordinary size and one just under 4 GiB, because neither one may cause a block to be made.
  for (const std::uint32_t size : {200u, 0xFFFFFFA3u}) {
    SCOPED_TRACE(size);
    const std::uint32_t id = ThMappedObject::GenerateMappingNameID();
    Announce(id, size);
    EXPECT_EQ(FReceived, 0);
    // The block is probed with existingOnly, so the check itself cannot create the block it looks
    // for.
    const PeerBlock missing(FLink.link->Objects(), id, size, true);
    EXPECT_EQ(missing.Memory(), nullptr);
  }
}

// A message kept for later (queued) tells its sender to wait for the result
// event; its bytes are wiped all the same.
TEST_F(CraftedBlocks, AQueuedCallAsksItsSenderToWaitForTheEvent) {
  RegisterMessageClass(PeerQueuedRequest::Class());
  // With the queue on, the listener keeps the message instead of answering during the announce.
  FListener->SetQueueEnabled(true);
  PeerQueuedRequest request;
  request.SetText(u"later");
  auto block = Block(Serialized(request));
  Announce(block->Id(), block->MemorySize());
  EXPECT_EQ(FListener->QueuedCount(), 1);
  EXPECT_EQ(static_cast<int>(block->Header().WaitForResultPreparedEvent), 1);
  // No result exists yet; the sender learns it must wait through WaitForResultPreparedEvent.
  EXPECT_EQ(static_cast<std::uint32_t>(block->Header().ResultMappingSize), 0u);
  for (std::uint32_t i = wire::kDispatcherHeaderSize; i < block->MemorySize(); ++i)
    ASSERT_EQ(block->Memory()[i], std::byte{0}) << i;
  TtsCustomMessage* queued = nullptr;
  ASSERT_TRUE(FListener->GetQueuedMessage(&PeerQueuedRequest::Class(), queued));
  // Returning the queued message writes its result, which the nonzero ResultMappingSize below then
  // shows.
  FListener->ReturnQueuedMessageResult(queued);
  EXPECT_NE(static_cast<std::uint32_t>(block->Header().ResultMappingSize), 0u);
}

}  // namespace
}  // namespace nx::testing
