/*
 * Tests the conversions between UTF-8 and UTF-16: Utf8ToWide with its length counter
 * WideLengthOfUtf8, the incremental Utf8SliceDecoder and the Utf8Text view, and WideToUtf8 with
 * Utf8Length. The tables fix the replacement rules for ill-formed input, truncated sequences and
 * unpaired surrogates. Every decoding result is checked against its counting function, so that a
 * length predicted ahead of time matches what is produced.
 */
#include "base/Utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nx {
namespace {

TEST(Utf8ToWide, DecodingTable) {
  struct Case {
    std::string bytes;
    std::u16string expected;
    const char* what;
  };
  const std::vector<Case> cases = {
      {"plain ascii text, longer than eight", u"plain ascii text, longer than eight", "ascii"},
      {"\xc3\xa9", u"\u00e9", "two bytes"},
      {"\xe4\xb8\xad", u"\u4e2d", "three bytes"},
      {"\xf0\x9f\x98\x80", u"\U0001F600", "four bytes become a pair"},
      {"\xf4\x8f\xbf\xbf", u"\U0010FFFF", "highest code point"},
      {"a\x80"
       "b",
       u"a\xfffd"
       "b",
       "lone continuation"},
      {"\xff\xfe", u"\xfffd\xfffd", "bytes never valid"},
      {"\xc0\xaf", u"\xfffd\xfffd", "overlong two-byte"},
      {"\xe0\x80\xaf", u"\xfffd\xfffd\xfffd", "overlong three-byte"},
      {"\xed\xa0\x80", u"\xfffd\xfffd\xfffd", "encoded surrogate"},
      {"\xf4\x90\x80\x80", u"\xfffd\xfffd\xfffd\xfffd", "above U+10FFFF"},
      {"\xe4\xb8"
       "x",
       u"\xfffd"
       "x",
       "truncated three-byte is one U+FFFD"},
      {"\xf0\x9f\x98", u"\xfffd", "truncated at the end"},
      {"12345678\xc3\xa9"
       "12345678",
       u"12345678\u00e9"
       "12345678",
       "ascii runs around"},
  };
  // Overlong forms, encoded surrogates and values above the top code point give one U+FFFD per
  // byte, while a truncated but valid prefix gives one U+FFFD for the whole prefix.
  for (const auto& c : cases) {
    EXPECT_EQ(std::u16string(Utf8ToWide(c.bytes).View()), c.expected) << c.what;
    // The count must equal the decoded length exactly, replacements and surrogate pairs included
    // (four bytes become two units).
    EXPECT_EQ(WideLengthOfUtf8(c.bytes), c.expected.size()) << c.what << ": counted";
  }
}

// A long text of every kind of sequence, ill-formed ones included, decoded
// slice by slice through the smallest and a common room, and counted, gives
// what the whole decoding gives in both treatments of encoded surrogates;
// sequences fall across slice ends on the way.
TEST(Utf8SliceDecoder, SlicesAndCountMatchTheWholeDecoding) {
  std::string bytes;
  // The pieces include both halves of an encoded surrogate, so kReplace and kKeep decode them
  // differently.
  const char* pieces[] = {"plain ascii text, longer than sixteen bytes",
                          "\xc3\xa9",
                          "\xe4\xb8\xad",
                          "\xf0\x9f\x98\x80",
                          "\xed\xa0\x80",
                          "\xed\xb0\x80",
                          "a\x80",
                          "\xff",
                          "\xe4\xb8",
                          "x",
                          "\xf0\x9f\x98"};
  // 700 rounds cycle through 11 pieces and add between 0 and 36 'q's, so sequences land at
  // shifting offsets and fall across slice ends for both room sizes.
  for (int round = 0; round < 700; ++round) {
    bytes += pieces[round % std::size(pieces)];
    bytes.append(static_cast<std::size_t>(round % 37), 'q');
  }
  for (const EncodedSurrogates mode : {EncodedSurrogates::kReplace, EncodedSurrogates::kKeep}) {
    const WideString whole = Utf8ToWide(bytes, mode);
    EXPECT_EQ(WideLengthOfUtf8(bytes, mode), whole.size());
    // kMinRoom is the smallest buffer the decoder is given here; 4096 gives far fewer and longer
    // slices.
    for (const std::size_t room : {Utf8SliceDecoder::kMinRoom, std::size_t{4096}}) {
      Utf8SliceDecoder decoder(bytes, mode);
      std::vector<char16_t> buffer(room);
      std::u16string sliced;
      while (!decoder.Done()) {
        const std::size_t count = decoder.Next(buffer.data(), buffer.size());
        // Next must return at least one unit each time until Done; the ASSERT ends the loop if it
        // ever returns none.
        ASSERT_GT(count, 0u);
        sliced.append(buffer.data(), count);
      }
      EXPECT_EQ(sliced, std::u16string(whole.View())) << "room " << room;
    }
    // Utf8Text::View reports the UTF-16 length as size() and gives the decoded text through
    // Wide().
    const Utf8Text text = Utf8Text::View(bytes, mode);
    EXPECT_EQ(text.size(), whole.size());
    EXPECT_EQ(text.Wide(), whole);
  }
}

TEST(WideToUtf8, EncodingTable) {
  struct Case {
    std::u16string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {u"", ""},
      {u"abc", "abc"},
      {u"\u00e9", "\xc3\xa9"},
      {u"\u4e2d", "\xe4\xb8\xad"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},
      {u"a\xd800"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {u"\xdc00", "\xef\xbf\xbd"},
      {u"\xd800", "\xef\xbf\xbd"},
  };
  // Unpaired surrogates, high or low, alone or between letters, each become the three-byte
  // replacement, and Utf8Length counts those three bytes.
  for (const auto& c : cases) {
    const Utf8Bytes bytes = WideToUtf8(c.text);
    EXPECT_EQ(std::string(bytes.data(), bytes.size()), c.expected);
    EXPECT_EQ(Utf8Length(c.text), c.expected.size());
  }
}

}  // namespace
}  // namespace nx
