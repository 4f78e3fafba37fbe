#include "host/Json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <string>

#include "Frames.h"
#include "base/Utf8.h"

namespace nx::test {
namespace {

// Parses a UTF-8 literal into a document that owns its text.
// Parsed as the host parses a frame: in a pool sized to the text, which the
// larger cases below outgrow many times over.
struct Parsed {
  explicit Parsed(const std::string& json) : text(json), tree(text.size()) {
    ok = json::ParseInPlace(text, document);
  }
  SecureBytes text;
  json::MessageTree tree;
  json::MessageDocument& document = tree.document;
  bool ok = false;
};

// The first chunk grows with the text between 1 KiB and the pool's default.
TEST(JsonParse, ThePoolsFirstChunkFitsTheText) {
  const std::pair<std::size_t, std::size_t> cases[] = {
      {0, 1024}, {64, 1024}, {300, 4800}, {4095, 65520}, {4096, 65536}, {16u << 20, 65536}};
  for (const auto& [text, chunk] : cases) EXPECT_EQ(json::PoolChunkFor(text), chunk) << text;
}

// The tree's own first chunk holds what the parse made (the values, the
// parse stack) and is zeroed when the tree goes: for a message that fits and
// for one that outgrows it into chunks of their own.
TEST(JsonParse, TheTreesOwnChunkIsZeroedWhenTheTreeGoes) {
  for (const int members : {3, 2000}) {
    std::string text = "{";
    for (int i = 0; i < members; ++i)
      text += "\"k" + std::to_string(i) + "\":" + std::to_string(1000 + i) + ",";
    text.back() = '}';
    SecureBytes json(text);
    alignas(json::MessageTree) unsigned char storage[sizeof(json::MessageTree)] = {};
    auto* tree = new (storage) json::MessageTree(json.size());
    ASSERT_TRUE(json::ParseInPlace(json, tree->document)) << members;
    ASSERT_EQ(json::ReadInteger(tree->document, "k2"), 1002);
    const unsigned char* chunk = tree->firstChunk;
    const auto zero = [&] {
      return std::all_of(chunk, chunk + json::MessageTree::kFirstChunkBytes,
                         [](unsigned char b) { return b == 0; });
    };
    ASSERT_FALSE(zero());
    tree->~MessageTree();
    EXPECT_TRUE(zero()) << members;
  }
}

TEST(JsonRead, ReadingRulesTable) {
  const Parsed parsed(
      R"({"s":"text","i":42,"neg":-7,"big":4294967296,"half":2.5,"halfOdd":3.5,"frac":-1.6,)"
      R"("t":true,"f":false,"n":null,"zero":0,"empty":"","numstr":"123","negstr":"-12",)"
      R"("badstr":"12a","obj":{"a":[1,"x"]},"arr":[],"pi":1.5,"huge":1e300})");
  ASSERT_TRUE(parsed.ok);
  const json::MessageValue& m = parsed.document;

  struct StringCase {
    const char* key;
    std::string expected;
  };
  const StringCase strings[] = {
      {"s", "text"}, {"missing", ""}, {"i", "42"},
      {"t", "true"}, {"n", "null"},   {"obj", R"({"a":[1,"x"]})"},
      {"pi", "1.5"}, {"neg", "-7"},
  };
  for (const auto& c : strings) {
    EXPECT_EQ(Utf8(json::ReadString(m, c.key).View()), c.expected) << c.key;
  }

  struct IntegerCase {
    const char* key;
    std::int64_t expected;
  };
  const IntegerCase integers[] = {
      {"i", 42},       {"neg", -7},     {"big", 4294967296}, {"missing", 0}, {"n", 0},
      {"t", 1},        {"f", 0},        {"half", 2},         {"halfOdd", 4}, {"frac", -2},
      {"numstr", 123}, {"negstr", -12}, {"badstr", 0},       {"empty", 0},   {"obj", 0},
      {"arr", 0},      {"huge", 0},
  };
  for (const auto& c : integers) {
    EXPECT_EQ(json::ReadInteger(m, c.key), c.expected) << c.key;
  }

  struct BooleanCase {
    const char* key;
    bool expected;
  };
  const BooleanCase booleans[] = {
      {"t", true},   {"f", false},    {"missing", false}, {"n", false},
      {"i", true},   {"zero", false}, {"s", true},        {"empty", false},
      {"obj", true}, {"arr", true},   {"pi", true},
  };
  for (const auto& c : booleans) {
    EXPECT_EQ(json::ReadBoolean(m, c.key), c.expected) << c.key;
  }
}

TEST(JsonParse, TextsThatAreNotOneValueAreRefused) {
  for (const char* text : {"", "{", "{\"a\":}", "{} {}", "[1,]", "nul", "{\"a\":1}x", "'a'"}) {
    EXPECT_FALSE(Parsed(text).ok) << text;
  }
  for (const char* text : {"{}", " {\"a\":[]} ", "[]", "12", "\"s\""}) {
    EXPECT_TRUE(Parsed(text).ok) << text;
  }
}

TEST(JsonParse, EscapedSurrogatesAreKeptAsCodeUnits) {
  struct Case {
    std::string json;
    std::u16string expected;
  };
  const std::vector<Case> cases = {
      {R"({"a":"x\udc00y"})", u"x\xdc00y"},
      {R"({"a":"x\ud800"})", u"x\xd800"},
      {R"({"a":"\ud800x"})", u"\xd800x"},
      {R"({"a":"\ud800\ud800"})", u"\xd800\xd800"},
      {R"({"a":"\udc00\ud800"})", u"\xdc00\xd800"},
      {R"({"a":"\ud83d\ude00"})", u"\U0001F600"},
      {R"({"a":"\ud800\ud83d\ude00\udc00"})", u"\xd800\U0001F600\xdc00"},
      {R"({"a":"\\ud800"})", u"\\ud800"},
      {R"({"a":"\\\ud800"})", u"\\\xd800"},
      {R"({"a":"\u00e9\n\"\/"})", u"\u00e9\n\"/"},
      // Raw bytes: ill-formed UTF-8 reads as U+FFFD, a raw surrogate form too.
      {"{\"a\":\"x\xff\xc3\"}", u"x\xfffd\xfffd"},
      {"{\"a\":\"\xed\xa0\x80\"}", u"\xfffd\xfffd\xfffd"},
      {"{\"a\":\"\xed\x9f\xbf\xc3\xa9\"}", u"\ud7ff\u00e9"},
      // Raw and escaped side by side, a raw form across a scan block's end,
      // a lead byte before the closing quotation mark, and in a key.
      {"{\"a\":\"\xed\xa0\x80\\ud800\\ud800\xed\xbf\xbf\"}",
       u"\xfffd\xfffd\xfffd\xd800\xd800\xfffd\xfffd\xfffd"},
      {"{\"a\":\"0123456789abcde\xed\xa0\x80xyz0123456789abcd\xed\xbf\"}",
       u"0123456789abcde\xfffd\xfffd\xfffdxyz0123456789abcd\xfffd\xfffd"},
      {"{\"a\":\"\\n0123456789abcdef\xed\xa0\x80\xed\x9f\xbf\xed\"}",
       u"\n0123456789abcdef\xfffd\xfffd\xfffd\ud7ff\xfffd"},
      {"{\"\xed\xa0\x80\":1,\"a\":\"\\udc00\xed\xb0\x80\"}", u"\xdc00\xfffd\xfffd\xfffd"},
      // Escapes after plain runs longer than one scan block stay in place.
      {R"({"a":"0123456789abcdefghij\"klmnopqrstuvwxyz0123456789\\end"})",
       u"0123456789abcdefghij\"klmnopqrstuvwxyz0123456789\\end"},
  };
  for (const auto& c : cases) {
    const Parsed parsed(c.json);
    ASSERT_TRUE(parsed.ok) << c.json;
    const WideString value = json::ReadString(parsed.document, "a");
    EXPECT_EQ(std::u16string(value.View()), c.expected) << c.json;
  }
}

TEST(JsonParse, NestingBeyondTheLimitIsRefused) {
  const auto nested = [](unsigned depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  EXPECT_TRUE(Parsed(nested(json::kMaxDepth)).ok);
  EXPECT_FALSE(Parsed(nested(json::kMaxDepth + 1)).ok);
  EXPECT_FALSE(Parsed(nested(1000000)).ok);
}

// Each value costs a tree node however short its text: a frame of tiny values
// is refused once it holds more than a message may, keys and containers counted.
TEST(JsonRead, MoreValuesThanAMessageMayHoldAreRefused) {
  // An array of `count` values in all: the array itself and count - 1 zeros.
  const auto zeros = [](std::size_t count) {
    std::string text = "[";
    for (std::size_t i = 1; i < count; ++i) text += i == 1 ? "0" : ",0";
    return text + "]";
  };
  // An object of `members` members: each a key and a value.
  const auto members = [](std::size_t count) {
    std::string text = "{";
    for (std::size_t i = 0; i < count; ++i)
      text += (i == 0 ? "\"k" : ",\"k") + std::to_string(i) + "\":{}";
    return text + "}";
  };
  EXPECT_TRUE(Parsed(zeros(json::kMaxValues)).ok);
  EXPECT_FALSE(Parsed(zeros(json::kMaxValues + 1)).ok);
  EXPECT_TRUE(Parsed(members((json::kMaxValues - 1) / 2)).ok);
  EXPECT_FALSE(Parsed(members((json::kMaxValues - 1) / 2 + 1)).ok);
  EXPECT_FALSE(Parsed(zeros(4 * json::kMaxValues)).ok);
}

TEST(JsonWrite, CompactEscaping) {
  json::ObjectBuilder builder;
  builder.Add(u"q", u"a\"b\\c/d")
      .Add(u"ctl", std::u16string(u"\0\x01\x1f\n\r\t ", 7))
      .Add(u"wide", u"\u00e9\u4e2d\U0001F600")
      .AddInteger(u"neg", -5)
      .AddInteger(u"max", 4294967295)
      .AddBoolean(u"b", false);
  EXPECT_EQ(Utf8(builder.Compact().View()),
            R"({"q":"a\"b\\c/d","ctl":"\u0000\u0001\u001f\u000a\u000d\u0009 ",)"
            "\"wide\":\"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\",\"neg\":-5,\"max\":4294967295,\"b\":"
            "false}");
}

TEST(JsonWrite, IndentedForm) {
  json::ObjectBuilder builder;
  const std::u16string_view origins[] = {u"chrome-extension://abc/"};
  builder.Add(u"name", u"host").AddStringArray(u"allowed_origins", origins, 1);
  const std::int32_t none[1] = {};
  builder.AddIntegerArray(u"empty", none, 0);
  EXPECT_EQ(Utf8(builder.Indented().View()),
            "{\r\n   \"name\": \"host\",\r\n   \"allowed_origins\": [\r\n      "
            "\"chrome-extension://abc/\"\r\n   ],\r\n   \"empty\": []\r\n}");
}

}  // namespace
}  // namespace nx::test
