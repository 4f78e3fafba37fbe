#include "security/hClearStrings.h"

#include <gtest/gtest.h>

#include <memory>

#include "ReleaseWatch.h"

namespace nx {
namespace {

using testing::ReleaseWatch;

constexpr char kSecret[] = "correct horse battery staple";

TEST(SecuredMemoryStream, DestructionZeroesTheBufferBeyondTheDataToo) {
  ReleaseWatch watch;
  {
    ThSecuredMemoryStream stream;
    stream.SetCapacity(64);
    stream.WriteBuffer("0123456789", 10);  // 10 bytes in a larger buffer
  }
  EXPECT_EQ(watch.Released(), 1);
  EXPECT_EQ(watch.Dirty(), 0);
}

// Every buffer a secured stream lets go of is zeroed, not only the last one.
TEST(SecuredMemoryStream, GrowthShrinkClearAndLoadReleaseZeroedBuffers) {
  ReleaseWatch watch;
  {
    ThSecuredMemoryStream stream;
    for (int i = 0; i < 200; ++i) stream.WriteBuffer(kSecret, sizeof kSecret);  // grows repeatedly
    stream.SetSize(3);
    stream.SetCapacity(3);  // shrinks into a new buffer
    stream.Clear();
    TMemoryStream source;
    source.WriteBuffer(kSecret, sizeof kSecret);
    stream.LoadFromStream(source);
    source.Clear();  // a plain stream: its buffer is counted but not required to be clean
  }
  EXPECT_GE(watch.Released(), 5);
  EXPECT_EQ(watch.Dirty(), 1);  // only the plain stream's buffer
}

TEST(SecuredMemoryStream, ShrinkingZeroesTheCutOffBytesAtOnce) {
  TnxSecuredMemoryStream stream;
  stream.WriteBuffer(kSecret, sizeof kSecret);
  stream.SetSize(2);
  const std::byte* memory = stream.Memory();
  for (std::size_t i = 2; i < sizeof kSecret; ++i) EXPECT_EQ(memory[i], std::byte{0}) << i;
}

TEST(WipeStrings, OverwriteAndEmptyWithoutTouchingCopies) {
  AnsiString ansi(kSecret);
  const AnsiString copy = ansi;
  const char* storage = ansi.data();
  const std::size_t length = ansi.size();
  WipeAnsiString(ansi);
  EXPECT_TRUE(ansi.empty());
  EXPECT_EQ(copy, kSecret);
  // Still the same block: the text is now question marks (the first one is
  // the terminator of the empty string).
  EXPECT_EQ(std::string(storage + 1, length - 1), std::string(length - 1, '?'));

  WideString wide(u"a wide secret that lives on the heap");
  const WideString wideCopy = wide;
  const char16_t* wideStorage = wide.data();
  const std::size_t wideLength = wide.size();
  WipeWideString(wide);
  EXPECT_TRUE(wide.empty());
  EXPECT_EQ(wideCopy, u"a wide secret that lives on the heap");
  EXPECT_EQ(std::u16string(wideStorage + 1, wideLength - 1), std::u16string(wideLength - 1, u'?'));
}

}  // namespace
}  // namespace nx
