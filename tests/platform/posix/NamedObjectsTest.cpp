// The process's handles to a named block or event share one hold on it: a
// clone or a second open of a name this process holds touches no file, and
// only the last of the process's handles lets go (the last holder of all
// removes the file). Closing any other handle must leave the object named, or
// another process opening the name would get a new, empty block. The owner of
// the handles is the link's NamedObjects, over its private directory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <errno.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "OwnedObjects.h"
#include "platform/SharedMemory.h"

namespace nx::platform::posix {
namespace {

std::u16string UniqueName(const char* what) {
  std::random_device random;
  const std::string text = std::string("nx-test-") + what + "-" + std::to_string(::getpid()) + "-" +
                           std::to_string(random());
  return std::u16string(text.begin(), text.end());
}

using Owner = test::OwnedObjects;

// Handles: 0 the block made, 1 its clone, 2 a second open of its name.
struct CloseOrder {
  const char* label;
  std::array<int, 3> order;
};

void PrintTo(const CloseOrder& order, std::ostream* out) { *out << order.label; }

class HeldBlock : public testing::TestWithParam<CloseOrder> {};

TEST_P(HeldBlock, StaysNamedUntilTheProcessLetsGoOfItsLastHandle) {
  Owner owner;
  const std::u16string name = UniqueName("held");
  const Mapping made = owner.Block(name, 4096);
  ASSERT_NE(made.handle, 0u);
  EXPECT_FALSE(made.existed);
  const MappingHandle clone = owner.objects.DuplicateBlock(made.handle, false).Value();
  ASSERT_NE(clone, 0u);
  const Mapping again = owner.Block(name, 64);
  ASSERT_NE(again.handle, 0u);
  EXPECT_TRUE(again.existed);
  std::vector<MappingHandle> handles{made.handle, clone, again.handle};

  // All three are the one block, at the first size.
  const MappedView first = MapWholeMapping(made.handle, true);
  const MappedView second = MapWholeMapping(again.handle, true);
  ASSERT_NE(first.memory, nullptr);
  ASSERT_NE(second.memory, nullptr);
  EXPECT_EQ(second.size, 4096u);
  std::memcpy(first.memory, "shared", 6);
  EXPECT_EQ(std::memcmp(second.memory, "shared", 6), 0);
  UnmapMapping(first);
  UnmapMapping(second);

  const std::array<int, 3> order = GetParam().order;
  for (std::size_t i = 0; i < order.size(); ++i) {
    owner.objects.CloseBlock(handles[order[i]]);
    const bool last = i + 1 == order.size();
    EXPECT_EQ(owner.FileIsNamed('b', name), !last) << "after closing handle " << order[i];
  }
  // Gone with its last handle: the name makes a new, zero-filled block.
  const Mapping fresh = owner.Block(name, 4096);
  ASSERT_NE(fresh.handle, 0u);
  EXPECT_FALSE(fresh.existed);
  const MappedView view = MapWholeMapping(fresh.handle, false);
  ASSERT_NE(view.memory, nullptr);
  EXPECT_EQ(view.memory[0], std::byte{0});
  UnmapMapping(view);
  owner.objects.CloseBlock(fresh.handle);
  EXPECT_FALSE(owner.FileIsNamed('b', name));
}

INSTANTIATE_TEST_SUITE_P(EveryCloseOrder, HeldBlock,
                         testing::Values(CloseOrder{"MadeCloneAgain", {0, 1, 2}},
                                         CloseOrder{"CloneAgainMade", {1, 2, 0}},
                                         CloseOrder{"AgainMadeClone", {2, 0, 1}},
                                         CloseOrder{"CloneMadeAgain", {1, 0, 2}}),
                         [](const testing::TestParamInfo<CloseOrder>& param) {
                           return std::string(param.param.label);
                         });

// A second open of an event this process holds is the same event, and closing
// it leaves the event to the other handle.
TEST(HeldEvent, ASecondOpenIsTheSameEventAndClosingItKeepsTheFirst) {
  Owner owner;
  const std::u16string name = UniqueName("event");
  const EventHandle waiter = owner.Event(name);
  ASSERT_NE(waiter, 0u);
  const EventHandle signaller = owner.Event(name);
  ASSERT_NE(signaller, 0u);
  ASSERT_TRUE(SetEventSignal(signaller));
  owner.objects.CloseEvent(signaller);
  EXPECT_TRUE(owner.FileIsNamed('e', name));
  EXPECT_EQ(WaitForEventSignal(waiter, 1000), EventWait::kSignalled);
  // Auto-reset: taken by the wait.
  EXPECT_EQ(WaitForEventSignal(waiter, 0), EventWait::kTimedOut);
  owner.objects.CloseEvent(waiter);
  EXPECT_FALSE(owner.FileIsNamed('e', name));
}

// Two owners in one process (two links) hold a block as two processes would:
// the last handle of one lets go of its hold only, and the block, its bytes
// and its name stay with the other.
TEST(HeldBlock, TwoOwnersOfOneProcessHoldItApart) {
  Owner first;
  Owner second;
  const std::u16string name = UniqueName("owners");
  const Mapping made = first.Block(name, 4096);
  ASSERT_NE(made.handle, 0u);
  const Mapping opened = second.Block(name, 64);
  ASSERT_NE(opened.handle, 0u);
  EXPECT_TRUE(opened.existed);
  const MappedView view = MapWholeMapping(made.handle, true);
  ASSERT_NE(view.memory, nullptr);
  std::memcpy(view.memory, "kept", 4);
  UnmapMapping(view);
  first.objects.CloseBlock(made.handle);
  EXPECT_TRUE(second.FileIsNamed('b', name));
  const MappedView kept = MapWholeMapping(opened.handle, false);
  ASSERT_NE(kept.memory, nullptr);
  EXPECT_EQ(kept.size, 4096u);
  EXPECT_EQ(std::memcmp(kept.memory, "kept", 4), 0);
  UnmapMapping(kept);
  second.objects.CloseBlock(opened.handle);
  EXPECT_FALSE(second.FileIsNamed('b', name));
}

// A name nobody holds is no block when only an existing one is asked for,
// and the error names the file.
TEST(HeldBlock, OnlyAnExistingBlockIsOpenedWhenAskedSo) {
  Owner owner;
  const std::u16string name = UniqueName("absent");
  MappingRequest request{name, 4096, true, kInvalidFileHandle};
  request.existingOnly = true;
  const ErrorOr<Mapping> absent = owner.objects.OpenBlock(request);
  ASSERT_TRUE(absent.IsError());
  EXPECT_EQ(absent.Error().code, static_cast<std::uint32_t>(ENOENT));
  EXPECT_NE(absent.Error().object.find(u"b-nx-test-absent"), std::u16string::npos);
  EXPECT_FALSE(owner.FileIsNamed('b', name));
}

}  // namespace
}  // namespace nx::platform::posix
