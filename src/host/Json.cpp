#include "host/Json.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include <rapidjson/internal/dtoa.h>
#include <rapidjson/reader.h>

#include "support/SecureZero.h"

namespace nx::json {

// ---------------------------------------------------------------------------
// Allocation

namespace {

// Each block carries its size in front, so that Free can zero it.
constexpr std::size_t kHeader = alignof(std::max_align_t);

}  // namespace

void* WipingBlockAllocator::Malloc(std::size_t size) {
  if (size == 0) return nullptr;
  auto* block = static_cast<unsigned char*>(::operator new(size + kHeader));
  std::memcpy(block, &size, sizeof(size));
  return block + kHeader;
}

void* WipingBlockAllocator::Realloc(void* block, std::size_t oldSize, std::size_t newSize) {
  if (newSize == 0) {
    Free(block);
    return nullptr;
  }
  void* grown = Malloc(newSize);
  if (block != nullptr) {
    std::memcpy(grown, block, oldSize < newSize ? oldSize : newSize);
    Free(block);
  }
  return grown;
}

void WipingBlockAllocator::Free(void* block) noexcept {
  if (block == nullptr) return;
  auto* start = static_cast<unsigned char*>(block) - kHeader;
  std::size_t size;
  std::memcpy(&size, start, sizeof(size));
  SecureZero(start, size + kHeader);
  ::operator delete(start, size + kHeader);
}

// ---------------------------------------------------------------------------
// Parsing

namespace {

int HexDigit(char16_t c) noexcept {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Reads "\uXXXX" at `at`; returns the code unit or -1.
long EscapedUnit(const char16_t* at, const char16_t* end) noexcept {
  if (end - at < 6 || at[0] != u'\\' || at[1] != u'u') return -1;
  long unit = 0;
  for (int i = 2; i < 6; ++i) {
    const int digit = HexDigit(at[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool IsHigh(long unit) noexcept { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLow(long unit) noexcept { return unit >= 0xDC00 && unit <= 0xDFFF; }

// An in-place input stream over UTF-16 text, bounded by its end rather than a
// terminating zero. Browsers send an unpaired surrogate as an escape (\udc00),
// which RapidJSON refuses; this stream hands such an escape to the parser as
// the raw code unit, which the parser copies into the string unchanged.
class InPlaceStream {
 public:
  using Ch = char16_t;

  InPlaceStream(Ch* begin, Ch* end) : begin_(begin), cursor_(begin), end_(end) { Settle(); }

  Ch Peek() const noexcept { return current_; }
  Ch Take() noexcept {
    const Ch taken = current_;
    // A backslash taken outside an escape opens one; the next unit closes it.
    escapeOpen_ = taken == u'\\' && width_ == 1 && !escapeOpen_;
    cursor_ += width_;
    Settle();
    return taken;
  }
  std::size_t Tell() const noexcept { return static_cast<std::size_t>(cursor_ - begin_); }

  Ch* PutBegin() noexcept { return write_ = cursor_; }
  void Put(Ch c) noexcept { *write_++ = c; }
  void Flush() noexcept {}
  std::size_t PutEnd(Ch* begin) noexcept { return static_cast<std::size_t>(write_ - begin); }

 private:
  void Settle() noexcept {
    width_ = 1;
    if (cursor_ >= end_) {
      current_ = 0;
      return;
    }
    current_ = *cursor_;
    if (current_ != u'\\' || escapeOpen_) return;
    const long unit = EscapedUnit(cursor_, end_);
    if (!IsHigh(unit) && !IsLow(unit)) return;
    if (IsHigh(unit) && IsLow(EscapedUnit(cursor_ + 6, end_))) {
      pairOpen_ = true;  // a proper pair: the parser joins it
      return;
    }
    if (IsLow(unit) && pairOpen_) {
      pairOpen_ = false;
      return;
    }
    current_ = static_cast<Ch>(unit);
    width_ = 6;
  }

  Ch* begin_;
  Ch* cursor_;
  Ch* end_;
  Ch* write_ = nullptr;
  Ch current_ = 0;
  std::size_t width_ = 1;
  bool escapeOpen_ = false;
  bool pairOpen_ = false;
};

// Passes the parser's events to the document and refuses excessive nesting.
class DepthLimiter {
 public:
  using Ch = char16_t;
  explicit DepthLimiter(Document& document) : document_(document) {}

  bool Null() { return document_.Null(); }
  bool Bool(bool b) { return document_.Bool(b); }
  bool Int(int i) { return document_.Int(i); }
  bool Uint(unsigned i) { return document_.Uint(i); }
  bool Int64(std::int64_t i) { return document_.Int64(i); }
  bool Uint64(std::uint64_t i) { return document_.Uint64(i); }
  bool Double(double d) { return document_.Double(d); }
  bool RawNumber(const Ch* str, rapidjson::SizeType length, bool copy) {
    return document_.RawNumber(str, length, copy);
  }
  bool String(const Ch* str, rapidjson::SizeType length, bool copy) {
    return document_.String(str, length, copy);
  }
  bool Key(const Ch* str, rapidjson::SizeType length, bool copy) {
    return document_.Key(str, length, copy);
  }
  bool StartObject() { return Enter() && document_.StartObject(); }
  bool EndObject(rapidjson::SizeType count) {
    --depth_;
    return document_.EndObject(count);
  }
  bool StartArray() { return Enter() && document_.StartArray(); }
  bool EndArray(rapidjson::SizeType count) {
    --depth_;
    return document_.EndArray(count);
  }

 private:
  bool Enter() { return ++depth_ <= kMaxDepth; }

  Document& document_;
  unsigned depth_ = 0;
};

}  // namespace

bool ParseInPlace(WideString& text, Document& document) {
  if (text.size() > std::numeric_limits<rapidjson::SizeType>::max()) return false;
  bool parsed = false;
  auto generate = [&](Document& target) {
    InPlaceStream stream(text.data(), text.data() + text.size());
    DepthLimiter handler(target);
    rapidjson::GenericReader<Encoding, Encoding, WipingBlockAllocator> reader;
    parsed = !reader.Parse<rapidjson::kParseInsituFlag>(stream, handler).IsError();
    return parsed;
  };
  document.Populate(generate);
  return parsed;
}

// ---------------------------------------------------------------------------
// Writing

namespace {

void AppendAscii(WideString& out, const char* text) {
  while (*text != 0) out.push_back(static_cast<char16_t>(*text++));
}

void WriteNumber(const Value& value, WideString& out) {
  char buffer[32];
  if (value.IsInt64()) {
    std::snprintf(buffer, sizeof(buffer), "%lld", static_cast<long long>(value.GetInt64()));
  } else if (value.IsUint64()) {
    std::snprintf(buffer, sizeof(buffer), "%llu",
                  static_cast<unsigned long long>(value.GetUint64()));
  } else {
    const double number = value.GetDouble();
    if (!std::isfinite(number)) {
      std::strcpy(buffer, "null");
    } else {
      *rapidjson::internal::dtoa(number, buffer) = '\0';
    }
  }
  AppendAscii(out, buffer);
}

void WriteString(std::u16string_view text, WideString& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back(u'"');
  std::size_t plain = 0;  // start of the run not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0x20 && c != u'"' && c != u'\\') continue;
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    out.push_back(u'\\');
    if (c == u'"' || c == u'\\') {
      out.push_back(c);
    } else {
      out.append(u"u00");
      out.push_back(static_cast<char16_t>(kHex[c >> 4]));
      out.push_back(static_cast<char16_t>(kHex[c & 0xF]));
    }
  }
  out.append(text.data() + plain, text.size() - plain);
  out.push_back(u'"');
}

std::u16string_view View(const Value& string) {
  return {string.GetString(), string.GetStringLength()};
}

class Writer {
 public:
  Writer(WideString& out, bool indented) : out_(out), indented_(indented) {}

  void Write(const Value& value, unsigned level) {
    switch (value.GetType()) {
      case rapidjson::kNullType: out_.append(u"null"); break;
      case rapidjson::kFalseType: out_.append(u"false"); break;
      case rapidjson::kTrueType: out_.append(u"true"); break;
      case rapidjson::kNumberType: WriteNumber(value, out_); break;
      case rapidjson::kStringType: WriteString(View(value), out_); break;
      case rapidjson::kObjectType: {
        out_.push_back(u'{');
        bool first = true;
        for (const auto& member : value.GetObject()) {
          Separate(first, level + 1);
          WriteString(View(member.name), out_);
          out_.append(indented_ ? u": " : u":");
          Write(member.value, level + 1);
        }
        Close(first, level, u'}');
        break;
      }
      case rapidjson::kArrayType: {
        out_.push_back(u'[');
        bool first = true;
        for (const auto& item : value.GetArray()) {
          Separate(first, level + 1);
          Write(item, level + 1);
        }
        Close(first, level, u']');
        break;
      }
    }
  }

 private:
  void Separate(bool& first, unsigned level) {
    if (!first) out_.push_back(u',');
    first = false;
    NewLine(level);
  }
  void Close(bool empty, unsigned level, char16_t bracket) {
    if (!empty) NewLine(level);
    out_.push_back(bracket);
  }
  void NewLine(unsigned level) {
    if (!indented_) return;
    out_.append(u"\r\n");
    out_.append(static_cast<std::size_t>(level) * 3, u' ');
  }

  WideString& out_;
  bool indented_;
};

const Value* FindMember(const Value& object, std::u16string_view key) {
  if (!object.IsObject()) return nullptr;
  for (const auto& member : object.GetObject()) {
    if (View(member.name) == key) return &member.value;
  }
  return nullptr;
}

// Whole text as a decimal integer with an optional sign and leading blanks.
bool ParseDecimal(std::u16string_view text, std::int64_t& result) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  if (i == text.size()) return false;
  std::uint64_t magnitude = 0;
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  for (; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < u'0' || c > u'9') return false;
    const unsigned digit = c - u'0';
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  result = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

std::int64_t RoundToInteger(double number) {
  // nearbyint rounds half to even in the default rounding mode.
  const double rounded = std::nearbyint(number);
  if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0)) return 0;
  return static_cast<std::int64_t>(rounded);
}

}  // namespace

void WriteCompact(const Value& value, WideString& out) { Writer(out, false).Write(value, 0); }

void WriteIndented(const Value& value, WideString& out) { Writer(out, true).Write(value, 0); }

WideString ReadString(const Value& object, std::u16string_view key) {
  const Value* member = FindMember(object, key);
  if (member == nullptr) return {};
  if (member->IsString()) return WideString(View(*member));
  WideString notation;
  WriteCompact(*member, notation);
  return notation;
}

std::int64_t ReadInteger(const Value& object, std::u16string_view key) {
  const Value* member = FindMember(object, key);
  if (member == nullptr) return 0;
  switch (member->GetType()) {
    case rapidjson::kTrueType: return 1;
    case rapidjson::kNumberType:
      if (member->IsInt64()) return member->GetInt64();
      if (member->IsUint64()) return static_cast<std::int64_t>(member->GetUint64());
      return RoundToInteger(member->GetDouble());
    case rapidjson::kStringType: {
      std::int64_t number = 0;
      return ParseDecimal(View(*member), number) ? number : 0;
    }
    default: return 0;
  }
}

bool ReadBoolean(const Value& object, std::u16string_view key) {
  const Value* member = FindMember(object, key);
  if (member == nullptr) return false;
  switch (member->GetType()) {
    case rapidjson::kNullType:
    case rapidjson::kFalseType: return false;
    case rapidjson::kNumberType: return member->GetDouble() != 0.0;
    case rapidjson::kStringType: return member->GetStringLength() != 0;
    default: return true;
  }
}

// ---------------------------------------------------------------------------
// Building

ObjectBuilder::ObjectBuilder() { document_.SetObject(); }

Value ObjectBuilder::Key(std::u16string_view key) {
  return Value(key.data(), static_cast<rapidjson::SizeType>(key.size()), document_.GetAllocator());
}

ObjectBuilder& ObjectBuilder::Add(std::u16string_view key, std::u16string_view text) {
  auto& allocator = document_.GetAllocator();
  document_.AddMember(Key(key), Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator),
                      allocator);
  return *this;
}

ObjectBuilder& ObjectBuilder::AddInteger(std::u16string_view key, std::int64_t number) {
  document_.AddMember(Key(key), Value(static_cast<int64_t>(number)), document_.GetAllocator());
  return *this;
}

ObjectBuilder& ObjectBuilder::AddBoolean(std::u16string_view key, bool value) {
  document_.AddMember(Key(key), Value(value), document_.GetAllocator());
  return *this;
}

ObjectBuilder& ObjectBuilder::AddIntegerArray(std::u16string_view key, const std::int32_t* numbers,
                                              std::size_t count) {
  auto& allocator = document_.GetAllocator();
  Value array(rapidjson::kArrayType);
  for (std::size_t i = 0; i < count; ++i) array.PushBack(Value(numbers[i]), allocator);
  document_.AddMember(Key(key), array, allocator);
  return *this;
}

ObjectBuilder& ObjectBuilder::AddStringArray(std::u16string_view key,
                                             const std::u16string_view* texts, std::size_t count) {
  auto& allocator = document_.GetAllocator();
  Value array(rapidjson::kArrayType);
  for (std::size_t i = 0; i < count; ++i) {
    array.PushBack(Value(texts[i].data(), static_cast<rapidjson::SizeType>(texts[i].size()), allocator),
                   allocator);
  }
  document_.AddMember(Key(key), array, allocator);
  return *this;
}

WideString ObjectBuilder::Compact() const {
  WideString out;
  WriteCompact(document_, out);
  return out;
}

WideString ObjectBuilder::Indented() const {
  WideString out;
  WriteIndented(document_, out);
  return out;
}

}  // namespace nx::json
