/*
 * Tests the stream classes through the shared TStream interface: a growable memory stream, a
 * counting stream that reads back nothing, a fixed memory stream bound to a caller's region, and a
 * file stream that round-trips with memory streams. Each test writes, seeks and reads, then checks
 * the bytes through ContentOf and the exceptions thrown for reads past the end, negative seeks and
 * writes beyond a fixed region. FileStreamTest gives each test its own temporary file and deletes
 * it at teardown.
 */
#include "base/Streams.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>

#include "ByteBuilder.h"

namespace nx {
namespace {

using testing::ContentOf;

TEST(MemoryStream, WriteSeekReadAndGapReadsAsZeros) {
  TMemoryStream stream;
  stream.WriteBuffer("abc", 3);
  // The position goes to 5 while the size is 3, so the write leaves bytes 3 and 4 unwritten, and
  // they are expected to read as zero.
  stream.SetPosition(5);
  stream.WriteBuffer("z", 1);
  EXPECT_EQ(ContentOf(stream), (std::vector<std::uint8_t>{'a', 'b', 'c', 0, 0, 'z'}));
  stream.SetPosition(1);
  char out[8] = {};
  // From position 1 of 6 bytes only 5 remain, so Read returns 5 instead of throwing; ReadBuffer
  // below needs the full count and throws at the end.
  EXPECT_EQ(stream.Read(out, sizeof out), 5u);  // stops at the end
  EXPECT_THROW(stream.ReadBuffer(out, 1), EReadError);
  // A negative absolute position throws EStreamError rather than being clamped to 0.
  EXPECT_THROW(stream.Seek(-1, TSeekOrigin::soBeginning), EStreamError);
}

TEST(MemoryStream, ShrinkingKeepsThePrefixAndClampsThePosition) {
  TMemoryStream stream;
  stream.WriteBuffer("abcdef", 6);
  // The position was 6 after the write; cutting the size to 2 moves it to the new end.
  stream.SetSize(2);
  EXPECT_EQ(stream.Position(), 2);
  EXPECT_EQ(ContentOf(stream), (std::vector<std::uint8_t>{'a', 'b'}));
  stream.Clear();
  EXPECT_EQ(stream.Size(), 0);
  // Clear must also report zero capacity, not only zero size.
  EXPECT_EQ(stream.Capacity(), 0u);
}

// A writer that goes back to fill in a length, as the transport's writers do:
// the counting stream ends at the size a memory stream reaches.
TEST(CountingStream, CountsWhatAMemoryStreamWouldHold) {
  // The same lambda runs on both streams, so any mismatch comes from the stream class; the final
  // SetPosition(end) leaves the position short of the size, so position is compared as well as
  // size.
  const auto write = [](TStream& stream) {
    stream.WriteBuffer("0000", 4);
    stream.WriteBuffer("payload", 7);
    const std::int64_t end = stream.Position();
    stream.SetPosition(0);
    stream.WriteBuffer("0007", 4);
    stream.Seek(3, TSeekOrigin::soEnd);
    stream.WriteBuffer("x", 1);
    stream.SetPosition(end);
  };
  TMemoryStream memory;
  TCountingStream counter;
  write(memory);
  write(counter);
  EXPECT_EQ(counter.Size(), memory.Size());
  EXPECT_EQ(counter.Position(), memory.Position());
  char byte = 0;
  // The counting stream keeps no bytes, so Read gives 0 although its size is non-zero.
  EXPECT_EQ(counter.Read(&byte, 1), 0u);
  EXPECT_THROW(counter.Seek(-1, TSeekOrigin::soBeginning), EStreamError);
  counter.SetSize(2);
  EXPECT_EQ(counter.Size(), 2);
  EXPECT_EQ(counter.Position(), 2);
}

TEST(FixedMemoryStream, NeverGrowsBeyondItsRegion) {
  std::array<std::byte, 4> region{};
  TFixedMemoryStream stream(region, 0);
  // Five bytes into a four-byte region throws, but the four that fit stay written: size 4 and 'd'
  // in the last slot.
  EXPECT_THROW(stream.WriteBuffer("abcde", 5), EWriteError);
  EXPECT_EQ(stream.Size(), 4);  // what fitted was written
  EXPECT_EQ(static_cast<char>(region[3]), 'd');
  EXPECT_THROW(stream.SetSize(5), EWriteError);

  const std::array<std::byte, 2> readOnly{std::byte{1}, std::byte{2}};
  // Built from a const span, the stream can only be read, and any write throws.
  TFixedMemoryStream reader{std::span<const std::byte>(readOnly)};
  EXPECT_THROW(reader.WriteBuffer("x", 1), EWriteError);
  std::uint8_t out[2] = {};
  reader.ReadBuffer(out, 2);
  EXPECT_EQ(out[1], 2);
}

class FileStreamTest : public ::testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove(FPath); }
  std::u16string Path() const { return FPath.u16string(); }

 private:
  std::filesystem::path FPath =
      std::filesystem::temp_directory_path() /
      ("nx-streams-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
       ::testing::UnitTest::GetInstance()->current_test_info()->name());
};

TEST_F(FileStreamTest, WritesReadsResizesAndRoundTripsThroughMemoryStreams) {
  {
    TFileStream file(Path(), TFileMode::fmCreate);
    file.WriteBuffer("hello world", 11);
    EXPECT_EQ(file.Size(), 11);
    // SetSize cuts the file itself, so only "hello" can be read back and one more byte throws.
    file.SetSize(5);
    EXPECT_EQ(file.Size(), 5);
    file.SetPosition(0);
    char out[5];
    file.ReadBuffer(out, 5);
    EXPECT_EQ(std::string(out, 5), "hello");
    EXPECT_THROW(file.ReadBuffer(out, 1), EReadError);
  }
  TMemoryStream memory;
  memory.LoadFromFile(Path());
  EXPECT_EQ(ContentOf(memory), (std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}));
  // LoadFromFile leaves the position at 0, so the seek to the end is needed before appending "!".
  EXPECT_EQ(memory.Position(), 0);
  memory.Seek(0, TSeekOrigin::soEnd);
  memory.WriteBuffer("!", 1);
  memory.SaveToFile(Path());
  TFileStream reopened(Path(), TFileMode::fmOpenRead);
  EXPECT_EQ(reopened.Size(), 6);
  EXPECT_THROW(TFileStream(Path() + u"-missing", TFileMode::fmOpenRead), EFOpenError);
}

}  // namespace
}  // namespace nx
