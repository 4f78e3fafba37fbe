/*
 * Tests the text helpers: case-insensitive comparison in a full and an ASCII-only form, the
 * Windows-1252 byte mapping, conversion through the platform's system code page, and the TDateTime
 * format, encode and decode functions. TDateTime is treated as a day count from an epoch day that
 * encodes as 0.0, with the time of day as the fraction. FormatDateTime is expected to return
 * nothing, not partial text, for a bad pattern or an unusable value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <vector>

#include "platform/CodePage.h"
#include "base/DateTime.h"
#include "base/TextCase.h"
#include "base/Windows1252.h"

namespace nx {
namespace {

TEST(SameText, FoldsLettersOfTheCommonScriptsOnly) {
  struct Case {
    std::u16string_view left, right;
    // same is the expected result of SameText and sameAscii that of SameTextAscii, which folds
    // only ASCII letters, so the two agree only on the first case.
    bool same, sameAscii;
  };
  const Case cases[] = {
      {u"Url", u"URL", true, true},
      {u"\u00E9t\u00E9", u"\u00C9T\u00C9", true, false},
      {u"\u0161", u"\u0160", true, false},              // Latin Extended-A
      {u"\u013A", u"\u0139", true, false},              // its odd-started pairs
      {u"\u043F\u0451", u"\u041F\u0401", true, false},  // Cyrillic
      {u"\u03C3", u"\u03A3", true, false},              // Greek
      {u"a", u"ab", false, false},
      {u"[", u"{", false, false},  // not letters
  };
  // '[' and '{' differ by 0x20, as an ASCII case pair does, so that case checks that folding
  // applies to letters only.
  for (const Case& c : cases) {
    EXPECT_EQ(SameText(c.left, c.right), c.same) << c.left.size();
    EXPECT_EQ(SameTextAscii(c.left, c.right), c.sameAscii) << c.left.size();
  }
}

TEST(Windows1252, MapsTheHighControlsAndRefusesOtherCharacters) {
  // 0x80 and 0x9F map to typographic characters, while 0x81 has no assigned character and is
  // expected to pass through as U+0081.
  EXPECT_EQ(Windows1252ToUtf16(0x80), u'\u20AC');
  EXPECT_EQ(Windows1252ToUtf16(0x9F), u'\u0178');
  EXPECT_EQ(Windows1252ToUtf16(0x81), u'\u0081');
  EXPECT_EQ(Windows1252ToUtf16(0xE9), u'\u00E9');
  EXPECT_EQ(Utf16ToWindows1252(u'\u20AC'), 0x80);
  EXPECT_EQ(Utf16ToWindows1252(u'\u00E9'), 0xE9);
  // A character outside the code page gives nullopt, not a substitute byte.
  EXPECT_EQ(Utf16ToWindows1252(u'\u4E00'), std::nullopt);
  // Each of the 256 bytes must survive the round trip, the pass-through controls included, so the
  // mapping is one-to-one.
  for (int byte = 0; byte < 256; ++byte)
    EXPECT_EQ(Utf16ToWindows1252(Windows1252ToUtf16(static_cast<unsigned char>(byte))), byte);
}

TEST(SystemCodePage, ConvertsAsciiBothWaysAndReplacesWhatItLacks) {
  EXPECT_EQ(platform::WideToAnsi(u"plain text"), "plain text");
  EXPECT_EQ(platform::AnsiToWide("plain text"), u"plain text");
  // Unlike Utf16ToWindows1252, the system code page conversion puts "?" for a character it lacks
  // instead of failing.
  EXPECT_EQ(platform::WideToAnsi(u"\u4E00"), "?");
  EXPECT_EQ(platform::WideToAnsi(u""), "");
}

TEST(FormatDateTime, PatternsSeparatorsAndFailures) {
  struct Case {
    std::u16string_view pattern;
    TDateTime value;
    std::optional<std::u16string_view> expected;
  };
  // 45000.75 is 45000 days plus three quarters of a day, 18:00; -1.25 is one day back with 0.25
  // counted forward, 06:00; 1/86400000 of a day is one millisecond, shown by "zzz".
  const Case cases[] = {
      {u"dd.mm.yyyy hh:nn:ss", 0.0, u"30.12.1899 00:00:00"},
      {u"dd.mm.yyyy hh:nn:ss", 45000.75, u"15.03.2023 18:00:00"},
      {u"dd.mm.yyyy hh:nn:ss", -1.25, u"29.12.1899 06:00:00"},
      {u"d/m/yy h:n:s.zzz", 2.5 + 1.0 / 86400000.0, u"1.1.00 12:0:0.001"},
      {u"'at' hh\"h\"", 0.5, u"at 12h"},
      {u"hh 'open", 0.5, std::nullopt},
      {u"dd", 1e9, std::nullopt},
      {u"dd", std::nan(""), std::nullopt},
  };
  for (const Case& c : cases) {
    // The third argument is what ':' in the pattern prints as; the last check passes '.' and gets
    // "00.00".
    const std::optional<WideString> text = FormatDateTime(c.pattern, c.value, u':');
    // ASSERT ends the test on a mismatch, so *c.expected is never read when it is empty.
    ASSERT_EQ(text.has_value(), c.expected.has_value()) << c.value;
    if (text) {
      EXPECT_EQ(text->View(), *c.expected);
    }
  }
  EXPECT_EQ(FormatDateTime(u"hh:nn", 0.0, u'.')->View(), u"00.00");
}

TEST(EncodeDateTime, DaysSinceTheEpochWithTheTimeAsFraction) {
  struct Case {
    DateTimeParts parts;
    TDateTime expected;
  };
  const std::vector<Case> cases = {
      {{1899, 12, 30, 0, 0, 0, 0}, 0.0},
      {{1900, 1, 1, 6, 0, 0, 0}, 2.25},
      {{2000, 2, 29, 12, 0, 0, 0}, 36585.5},
      {{1899, 12, 29, 6, 0, 0, 0}, -1.25},  // before the epoch the fraction still counts forward
  };
  for (const auto& c : cases) {
    // EXPECT_DOUBLE_EQ allows a few units of rounding, since the time is a fraction of a double.
    EXPECT_DOUBLE_EQ(EncodeDateTime(c.parts), c.expected)
        << c.parts.Year << "-" << c.parts.Month << "-" << c.parts.Day;
  }
  // The round trip must keep the 123 milliseconds through floating-point encoding.
  const DateTimeParts parts{2026, 12, 12, 17, 5, 58, 123};
  const std::optional<DateTimeParts> back = DecodeDateTime(EncodeDateTime(parts));
  ASSERT_TRUE(back);
  EXPECT_EQ(std::make_tuple(back->Year, back->Month, back->Day, back->Hour, back->Minute,
                            back->Second, back->Millisecond),
            std::make_tuple(2026, 12, 12, 17, 5, 58, 123));
}

}  // namespace
}  // namespace nx
