#include "base/Utf8.h"

#include <gtest/gtest.h>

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
  for (const auto& c : cases) {
    EXPECT_EQ(std::u16string(Utf8ToWide(c.bytes).View()), c.expected) << c.what;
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
  for (const auto& c : cases) {
    const Utf8Bytes bytes = WideToUtf8(c.text);
    EXPECT_EQ(std::string(bytes.data(), bytes.size()), c.expected);
    EXPECT_EQ(Utf8Length(c.text), c.expected.size());
  }
}

}  // namespace
}  // namespace nx
