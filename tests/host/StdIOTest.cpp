/*
 * Tests framed standard I/O, where a frame is a length prefix followed by that many bytes.
 * TFrameReader is fed by ReadAll from a writer thread in timed pieces; table-driven cases check
 * end of input, zero-length frames, truncated prefixes and bodies, zero bytes, the 64 MiB limit
 * and frames around the read-ahead buffer. The writer side goes through OutputCapture and
 * SplitFrames to check the byte layout, refusal of oversized text, writes to a closed pipe and two
 * threads writing at once.
 */
#include "host/uStdIO.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "Frames.h"
#include "OutputCapture.h"
#include "Pipe.h"

namespace nx::test {
namespace {

// Writes `pieces` into a pipe (pausing between them, so that the reader sees
// them arrive separately), closes it, and reads messages until a read fails.
std::vector<std::string> ReadAll(const std::vector<std::string>& pieces) {
  Pipe pipe;
  // The writer has its own thread because a large body, such as the 64 MiB case, does not fit in a
  // pipe's buffer and would block a writer that had no reader draining it.
  std::thread writer([&] {
    for (const auto& piece : pieces) {
      platform::WriteAll(pipe.WriteEnd(), piece.data(), piece.size());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Closing the write end is what makes Read return false once the buffered bytes run out,
    // ending the loop.
    pipe.CloseWriteEnd();
  });
  std::vector<std::string> texts;
  TFrameReader input(pipe.ReadEnd());
  SecureBytes text;
  while (input.Read(text)) texts.emplace_back(text.View());
  writer.join();
  return texts;
}

struct ReadCase {
  const char* name;
  std::vector<std::string> pieces;
  std::vector<std::string> expected;
};

TEST(StdIORead, FramingTable) {
  const std::string hello = Frame(R"({"a":1})");
  // As the cases show, a zero-length frame stops reading even when whole frames follow it, and
  // input that ends inside a prefix or a body yields nothing for that frame. In "body in several
  // pieces", FrameWithLength(6, "ab") announces 6 bytes, and "cd" and "ef" complete them into
  // "abcdef". In the zero-byte case, the text stops at "abc" but all 7 announced bytes are
  // consumed, so "next" still comes out whole.
  const std::vector<ReadCase> cases = {
      {"one frame, then end of input", {hello}, {R"({"a":1})"}},
      {"two frames in one write", {hello + Frame("xy")}, {R"({"a":1})", "xy"}},
      {"zero length ends reading", {Frame("") + hello}, {}},
      {"frame, then zero length, then a frame", {hello + Frame("") + hello}, {R"({"a":1})"}},
      {"1 byte of a prefix", {std::string("\x05", 1)}, {}},
      {"3 bytes of a prefix", {std::string("\x05\x00\x00", 3)}, {}},
      {"body shorter than announced", {FrameWithLength(10, "abc")}, {}},
      {"body in several pieces", {FrameWithLength(6, "ab"), "cd", "ef"}, {"abcdef"}},
      {"prefix in pieces", {std::string("\x02\x00", 2), std::string("\x00\x00", 2) + "ok"}, {"ok"}},
      {"text ends at its first zero byte",
       {FrameWithLength(7, std::string("abc\0def", 7)) + Frame("next")},
       {"abc", "next"}},
      {"bytes are kept as they came", {Frame("a\xff\xc3\xa9")}, {"a\xff\xc3\xa9"}},
      {"length above 64 MiB refused", {FrameWithLength(64u * 1024 * 1024 + 1, "x")}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadAll(c.pieces), c.expected) << c.name;
  }
}

// The reader reads ahead: frames that straddle the end of what it buffered,
// or are longer than it buffers, come out whole and in order.
TEST(StdIORead, FramesAcrossTheReadAhead) {
  const auto text = [](std::size_t size, char fill) { return std::string(size, fill); };
  std::vector<std::string> many;
  std::string manyInOneWrite;
  // The bodies run from 293 to 299 bytes (i % 7), so frame boundaries land at varying offsets
  // inside the read-ahead buffer.
  for (int i = 0; i < 200; ++i) {
    many.push_back(text(293 + i % 7, static_cast<char>('a' + i % 26)));
    manyInOneWrite += Frame(many.back());
  }
  const std::size_t ahead = TFrameReader::kReadAhead;
  const std::string small = text(10, 's');
  // Frames longer than the read-ahead, with zero bytes in them, in pieces.
  std::string laterZero = text(ahead * 3, 'z');
  laterZero[ahead * 2 + 5] = '\0';
  laterZero[ahead * 2 + 9] = '\0';
  const std::string laterFrame = Frame(laterZero) + Frame(small);
  std::string earlyZero = text(ahead * 2, 'e');
  // The first zero is at offset 3, inside the first 100-byte piece, so the text is "eee"; the rest
  // of the 2*ahead body, the second zero included, must still be skipped for small to follow.
  earlyZero[3] = '\0';
  earlyZero[ahead + 1] = '\0';
  const std::string earlyFrame = Frame(earlyZero) + Frame(small);
  // In "a prefix cut", the first frame takes 4 + (ahead - 6) = ahead - 2 bytes, and the 2 prefix
  // bytes after it fill the first write to exactly ahead, splitting the next prefix across reads.
  const std::vector<ReadCase> cases = {
      {"a long frame's text ends at its first zero, in a later piece",
       {laterFrame.substr(0, ahead), laterFrame.substr(ahead, ahead), laterFrame.substr(ahead * 2)},
       {laterZero.substr(0, ahead * 2 + 5), small}},
      {"a long frame's text ends at its first zero, in the first piece",
       {earlyFrame.substr(0, 100), earlyFrame.substr(100)},
       {"eee", small}},
      {"200 small frames in one write", {manyInOneWrite}, many},
      {"a frame of the read-ahead's size between small ones",
       {Frame(small) + Frame(text(ahead, 'x')) + Frame(small)},
       {small, text(ahead, 'x'), small}},
      {"a frame just above the read-ahead between small ones",
       {Frame(small) + Frame(text(ahead + 1, 'y')) + Frame(small)},
       {small, text(ahead + 1, 'y'), small}},
      {"a prefix cut at the end of the first read",
       {Frame(text(ahead - 6, 'p')) + std::string("\x03\x00", 2),
        std::string("\x00\x00", 2) + "end"},
       {text(ahead - 6, 'p'), "end"}},
      {"the input ends inside a frame after a whole one",
       {Frame(small) + FrameWithLength(ahead * 2, "cut")},
       {small}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadAll(c.pieces), c.expected) << c.name;
  }
}

TEST(StdIORead, LengthOf64MiBIsAccepted) {
  // A length of exactly kMaxIncomingFrame is the accepted boundary, one above it being refused in
  // the table.
  const std::string body(kMaxIncomingFrame, 'x');
  const std::vector<std::string> texts = ReadAll({Frame(body)});
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].size(), body.size());
}

TEST(StdIOWrite, FrameLayout) {
  struct Case {
    std::u16string text;
    std::string bytes;
  };
  // Each frame is a 4-byte length, low byte first, then the UTF-8 body, and the length counts
  // UTF-8 bytes: U+00E9 gives 2 and U+1F600, a surrogate pair in UTF-16, gives 4. Empty text
  // writes only a zero length.
  const std::vector<Case> cases = {
      {u"", std::string(4, '\0')},
      {u"\u00e9", std::string("\x02\x00\x00\x00\xc3\xa9", 6)},
      {u"{}", std::string("\x02\x00\x00\x00{}", 6)},
      {u"\U0001F600", std::string("\x04\x00\x00\x00\xf0\x9f\x98\x80", 8)},
  };
  for (const auto& c : cases) {
    // A capture per case, so each comparison sees only that case's bytes.
    OutputCapture capture;
    EXPECT_TRUE(WriteStdOutMessage(c.text));
    EXPECT_EQ(capture.Bytes(), c.bytes);
  }
}

TEST(StdIOWrite, OversizedFrameWritesNothingAndTheNextGoesThrough) {
  OutputCapture capture;
  const std::u16string atLimit(kMaxOutgoingFrame, u'a');
  // U+00E9 takes two UTF-8 bytes: half as many characters exceed the limit.
  const std::u16string overLimit(kMaxOutgoingFrame / 2 + 1, u'\u00e9');
  EXPECT_FALSE(WriteStdOutMessage(overLimit));
  EXPECT_TRUE(WriteStdOutMessage(atLimit));
  EXPECT_TRUE(WriteStdOutMessage(u"next"));
  const auto frames = capture.Frames();
  // Two frames only: the refused write left no prefix or partial body behind to corrupt the frames
  // after it.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].size(), kMaxOutgoingFrame);
  EXPECT_EQ(frames[1], "next");
}

TEST(StdIOWrite, ClosedOutputIsNotNoticed) {
  Pipe pipe;
  pipe.CloseReadEnd();
  // On POSIX, writing to a pipe whose read end is closed raises SIGPIPE, which would end the test
  // process; with it ignored, the write still reports success.
  platform::IgnoreBrokenPipes();
  EXPECT_TRUE(WriteFramedMessage(pipe.WriteEnd(), u"lost"));
}

TEST(StdIOWrite, TwoThreadsWriteWholeFrames) {
  OutputCapture capture;
  constexpr int kFrames = 200;
  // Bodies larger than a pipe's buffer, so that a write is split by the system.
  const std::u16string a(70000, u'a');
  const std::u16string b(50000, u'b');
  std::thread first([&] {
    for (int i = 0; i < kFrames; ++i) WriteStdOutMessage(a);
  });
  std::thread second([&] {
    for (int i = 0; i < kFrames; ++i) WriteStdOutMessage(b);
  });
  first.join();
  second.join();
  bool complete = false;
  // complete says whether the bytes end on a frame boundary; a write interleaved with another
  // thread's would show as a wrong count, a mixed frame or a wrong size.
  const auto frames = SplitFrames(capture.Bytes(), &complete);
  EXPECT_TRUE(complete);
  ASSERT_EQ(frames.size(), 2u * kFrames);
  for (const auto& frame : frames) {
    // One distinct letter per frame means no bytes of the other thread's frame got inside it, and
    // the size check means the frame was not cut short.
    const std::set<char> letters(frame.begin(), frame.end());
    ASSERT_EQ(letters.size(), 1u);
    EXPECT_EQ(frame.size(), *letters.begin() == 'a' ? a.size() : b.size());
  }
}

}  // namespace
}  // namespace nx::test
