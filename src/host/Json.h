#pragma once
// The host's JSON layer over RapidJSON: the browser's messages parsed in
// place in their UTF-8 wire form, the lenient reading rules of the browser
// protocol (every string read comes out as UTF-16), and the exact written forms
// of the host's own messages, built as UTF-16 trees.
#include <cstddef>
#include <cstdint>
#include <string_view>

#define RAPIDJSON_HAS_STDSTRING 0
#include <rapidjson/document.h>

#include "base/SecureBytes.h"
#include "base/Utf8.h"
#include "base/WideString.h"

namespace nx::json {

// RapidJSON's allocator concept, with every block zeroed before release:
// message trees hold passwords and page texts.
class WipingBlockAllocator {
 public:
  static const bool kNeedFree = true;
  void* Malloc(std::size_t size);
  void* Realloc(void* block, std::size_t oldSize, std::size_t newSize);
  static void Free(void* block) noexcept;
};

using PoolAllocator = rapidjson::MemoryPoolAllocator<WipingBlockAllocator>;

// A message from the browser, parsed in place in its UTF-8 form. The parse
// stack lives in the tree's pool too: nothing beyond the pool is allocated.
using MessageDocument =
    rapidjson::GenericDocument<rapidjson::UTF8<char>, PoolAllocator, PoolAllocator>;
using MessageValue = rapidjson::GenericValue<rapidjson::UTF8<char>, PoolAllocator>;

// The host's own messages, built from UTF-16 text.
using Encoding = rapidjson::UTF16<char16_t>;
using Document = rapidjson::GenericDocument<Encoding, PoolAllocator, WipingBlockAllocator>;
using Value = rapidjson::GenericValue<Encoding, PoolAllocator>;

// Deeper nesting than this is refused, so that no message can exhaust the stack.
inline constexpr unsigned kMaxDepth = 256;

// More values than this (member names count as values) are refused: a
// browser message is one object of a few dozen members, and each value costs
// a tree node however short its text is.
inline constexpr std::size_t kMaxValues = 65536;

// Parses the UTF-8 `text` in place: the tree's strings live in `text`'s
// storage, which must outlive the document. Returns false for text that is not
// one JSON value (or nests too deeply, or holds too many values). Ill-formed UTF-8 inside strings
// reads as U+FFFD; an escaped unpaired surrogate such as \udc00 reads as that code unit.
bool ParseInPlace(SecureBytes& text, MessageDocument& document);

// The first chunk of the pool a message's tree is built in, for a text of
// `textBytes`: its nodes take at most a few times the text (more chunks come
// when they do not fit), and the whole chunk is wiped when the tree goes, so
// a message of a few hundred bytes gets a few KiB instead of the pool's
// default 64 KiB.
std::size_t PoolChunkFor(std::size_t textBytes) noexcept;

// A browser message's tree in a pool of its own. The pool's first chunk is
// part of the object, so a small message's tree (and its parse stack) needs
// no allocation at all; what does not fit goes to chunks sized to the text.
// The part of the first chunk the tree used is wiped when the tree goes.
struct MessageTree {
  static constexpr std::size_t kFirstChunkBytes = 8192;

  explicit MessageTree(std::size_t textBytes)
      : pool(firstChunk, sizeof firstChunk, PoolChunkFor(textBytes)),
        document(&pool, kParseStackBytes, &pool) {}
  ~MessageTree();
  MessageTree(const MessageTree&) = delete;
  MessageTree& operator=(const MessageTree&) = delete;

  alignas(std::max_align_t) unsigned char firstChunk[kFirstChunkBytes];
  PoolAllocator pool;        // declared after the chunk it starts with
  MessageDocument document;  // allocates from `pool`, declared after it

 private:
  static constexpr std::size_t kParseStackBytes = 512;
};

// The reading rules of the browser protocol: a missing member never fails.
// String: missing gives ""; another type gives its JSON notation.
WideString ReadString(const MessageValue& object, std::string_view key);
// The same as UTF-8 text: a string is a view of the parsed text's storage
// (which must outlive it), anything else its JSON notation, owned.
Utf8Text ReadUtf8Text(const MessageValue& object, std::string_view key);
// Integer: missing, null, an object or array, or a string without an integer
// give 0; true 1, false 0; a fraction rounds half to even.
std::int64_t ReadInteger(const MessageValue& object, std::string_view key);
// Boolean: missing or null give false; a number is true unless 0, a string
// unless empty; an object or array is true.
bool ReadBoolean(const MessageValue& object, std::string_view key);

// Compact form: no whitespace; strings escape only the quotation mark, the
// backslash and U+0000 to U+001F (as \u00XX); everything else is written as is.
void WriteCompact(const Value& value, WideString& out);
// Indented form: CRLF line breaks, three blanks per level, "name": value.
void WriteIndented(const Value& value, WideString& out);

// Builds one JSON object member by member.
class ObjectBuilder {
 public:
  ObjectBuilder();

  ObjectBuilder& Add(std::u16string_view key, std::u16string_view text);
  ObjectBuilder& AddInteger(std::u16string_view key, std::int64_t number);
  ObjectBuilder& AddBoolean(std::u16string_view key, bool value);
  ObjectBuilder& AddIntegerArray(std::u16string_view key, const std::int32_t* numbers,
                                 std::size_t count);
  ObjectBuilder& AddStringArray(std::u16string_view key, const std::u16string_view* texts,
                                std::size_t count);

  const Value& Root() const noexcept { return FDocument; }
  WideString Compact() const;
  WideString Indented() const;

 private:
  Value Key(std::u16string_view key);
  Document FDocument;
};

}  // namespace nx::json
