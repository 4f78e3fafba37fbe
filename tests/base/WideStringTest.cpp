/*
 * Tests that WideString leaves no copy of its text in memory it gives up: heap blocks released at
 * destruction or replaced on growth, the object's own small buffer, a moved-from source, the Wipe
 * and Blank calls, and the results of the Utf8.h conversions. Heap release is watched through
 * ReleaseWatch, whose Dirty() count is expected to stay at zero. Tests that inspect the object
 * itself build it with placement new in a byte array, so its storage can still be read after the
 * destructor has run.
 */
#include "base/WideString.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "ReleaseWatch.h"
#include "base/Utf8.h"

namespace nx {
namespace {

using testing::ReleaseWatch;

// Whether `size` bytes at `data` still hold the first two characters of `text`.
bool HoldsText(const void* data, std::size_t size, const char16_t* text) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  const auto* pattern = reinterpret_cast<const unsigned char*>(text);
  // Only the first two characters are searched, so a partial remnant is still found, and they are
  // matched at any byte offset.
  return std::search(bytes, bytes + size, pattern, pattern + 2 * sizeof(char16_t)) != bytes + size;
}

bool AllZero(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  return std::all_of(bytes, bytes + size, [](unsigned char b) { return b == 0; });
}

TEST(WideString, ReleasedAndReallocatedHeapBlocksAreZeroed) {
  ReleaseWatch watch;
  {
    WideString text(u"a secret long enough to live on the heap");
    // Ten doublings force reallocations, each old block a release; together with the copy below,
    // at least 11 releases are expected.
    for (int i = 0; i < 10; ++i) text += text;  // several reallocations
  }
  { WideString copy = WideString(u"another secret that needs a heap block"); }
  EXPECT_GE(watch.Released(), 11);
  EXPECT_EQ(watch.Dirty(), 0);
}

TEST(WideString, ObjectStorageIsZeroedOnDestructionIncludingTheSmallBuffer) {
  // "pw" stays short enough for the small buffer, while the long sample goes to the heap.
  const char16_t* samples[] = {u"pw", u"a secret long enough to live on the heap"};
  for (const char16_t* sample : samples) {
    // A byte array outlives the object placed in it, so its bytes can be searched after the
    // destructor runs.
    alignas(WideString) unsigned char storage[sizeof(WideString)];
    auto* text = new (storage) WideString(sample);
    text->append(u"!");
    // This ASSERT proves the text was present, so the later absence check means something.
    ASSERT_TRUE(HoldsText(text->data(), text->size() * sizeof(char16_t), sample));
    text->~WideString();
    EXPECT_FALSE(HoldsText(storage, sizeof(storage), sample));
  }
}

TEST(WideString, SmallBufferLeftBehindByGrowthIsZeroed) {
  alignas(WideString) unsigned char storage[sizeof(WideString)];
  auto* text = new (storage) WideString(u"pin1234");
  // Growth moves the text to the heap; the small buffer it leaves must be zeroed, although the
  // object no longer uses it.
  text->append(u" grows beyond the small buffer");
  text->~WideString();
  EXPECT_FALSE(HoldsText(storage, sizeof(storage), u"pin1234"));
  // HoldsText matches two characters, so "1234" checks the tail as well as the head.
  EXPECT_FALSE(HoldsText(storage, sizeof(storage), u"1234"));
}

TEST(WideString, MovedFromStringKeepsNoText) {
  WideString source(u"pw12");
  // The short text lives inside source's object, and the 8 units from that address must be zero
  // after the move.
  const char16_t* inObject = source.data();
  WideString target(std::move(source));
  EXPECT_EQ(target, u"pw12");
  EXPECT_TRUE(source.empty());
  EXPECT_TRUE(AllZero(inObject, 8 * sizeof(char16_t)));

  WideString assigned;
  WideString other(u"pw34");
  const char16_t* otherBuffer = other.data();
  assigned = std::move(other);
  EXPECT_EQ(assigned, u"pw34");
  EXPECT_TRUE(AllZero(otherBuffer, 8 * sizeof(char16_t)));

  // From the base type, as conversions hand their results over.
  WideStringBase base(u"w4567");
  const char16_t* baseBuffer = base.data();
  WideString fromBase(std::move(base));
  EXPECT_EQ(fromBase, u"w4567");
  EXPECT_TRUE(AllZero(baseBuffer, 8 * sizeof(char16_t)));
}

TEST(WideString, WipeEmptiesAndZeroes) {
  WideString text(u"a secret long enough to live on the heap");
  ReleaseWatch watch;
  text.Wipe();
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(watch.Dirty(), 0);
  // Wipe gives its heap block back, one release, and zeroes it.
  EXPECT_EQ(watch.Released(), 1);
  // capacity() + 1 includes the terminator slot.
  EXPECT_TRUE(AllZero(text.data(), (text.capacity() + 1) * sizeof(char16_t)));
}

// A string filled again and again keeps its block, zeroed between texts: a
// shorter text after a longer one leaves nothing of the longer one behind.
TEST(WideString, BlankKeepsTheBlockAndZeroesIt) {
  WideString text(u"a secret long enough to live on the heap");
  const char16_t* block = text.data();
  const std::size_t capacity = text.capacity();
  ReleaseWatch watch;
  // Blank keeps the block and zeroes it in place, so no release is expected.
  text.Blank();
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(text.data(), block);
  EXPECT_EQ(text.capacity(), capacity);
  EXPECT_EQ(watch.Released(), 0);
  EXPECT_TRUE(AllZero(block, (capacity + 1) * sizeof(char16_t)));
  text = u"short";
  EXPECT_EQ(text.data(), block);
  EXPECT_EQ(text.View(), u"short");
  // "short" fills units 0 to 4 with its terminator at 5; units 6 up to capacity, capacity - 5 of
  // them, must still be zero.
  EXPECT_TRUE(AllZero(block + 6, (capacity - 5) * sizeof(char16_t)));
}

TEST(WideString, ConversionBuffersAreZeroedToo) {
  ReleaseWatch watch;
  { const Utf8Bytes bytes = WideToUtf8(u"password"); }
  { const WideString wide = Utf8ToWide("a long password in UTF-8 bytes"); }
  // The Utf8Bytes and the WideString are released at the end of their braces, and both blocks must
  // be zeroed.
  EXPECT_GE(watch.Released(), 2);
  EXPECT_EQ(watch.Dirty(), 0);
}

}  // namespace
}  // namespace nx
