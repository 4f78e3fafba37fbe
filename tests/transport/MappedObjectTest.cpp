// Named blocks, opened through a link's shared objects: shared by name, alive
// while a handle is open, new ones zero.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "TestLink.h"
#include "UniqueName.h"
#include "base/Utf8.h"
#include "transport/hMappedObject.h"
#include "transport/hWinTransportSystem.h"

namespace nx::testing {
namespace {

// A block name no other test run can draw.
WideString UniqueName(std::string_view stem) { return Utf8ToWide(test::UniqueName(stem)); }

class NamedBlock : public ThMappedObject {
 public:
  NamedBlock(platform::SharedObjects& objects, WideString name, std::uint32_t size, bool clear)
      : ThMappedObject(objects), FName(std::move(name)), FSize(size) {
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

TEST(MappedObject, IdentifiersStayInTheirRange) {
  for (int i = 0; i < 100000; ++i) {
    const std::uint32_t id = ThMappedObject::GenerateMappingNameID();
    ASSERT_GE(id, 19094u);
    ASSERT_LE(id, 4294967293u);
  }
}

class NamedMappedObject : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(FLink.link, nullptr) << FLink.error; }
  platform::SharedObjects& Objects() { return FLink.link->Objects(); }

  test::TestLink FLink{0x5EED0002};
};

TEST_F(NamedMappedObject, TwoObjectsOfOneNameShareTheirBytes) {
  const WideString name = UniqueName("nxTest-share-");
  NamedBlock first(Objects(), name, 64, true);
  NamedBlock second(Objects(), name, 128, false);
  ASSERT_NE(first.Memory(), nullptr);
  ASSERT_NE(second.Memory(), nullptr);
  EXPECT_FALSE(first.Existed());
  EXPECT_TRUE(second.Existed());
  first.Memory()[5] = std::byte{42};
  EXPECT_EQ(second.Memory()[5], std::byte{42});
  // The first creator's size holds.
  EXPECT_LT(second.ViewSize(), 128u + 4096u);
}

TEST_F(NamedMappedObject, AGoneBlockComesBackZeroFilledAndACloneKeepsItAlive) {
  const WideString name = UniqueName("nxTest-life-");
  platform::MappingHandle clone = 0;
  {
    NamedBlock block(Objects(), name, 64, true);
    block.Memory()[0] = std::byte{7};
    platform::ErrorOr<platform::MappingHandle> cloned = block.CloneMappingHandle();
    ASSERT_FALSE(cloned.IsError());
    clone = cloned.Value();
    ASSERT_NE(clone, 0u);
  }
  {
    NamedBlock again(Objects(), name, 64, false);
    EXPECT_TRUE(again.Existed());
    EXPECT_EQ(again.Memory()[0], std::byte{7});
  }
  Objects().CloseBlock(clone);
  NamedBlock fresh(Objects(), name, 64, false);
  EXPECT_FALSE(fresh.Existed());
  EXPECT_EQ(fresh.Memory()[0], std::byte{0});
}

// The owners of a link's handles keep its objects: a block and an event that
// outlive the link still work and close through them, which lets both go (a
// new link makes them anew: zero bytes, no signal).
TEST(MappedObject, ABlockAndAnEventOutlivingTheirLinkCloseCleanly) {
  const WideString name = UniqueName("nxTest-outlive-");
  const WideString eventName = UniqueName("nxTest-outlive-event-");
  auto link = std::make_unique<test::TestLink>(0x5EED0002);
  ASSERT_NE(link->link, nullptr) << link->error;
  auto block = std::make_unique<NamedBlock>(link->link->Objects(), name, 64, true);
  ASSERT_NE(block->Memory(), nullptr);
  platform::ErrorOr<TtsNamedEvent> opened =
      TtsNamedEvent::Open(link->link->Objects(), eventName.View());
  ASSERT_FALSE(opened.IsError());
  auto event = std::make_unique<TtsNamedEvent>(opened.ReleaseValue());
  link.reset();

  block->Memory()[0] = std::byte{7};
  ASSERT_TRUE(platform::SetEventSignal(event->Handle()));
  // A signal left pending: it goes with the event, if the event goes.
  ASSERT_TRUE(platform::SetEventSignal(event->Handle()));
  EXPECT_EQ(platform::WaitForEventSignal(event->Handle(), 0), platform::EventWait::kSignalled);
  ASSERT_TRUE(platform::SetEventSignal(event->Handle()));
  block.reset();
  event.reset();

  test::TestLink again(0x5EED0002);
  ASSERT_NE(again.link, nullptr) << again.error;
  NamedBlock fresh(again.link->Objects(), name, 64, false);
  EXPECT_FALSE(fresh.Existed());
  ASSERT_NE(fresh.Memory(), nullptr);
  EXPECT_EQ(fresh.Memory()[0], std::byte{0});
  platform::ErrorOr<platform::EventHandle> reopened =
      again.link->Objects().OpenNamedEvent(eventName.View());
  ASSERT_FALSE(reopened.IsError());
  EXPECT_EQ(platform::WaitForEventSignal(reopened.Value(), 0), platform::EventWait::kTimedOut);
  again.link->Objects().CloseEvent(reopened.Value());
}

TEST(MappedObject, MappedStreamWritesNothingPastItsEnd) {
  std::byte region[8]{};
  ThCustomMappedStream stream(region, 8);
  EXPECT_EQ(stream.Size(), 8);
  const char bytes[] = "123456789";
  stream.SetPosition(4);
  EXPECT_EQ(stream.Write(bytes, 5), 0u);
  EXPECT_EQ(region[4], std::byte{0});
  EXPECT_EQ(stream.Write(bytes, 4), 4u);
  EXPECT_EQ(region[7], std::byte{'4'});
}

}  // namespace
}  // namespace nx::testing
