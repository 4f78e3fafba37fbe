/*
 * Checks CRC32 over bytes against fixed values, and StringCRC32 over UTF-16 text; the last test
 * ties StringCRC32 to CRC32 of the text's units laid out low byte first.
 */
#include "trace/hCRC32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nx {
namespace {

TEST(CRC32, ByteCheckValues) {
  struct Case {
    std::string bytes;
    std::uint32_t expected;
  };
  const std::vector<Case> cases = {
      {"", 0x00000000u},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CRC32(c.bytes.data(), c.bytes.size()), c.expected) << c.bytes;
}

TEST(StringCRC32, RunsOverUtf16LittleEndianBytes) {
  struct Case {
    std::u16string text;
    std::uint32_t expected;
  };
  const std::vector<Case> cases = {
      {u"", 0x00000000u},
      {u"a", 0x3D3F4819u},
      {u"123456789", 0xA290E877u},
      {u"ZENTREL_LOG", 0x9FC933CFu},
      {u"{00000000-0000-0000-0000-000000000000}", 0xB2B16C70u},
      {u"\u00C4\u20AC\U0001F600", 0xD461D312u},  // high bytes and a surrogate pair
  };
  // The failure message shows the text's size, not the text itself.
  for (const auto& c : cases) EXPECT_EQ(StringCRC32(c.text), c.expected) << c.text.size();
}

TEST(StringCRC32, EqualsByteCrcOfTheLittleEndianEncoding) {
  const std::u16string text = u"x\u0100\uFFFF";
  // Two bytes per unit, low byte first: 'x' gives 'x',0; U+0100 gives 0x00,0x01; U+FFFF gives
  // 0xFF,0xFF.
  const unsigned char bytes[] = {'x', 0, 0x00, 0x01, 0xFF, 0xFF};
  EXPECT_EQ(StringCRC32(text), CRC32(bytes, sizeof(bytes)));
}

}  // namespace
}  // namespace nx
