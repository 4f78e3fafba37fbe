/*
 * Checks ThStream's wire format and its guards on bad input. A table of encoding cases, each with
 * a writer, its exact expected bytes and a reader, runs over a growable memory stream, a fixed
 * 256-byte region and a temporary file through one parameterized fixture. Each case wraps the
 * fixture's stream in a fresh ThStream, clears it, writes, compares the raw content, rewinds and
 * reads back. Further suites feed hand-built bytes to the UTF-8 decoder and to length-prefixed
 * reads, and check that declared lengths and counts beyond the data raise EReadError. Standalone
 * tests cover copying into a fixed stream, skipping, moving, clearing and long mixed text.
 */
#include "transport/hStream.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>

#include "ByteBuilder.h"

namespace nx {
namespace {

using testing::ByteBuilder;
using testing::ContentOf;
using testing::Fill;
using Bytes = std::vector<std::uint8_t>;

// Joins two byte vectors so decode cases can be written as a run of ASCII plus a tail. The left
// side is taken by value, so it is appended to in place and returned.
Bytes operator+(Bytes left, const Bytes& right) {
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

// --- Every encoding over every kind of stream --------------------------------

struct EncodingCase {
  // Passed to SCOPED_TRACE, so a failing expectation names the case it came from.
  const char* name;
  std::function<void(ThStream&)> write;
  // The whole stream content after the write, starting at offset 0. An empty vector means the
  // write must add nothing.
  Bytes bytes;
  std::function<void(ThStream&)> readBack;  // expects the value written
};

// Built once, on the first call, and reused by every stream kind. The lambdas capture nothing, so
// sharing them across tests carries no state.
const std::vector<EncodingCase>& EncodingCases() {
  static const std::vector<EncodingCase> cases = {
      {"Byte",
       [](ThStream& s) { s.WriteByte(0xAB); },
       {0xAB},
       [](ThStream& s) { EXPECT_EQ(s.ReadByte(), 0xAB); }},
      {"Boolean",
       [](ThStream& s) {
         // Each boolean takes one byte, 1 for true and 0 for false.
         s.WriteBoolean(true);
         s.WriteBoolean(false);
       },
       {1, 0},
       [](ThStream& s) {
         EXPECT_TRUE(s.ReadBoolean());
         EXPECT_FALSE(s.ReadBoolean());
       }},
      {"Word",
       [](ThStream& s) { s.WriteWord(0x1234); },
       {0x34, 0x12},
       [](ThStream& s) { EXPECT_EQ(s.ReadWord(), 0x1234); }},
      {"SmallInt",
       [](ThStream& s) { s.WriteSmallInt(-2); },
       {0xFE, 0xFF},
       [](ThStream& s) { EXPECT_EQ(s.ReadSmallInt(), -2); }},
      {"DWORD",
       [](ThStream& s) { s.WriteDWORD(0xDEADBEEF); },
       {0xEF, 0xBE, 0xAD, 0xDE},
       [](ThStream& s) { EXPECT_EQ(s.ReadDWORD(), 0xDEADBEEFu); }},
      {"Integer",
       [](ThStream& s) { s.WriteInteger(-1); },
       {0xFF, 0xFF, 0xFF, 0xFF},
       [](ThStream& s) { EXPECT_EQ(s.ReadInteger(), -1); }},
      {"Int64",
       [](ThStream& s) { s.WriteInt64(0x0102030405060708); },
       {8, 7, 6, 5, 4, 3, 2, 1},
       [](ThStream& s) { EXPECT_EQ(s.ReadInt64(), 0x0102030405060708); }},
      {"Double",
       [](ThStream& s) { s.WriteDouble(1.0); },
       {0, 0, 0, 0, 0, 0, 0xF0, 0x3F},
       [](ThStream& s) { EXPECT_EQ(s.ReadDouble(), 1.0); }},
      {"DateTime",
       [](ThStream& s) { s.WriteDateTime(1.5); },
       {0, 0, 0, 0, 0, 0, 0xF8, 0x3F},
       [](ThStream& s) { EXPECT_EQ(s.ReadDateTime(), 1.5); }},
      {"String", [](ThStream& s) { s.WriteString("ab"); }, ByteBuilder().Text("ab").Bytes(),
       [](ThStream& s) { EXPECT_EQ(s.ReadString(), "ab"); }},
      {"EmptyString",
       [](ThStream& s) { s.WriteString(""); },
       {0, 0, 0, 0},
       [](ThStream& s) { EXPECT_EQ(s.ReadString(), ""); }},
      {"WideString", [](ThStream& s) { s.WriteWideString(u"a\u00E9"); },
       ByteBuilder().Le32(2).Raw({'a', 0, 0xE9, 0}).Bytes(),
       [](ThStream& s) { EXPECT_EQ(s.ReadWideString(), u"a\u00E9"); }},
      {"Utf8Ascii", [](ThStream& s) { s.WriteWideStringInUTF8(u"Url"); },
       ByteBuilder().Text("Url").Bytes(),
       [](ThStream& s) { EXPECT_EQ(s.ReadWideStringInUTF8(), u"Url"); }},
      {"Utf8TwoBytes",
       [](ThStream& s) { s.WriteWideStringInUTF8(u"\u00E9"); },
       {2, 0, 0, 0, 0xC3, 0xA9},
       [](ThStream& s) { EXPECT_EQ(s.ReadWideStringInUTF8(), u"\u00E9"); }},
      {"Utf8ThreeBytes",
       [](ThStream& s) { s.WriteWideStringInUTF8(u"\u0800\uFFFF"); },
       {6, 0, 0, 0, 0xE0, 0xA0, 0x80, 0xEF, 0xBF, 0xBF},
       [](ThStream& s) { EXPECT_EQ(s.ReadWideStringInUTF8(), u"\u0800\uFFFF"); }},
      // U+1F600: each surrogate on its own, never one four-byte sequence.
      {"Utf8Supplementary",
       [](ThStream& s) { s.WriteWideStringInUTF8(u"\U0001F600"); },
       {6, 0, 0, 0, 0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80},
       [](ThStream& s) { EXPECT_EQ(s.ReadWideStringInUTF8(), u"\U0001F600"); }},
      {"Utf8Empty",
       [](ThStream& s) { s.WriteWideStringInUTF8(u""); },
       {0, 0, 0, 0},
       [](ThStream& s) { EXPECT_EQ(s.ReadWideStringInUTF8(), u""); }},
      {"Strings",
       [](ThStream& s) {
         // Each item of a narrow list is framed like a single String, after a 32-bit item count.
         const TWideStringList list{u"a", u"bc"};
         s.WriteStrings(&list);
       },
       ByteBuilder().Le32(2).Text("a").Text("bc").Bytes(),
       [](ThStream& s) {
         // The list starts with an item so the check shows that reading replaces the list's
         // contents instead of appending to them.
         TWideStringList list{u"stale"};
         s.ReadStrings(&list);
         EXPECT_EQ(list, (TWideStringList{u"a", u"bc"}));
       }},
      {"WideStrings",
       [](ThStream& s) {
         const TWideStringList list{u"a"};
         s.WriteWideStrings(&list);
       },
       ByteBuilder().Le32(1).Le32(1).Raw({'a', 0}).Bytes(),
       [](ThStream& s) {
         // The count is the number of items, and each item's length prefix counts UTF-16 units,
         // not bytes: "a" gives 1, then 'a',0.
         TWideStringList list{u"stale"};
         s.ReadWideStrings(&list);
         EXPECT_EQ(list, (TWideStringList{u"a"}));
       }},
      {"Stream",
       [](ThStream& s) {
         // The source's position is already 3, at its end, yet all three bytes are written.
         // WriteStream therefore does not copy from the current position, and it leaves the source
         // at its end.
         TMemoryStream source;
         source.WriteBuffer("xyz", 3);
         s.WriteStream(&source);
         EXPECT_EQ(source.Position(), 3);
       },
       ByteBuilder().Text("xyz").Bytes(),
       [](ThStream& s) {
         // Eleven old bytes sit in the destination, and after the read it holds exactly "xyz" and
         // is rewound to 0. Compare the fixed-region destination later, which is left at position
         // 3.
         TMemoryStream destination;
         destination.WriteBuffer("old content", 11);
         s.ReadStream(&destination);
         EXPECT_EQ(ContentOf(destination), (Bytes{'x', 'y', 'z'}));
         EXPECT_EQ(destination.Position(), 0);
       }},
      {"NullListsAndStreams",
       [](ThStream& s) {
         // A null list or stream writes no bytes at all, not even a zero count, which is why the
         // expected content is empty.
         s.WriteStrings(nullptr);
         s.WriteWideStrings(nullptr);
         s.WriteStream(nullptr);
       },
       {},
       [](ThStream& s) {
         // Reading into null consumes nothing, so the position stays at 0.
         s.ReadStrings(nullptr);
         s.ReadStream(nullptr);
         EXPECT_EQ(s.Position(), 0);
       }},
  };
  return cases;
}

enum class StreamKind { Memory, Fixed, File };

class EncodingTest : public ::testing::TestWithParam<StreamKind> {
 protected:
  // The fixed stream starts with size 0 over the 256-byte FRegion, so every case's bytes must fit
  // in 256. The file name carries gtest's random seed.
  void SetUp() override {
    switch (GetParam()) {
      case StreamKind::Memory:
        FStream = std::make_unique<TMemoryStream>();
        break;
      case StreamKind::Fixed:
        FStream = std::make_unique<TFixedMemoryStream>(FRegion, 0);
        break;
      case StreamKind::File:
        FPath =
            std::filesystem::temp_directory_path() /
            ("nx-encoding-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
        FStream = std::make_unique<TFileStream>(FPath.u16string(), TFileMode::fmCreate);
        break;
    }
  }
  void TearDown() override {
    // The stream is released before the file is removed, so the file is no longer held open when
    // remove runs.
    FStream.reset();
    if (!FPath.empty()) std::filesystem::remove(FPath);
  }
  // Reads the whole stream from offset 0 and leaves the position at its end. The test therefore
  // rewinds again before reading back.
  Bytes Content() {
    FStream->SetPosition(0);
    Bytes bytes(static_cast<std::size_t>(FStream->Size()));
    FStream->ReadBuffer(bytes.data(), bytes.size());
    return bytes;
  }

  // Declared before FStream, so it is destroyed after it and the fixed stream never outlives its
  // region.
  std::array<std::byte, 256> FRegion{};
  std::filesystem::path FPath;
  std::unique_ptr<TStream> FStream;
};

std::string StreamKindName(const ::testing::TestParamInfo<StreamKind>& testInfo) {
  switch (testInfo.param) {
    case StreamKind::Memory:
      return "Memory";
    case StreamKind::Fixed:
      return "Fixed";
    case StreamKind::File:
      return "File";
  }
  return "";
}

TEST_P(EncodingTest, WritesTheWireBytesAndReadsThemBack) {
  for (const EncodingCase& encoding : EncodingCases()) {
    SCOPED_TRACE(encoding.name);
    ThStream stream(*FStream);
    // One fixture stream serves every case, so clearing first keeps one case's bytes out of the
    // next case's expected content.
    stream.Clear();
    encoding.write(stream);
    EXPECT_EQ(Content(), encoding.bytes);
    stream.SetPosition(0);
    encoding.readBack(stream);
    // Position equal to Size proves the reader consumed exactly what the writer produced.
    EXPECT_EQ(stream.Position(), stream.Size()) << "everything written is read";
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, EncodingTest,
                         ::testing::Values(StreamKind::Memory, StreamKind::Fixed, StreamKind::File),
                         StreamKindName);

// --- Decoding the transport's UTF-8 ------------------------------------------

struct DecodeCase {
  const char* name;
  Bytes bytes;
  std::u16string expected;  // empty: the whole string is rejected
};

class Utf8DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

// The declared length is followed by the payload and a trailing '!'. Even a rejected string must
// consume exactly its declared bytes; for BadContinuation that leaves the position at 4 + 3 = 7.
TEST_P(Utf8DecodeTest, DecodesOrRejectsTheWholeString) {
  const DecodeCase& c = GetParam();
  TMemoryStream memory;
  Fill(memory, ByteBuilder().Le32(static_cast<std::int64_t>(c.bytes.size())).Bytes());
  memory.Seek(0, TSeekOrigin::soEnd);
  memory.WriteBuffer(c.bytes.data(), c.bytes.size());
  memory.WriteBuffer("!", 1);  // the next field must still be found
  memory.SetPosition(0);
  ThStream stream(memory);
  EXPECT_EQ(stream.ReadWideStringInUTF8().View(), c.expected);
  EXPECT_EQ(stream.Position(), static_cast<std::int64_t>(4 + c.bytes.size()));
}

// The four-byte sequence decodes to a surrogate pair, although the encoder itself writes
// supplementary characters as two three-byte halves. Both forms read back as the same UTF-16.
INSTANTIATE_TEST_SUITE_P(
    Transport, Utf8DecodeTest,
    ::testing::Values(DecodeCase{"LongAsciiThenAccent",
                                 {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 0xC3, 0xA9},
                                 u"abcdefghij\u00E9"},
                      DecodeCase{"AsciiBlocksThenAccent", Bytes(70, 'a') + Bytes{0xC3, 0xA9},
                                 std::u16string(70, u'a') + u"\u00E9"},
                      DecodeCase{"MalformedAfterAsciiBlocks", Bytes(64, 'a') + Bytes{0x80}, u""},
                      DecodeCase{
                          "FourByteSequenceBecomesAPair", {0xF0, 0x9F, 0x98, 0x80}, u"\U0001F600"},
                      DecodeCase{"BadContinuation", {'a', 0xC3, 0x41}, u""},
                      DecodeCase{"BadSecondContinuation", {0xE2, 0x82, 0x41}, u""},
                      DecodeCase{"CutOffAtTheEnd", {'a', 'b', 0xE2, 0x82}, u""},
                      DecodeCase{"StrayContinuationByte", {'a', 0x80, 'b'}, u""},
                      DecodeCase{"InvalidLeadByte", {0xF8, 0x80, 0x80, 0x80, 0x80}, u""},
                      DecodeCase{"BeyondUnicode", {0xF4, 0x90, 0x80, 0x80}, u""}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// --- Lengths from untrusted data ---------------------------------------------

TEST(ThStreamLengths, NegativeLengthsReadAsEmptyAndConsumeOnlyTheLength) {
  // Lengths of -5, -1 and INT32_MIN each read as an empty string and consume only their four
  // bytes, so the trailing 7 is read next.
  TMemoryStream memory;
  Fill(memory, ByteBuilder()
                   .Le32(-5)
                   .Le32(-1)
                   .Le32(std::numeric_limits<std::int32_t>::min())
                   .Raw({7})
                   .Bytes());
  ThStream stream(memory);
  EXPECT_EQ(stream.ReadString(), "");
  EXPECT_EQ(stream.ReadWideString(), u"");
  EXPECT_EQ(stream.ReadWideStringInUTF8(), u"");
  EXPECT_EQ(stream.ReadByte(), 7);
}

struct OversizedCase {
  const char* name;
  std::function<void(ThStream&)> read;
};

class OversizedLengthTest : public ::testing::TestWithParam<OversizedCase> {};

// A length beyond the remaining bytes fails before anything is allocated for
// it: 2^31-1 would otherwise ask for gigabytes.
TEST_P(OversizedLengthTest, RaisesTheReadError) {
  // Three bytes follow each length. 4 is one more than exists, while INT32_MAX checks that the
  // refusal comes before any allocation.
  for (const std::int64_t length :
       {std::int64_t{4}, std::int64_t{std::numeric_limits<std::int32_t>::max()}}) {
    TMemoryStream memory;
    Fill(memory, ByteBuilder().Le32(length).Ascii("abc").Bytes());
    ThStream stream(memory);
    EXPECT_THROW(GetParam().read(stream), EReadError) << length;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Transport, OversizedLengthTest,
    ::testing::Values(OversizedCase{"String", [](ThStream& s) { s.ReadString(); }},
                      OversizedCase{"WideString", [](ThStream& s) { s.ReadWideString(); }},
                      OversizedCase{"Utf8", [](ThStream& s) { s.ReadWideStringInUTF8(); }},
                      OversizedCase{"Strings",
                                    [](ThStream& s) {
                                      TWideStringList l;
                                      s.ReadStrings(&l);
                                    }},
                      OversizedCase{"WideStrings",
                                    [](ThStream& s) {
                                      TWideStringList l;
                                      s.ReadWideStrings(&l);
                                    }},
                      OversizedCase{"Stream",
                                    [](ThStream& s) {
                                      TMemoryStream m;
                                      s.ReadStream(&m);
                                    }},
                      OversizedCase{"Skip", [](ThStream& s) { s.SkipWideStringInUTF8(); }}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A list count beyond the data: the items that are there are read, then the
// first missing one raises the read error.
TEST(ThStreamLengths, ListsBeyondTheDataKeepTheItemsRead) {
  TWideStringList ansi;
  TMemoryStream memory;
  // The count claims 0x7FFFFFFF items but only two follow. The read raises on the third and leaves
  // "a" and "bc" in the list.
  Fill(memory, ByteBuilder().Le32(0x7FFFFFFF).Text("a").Text("bc").Bytes());
  ThStream stream(memory);
  EXPECT_THROW(stream.ReadStrings(&ansi), EReadError);
  EXPECT_EQ(ansi, (TWideStringList{u"a", u"bc"}));

  TWideStringList wide;
  // The same ThStream reads the refilled memory: a count of 3 with one item present keeps "x"
  // before the error.
  Fill(memory, ByteBuilder().Le32(3).Le32(1).Raw({'x', 0}).Bytes());
  EXPECT_THROW(stream.ReadWideStrings(&wide), EReadError);
  EXPECT_EQ(wide, (TWideStringList{u"x"}));
}

TEST(ThStreamLengths, ShortNumbersAndNegativeStreamLengthsFail) {
  TMemoryStream memory;
  Fill(memory, {1, 2, 3});
  ThStream stream(memory);
  // Three bytes are one short of a 32-bit integer.
  EXPECT_THROW(stream.ReadInteger(), EReadError);

  // Unlike the string reads, a negative stream length raises instead of reading as empty.
  Fill(memory, ByteBuilder().Le32(-1).Bytes());
  TMemoryStream destination;
  EXPECT_THROW(stream.ReadStream(&destination), EReadError);
}

TEST(ThStreamOperations, ReadStreamIntoAnotherKindLeavesThePositionAfterTheData) {
  TMemoryStream memory;
  Fill(memory, ByteBuilder().Text("xyz").Bytes());
  std::array<std::byte, 8> region{};
  // The 8-byte region is a capacity, and the destination's size becomes the 3 bytes copied in.
  TFixedMemoryStream destination(region, 8);
  ThStream stream(memory);
  stream.ReadStream(&destination);
  EXPECT_EQ(destination.Size(), 3);
  EXPECT_EQ(destination.Position(), 3);
  EXPECT_EQ(static_cast<char>(region[2]), 'z');
}

TEST(ThStreamOperations, SkipClearAndMoves) {
  TMemoryStream memory;
  Fill(memory, ByteBuilder().Text("skip").Raw({9}).Bytes());
  ThStream stream(memory);
  std::int32_t length = 0;
  // The overload with an out parameter reports the skipped length, 4 here. The position moves to
  // 8, after the prefix and the text.
  stream.SkipWideStringInUTF8(length);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(stream.ReadByte(), 9);
  // After reading the 9 the position is 9. Going back 5 gives 4, and going forward 4 returns to 8,
  // where the 9 is read again.
  stream.GoBack(5);
  stream.GoForward(4);
  EXPECT_EQ(stream.ReadByte(), 9);
  stream.Clear();
  EXPECT_EQ(stream.Size(), 0);
  // Clear also frees the memory stream's buffer, not only its size.
  EXPECT_EQ(memory.Capacity(), 0u);
}

TEST(ThStreamOperations, LongTextCrossesTheEncodingSlicesAndDecodingChunks) {
  // A two-byte sequence across the decoder's 8192-byte chunk boundary, a
  // surrogate pair, ASCII blocks and a long stretch of mixed text.
  WideString text(8191, u'a');
  // 8191 'a' characters place the two bytes of é at offsets 8191 and 8192, one on each side of the
  // boundary.
  text.append(u"\u00E9\U0001F600");
  // Every seventh of the 40000 characters is a three-byte euro sign, and the rest are ASCII.
  for (int i = 0; i < 40000; ++i) text.append(i % 7 == 0 ? u"\u20AC" : u"a");
  TMemoryStream memory;
  ThStream stream(memory);
  stream.WriteWideStringInUTF8(text);
  // The stream holds the 4-byte length prefix plus the encoded bytes, as counted by
  // TransportUtf8Length.
  EXPECT_EQ(stream.Size(), static_cast<std::int64_t>(4 + TransportUtf8Length(text)));
  stream.SetPosition(0);
  EXPECT_EQ(stream.ReadWideStringInUTF8(), text);
}

}  // namespace
}  // namespace nx
