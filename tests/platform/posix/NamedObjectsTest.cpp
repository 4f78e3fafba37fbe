// The process's handles to a named block or event share one hold on it: a
// clone or a second open of a name this process holds touches no file, and
// only the last of the process's handles lets go (the last holder of all
// removes the file). Closing any other handle must leave the object named, or
// another process opening the name would get a new, empty block.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "platform/SharedMemory.h"
#include "platform/posix/PrivateDirectory.h"

namespace nx::platform::posix {
namespace {

std::u16string UniqueName(const char* what) {
  std::random_device random;
  const std::string text = std::string("nx-test-") + what + "-" + std::to_string(::getpid()) + "-" +
                           std::to_string(random());
  return std::u16string(text.begin(), text.end());
}

bool FileIsNamed(char kind, const std::u16string& name) {
  std::string entry(1, kind);
  entry += '-';
  entry += std::string(name.begin(), name.end());
  return std::filesystem::exists(PrivateDirectory::Instance().PathOf(entry));
}

// Handles: 0 the block made, 1 its clone, 2 a second open of its name.
struct CloseOrder {
  const char* label;
  std::array<int, 3> order;
};

void PrintTo(const CloseOrder& order, std::ostream* out) { *out << order.label; }

class HeldBlock : public testing::TestWithParam<CloseOrder> {};

TEST_P(HeldBlock, StaysNamedUntilTheProcessLetsGoOfItsLastHandle) {
  const std::u16string name = UniqueName("held");
  const Mapping made = CreateOrOpenMapping({name, 4096, true, kInvalidFileHandle});
  ASSERT_NE(made.handle, 0u);
  EXPECT_FALSE(made.existed);
  const MappingHandle clone = DuplicateMapping(made.handle);
  ASSERT_NE(clone, 0u);
  const Mapping again = CreateOrOpenMapping({name, 64, true, kInvalidFileHandle});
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
    CloseMapping(handles[order[i]]);
    const bool last = i + 1 == order.size();
    EXPECT_EQ(FileIsNamed('b', name), !last) << "after closing handle " << order[i];
  }
  // Gone with its last handle: the name makes a new, zero-filled block.
  const Mapping fresh = CreateOrOpenMapping({name, 4096, true, kInvalidFileHandle});
  ASSERT_NE(fresh.handle, 0u);
  EXPECT_FALSE(fresh.existed);
  const MappedView view = MapWholeMapping(fresh.handle, false);
  ASSERT_NE(view.memory, nullptr);
  EXPECT_EQ(view.memory[0], std::byte{0});
  UnmapMapping(view);
  CloseMapping(fresh.handle);
  EXPECT_FALSE(FileIsNamed('b', name));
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
  const std::u16string name = UniqueName("event");
  const EventHandle waiter = CreateOrOpenNamedEvent(name);
  ASSERT_NE(waiter, 0u);
  const EventHandle signaller = CreateOrOpenNamedEvent(name);
  ASSERT_NE(signaller, 0u);
  ASSERT_TRUE(SetEventSignal(signaller));
  CloseEvent(signaller);
  EXPECT_TRUE(FileIsNamed('e', name));
  EXPECT_EQ(WaitForEventSignal(waiter, 1000), EventWait::kSignalled);
  // Auto-reset: taken by the wait.
  EXPECT_EQ(WaitForEventSignal(waiter, 0), EventWait::kTimedOut);
  CloseEvent(waiter);
  EXPECT_FALSE(FileIsNamed('e', name));
}

}  // namespace
}  // namespace nx::platform::posix
