#include "host/Json.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <limits>
#include <new>

#include <rapidjson/internal/dtoa.h>
#include <rapidjson/reader.h>

#include "base/SecureZero.h"
#include "base/Utf8.h"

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

int HexDigit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads "\uXXXX" at `at`; returns the code unit or -1.
long EscapedUnit(const char* at, const char* end) noexcept {
  if (end - at < 6 || at[0] != '\\' || at[1] != 'u') return -1;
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

// Copies fewer than 16 bytes from `from` to `to`, where `to` lies before
// `from`: each piece is loaded before it is stored, so overlap does no harm,
// and nothing is written past `to + length` (that could cover input not read
// yet). Cheaper than a call to memmove for the short runs between escapes.
void CopyForward(char* to, const char* from, std::size_t length) noexcept {
  std::size_t i = 0;
  if (length & 8) {
    std::uint64_t piece;
    std::memcpy(&piece, from, 8);
    std::memcpy(to, &piece, 8);
    i = 8;
  }
  if (length & 4) {
    std::uint32_t piece;
    std::memcpy(&piece, from + i, 4);
    std::memcpy(to + i, &piece, 4);
    i += 4;
  }
  if (length & 2) {
    std::uint16_t piece;
    std::memcpy(&piece, from + i, 2);
    std::memcpy(to + i, &piece, 2);
    i += 2;
  }
  if (length & 1) to[i] = from[i];
}

// Whether raw bytes hold a surrogate's three-byte form: a lead byte ED
// followed by A0 to BF (ill-formed UTF-8).
bool IsSurrogateForm(const char* at) noexcept {
  const auto next = static_cast<unsigned char>(at[1]);
  return next >= 0xA0 && next <= 0xBF;
}

// Moves a run of plain string content from `read` to `write` (write <= read),
// up to the first byte that ends it: a quotation mark, a backslash or a
// control character. `end` must point at such a byte (the text's terminating
// zero), so the scan always stops.
//
// Raw content leaves with no surrogate forms of its own: the lead byte of
// one becomes FF, which decodes to U+FFFD exactly as the lead byte would.
// What remains of that form in a string afterwards came from escapes. All of
// a string's raw content passes here (the parser takes no byte of it one at
// a time: this run stops only where the parser must decide).
void CopyPlainRun(char*& read, char*& write, const char* end) noexcept {
  char* r = read;
  char* w = write;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1F);
  const __m128i lead = _mm_set1_epi8(static_cast<char>(0xED));
  while (end - r >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));
    const __m128i isControl = _mm_cmpeq_epi8(_mm_max_epu8(bytes, control), control);
    const auto stops = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)), isControl)));
    const auto leads = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lead)));
    if ((stops | leads) == 0) {
      // The whole block was plain: its bytes are all behind the read position.
      if (w != r) _mm_storeu_si128(reinterpret_cast<__m128i*>(w), bytes);
      r += 16;
      w += 16;
      continue;
    }
    const auto length = static_cast<std::size_t>(__builtin_ctz(stops | leads));
    if (r - w >= 16) {
      // All 16 bytes land on input already read; those past `length` are
      // scratch that later output overwrites.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w), bytes);
    } else if (w != r) {
      CopyForward(w, r, length);
    }
    r += length;
    w += length;
    if ((stops >> length & 1) != 0) {
      read = r;
      write = w;
      return;
    }
    // A lead byte ED: its follower is within the block or the terminating zero.
    *w++ = IsSurrogateForm(r) ? '\xFF' : '\xED';
    ++r;
  }
#endif
  for (;;) {
    const auto c = static_cast<unsigned char>(*r);
    if (c == '"' || c == '\\' || c < 0x20) break;
    *w++ = c == 0xED && IsSurrogateForm(r) ? '\xFF' : static_cast<char>(c);
    ++r;
  }
  read = r;
  write = w;
}

// The character each two-character escape stands for; 0 for \u and anything else.
constexpr std::array<char, 256> kSimpleEscapes = [] {
  std::array<char, 256> table{};
  table['"'] = '"';
  table['\\'] = '\\';
  table['/'] = '/';
  table['b'] = '\b';
  table['f'] = '\f';
  table['n'] = '\n';
  table['r'] = '\r';
  table['t'] = '\t';
  return table;
}();

// The in-place input stream over a zero-terminated UTF-8 text. Browsers send
// an unpaired surrogate as an escape (\udc00), which RapidJSON refuses; this
// stream hands such an escape to the parser as the surrogate's three-byte
// form, which the parser copies into the string unchanged and the string
// reader turns back into that code unit.
class InPlaceStream {
 public:
  using Ch = char;

  InPlaceStream(Ch* begin, Ch* end) : FBegin(begin), FCursor(begin), FEnd(end) { Settle(); }

  Ch Peek() const noexcept { return FCurrent; }
  Ch Take() noexcept {
    const Ch taken = FCurrent;
    if (FSubstituted > 0) {
      if (--FSubstituted > 0) {
        FCurrent = FSubstitute[3 - FSubstituted];
      } else {
        FCursor += 6;  // only now: output written in place may cover the escape
        Settle();
      }
      return taken;
    }
    // A backslash taken outside an escape opens one; the next byte closes it.
    FEscapeOpen = taken == '\\' && !FEscapeOpen;
    ++FCursor;
    Settle();
    return taken;
  }
  std::size_t Tell() const noexcept { return static_cast<std::size_t>(FCursor - FBegin); }

  Ch* PutBegin() noexcept { return FWrite = FCursor; }
  void Put(Ch c) noexcept { *FWrite++ = c; }
  void Flush() noexcept {}
  std::size_t PutEnd(Ch* begin) noexcept { return static_cast<std::size_t>(FWrite - begin); }

  // Moves over string content in bulk (the parser's own loop takes one byte
  // at a time): plain runs and the two-character escapes. A \u escape, the
  // closing quotation mark and anything unexpected go back to the parser.
  void SkipPlainRun() noexcept {
    if (FSubstituted > 0 || FEscapeOpen) return;
    for (;;) {
      CopyPlainRun(FCursor, FWrite, FEnd);
      if (*FCursor != '\\') break;
      const char unescaped = kSimpleEscapes[static_cast<unsigned char>(FCursor[1])];
      if (unescaped == 0) break;
      *FWrite++ = unescaped;
      FCursor += 2;
    }
    Settle();
  }

 private:
  void Settle() noexcept {
    if (FCursor >= FEnd) {
      FCurrent = 0;
      return;
    }
    FCurrent = *FCursor;
    if (FCurrent != '\\' || FEscapeOpen) return;
    const long unit = EscapedUnit(FCursor, FEnd);
    if (!IsHigh(unit) && !IsLow(unit)) return;
    if (IsHigh(unit) && IsLow(EscapedUnit(FCursor + 6, FEnd))) {
      FPairOpen = true;  // a proper pair: the parser joins it
      return;
    }
    if (IsLow(unit) && FPairOpen) {
      FPairOpen = false;
      return;
    }
    FSubstitute[0] = static_cast<Ch>(0xE0 | (unit >> 12));
    FSubstitute[1] = static_cast<Ch>(0x80 | ((unit >> 6) & 0x3F));
    FSubstitute[2] = static_cast<Ch>(0x80 | (unit & 0x3F));
    FSubstituted = 3;
    FCurrent = FSubstitute[0];
  }

  Ch* FBegin;
  Ch* FCursor;
  Ch* FEnd;
  Ch* FWrite = nullptr;
  Ch FCurrent = 0;
  Ch FSubstitute[3] = {};
  int FSubstituted = 0;
  bool FEscapeOpen = false;
  bool FPairOpen = false;
};

// Passes the parser's events to the document and refuses excessive nesting
// and more values than a message may hold. Each value costs a tree node of
// 16 bytes (twice over while the parser builds an array or object), whatever
// its size in the text: "[0,0,0,..." costs eight times its frame and more.
class BoundedHandler {
 public:
  using Ch = char;
  explicit BoundedHandler(MessageDocument& document) : FDocument(document) {}

  bool Null() { return Count() && FDocument.Null(); }
  bool Bool(bool b) { return Count() && FDocument.Bool(b); }
  bool Int(int i) { return Count() && FDocument.Int(i); }
  bool Uint(unsigned i) { return Count() && FDocument.Uint(i); }
  bool Int64(std::int64_t i) { return Count() && FDocument.Int64(i); }
  bool Uint64(std::uint64_t i) { return Count() && FDocument.Uint64(i); }
  bool Double(double d) { return Count() && FDocument.Double(d); }
  bool RawNumber(const Ch* str, rapidjson::SizeType length, bool copy) {
    return Count() && FDocument.RawNumber(str, length, copy);
  }
  bool String(const Ch* str, rapidjson::SizeType length, bool copy) {
    return Count() && FDocument.String(str, length, copy);
  }
  bool Key(const Ch* str, rapidjson::SizeType length, bool copy) {
    return Count() && FDocument.Key(str, length, copy);
  }
  bool StartObject() { return Count() && Enter() && FDocument.StartObject(); }
  bool EndObject(rapidjson::SizeType count) {
    --FDepth;
    return FDocument.EndObject(count);
  }
  bool StartArray() { return Count() && Enter() && FDocument.StartArray(); }
  bool EndArray(rapidjson::SizeType count) {
    --FDepth;
    return FDocument.EndArray(count);
  }

 private:
  bool Enter() { return ++FDepth <= kMaxDepth; }
  bool Count() { return ++FValues <= kMaxValues; }

  MessageDocument& FDocument;
  unsigned FDepth = 0;
  std::size_t FValues = 0;
};

using MessageReader =
    rapidjson::GenericReader<rapidjson::UTF8<char>, rapidjson::UTF8<char>, WipingBlockAllocator>;

}  // namespace
}  // namespace nx::json

// The parser's hook for copying plain string content in bulk exists only for
// its own stream types; this gives the host's stream the same fast path.
template <>
template <>
inline void
nx::json::MessageReader::ScanCopyUnescapedString<nx::json::InPlaceStream, nx::json::InPlaceStream>(
    nx::json::InPlaceStream& is, nx::json::InPlaceStream&) {
  is.SkipPlainRun();
}

namespace nx::json {

std::size_t PoolChunkFor(std::size_t textBytes) noexcept {
  constexpr std::size_t kSmallest = 1024;
  constexpr std::size_t kLargest = 64 * 1024;  // the pool's own default
  constexpr std::size_t kNodeBytesPerTextByte = 16;
  if (textBytes >= kLargest / kNodeBytesPerTextByte) return kLargest;
  return std::max(kSmallest, textBytes * kNodeBytesPerTextByte);
}

MessageTree::~MessageTree() {
  // The pool counts what it handed out over all its chunks: at most that,
  // after the chunk's header, was written into the first one.
  constexpr std::size_t kChunkHeader = 64;
  SecureZero(firstChunk, std::min(sizeof firstChunk, kChunkHeader + pool.Size()));
}

bool ParseInPlace(SecureBytes& text, MessageDocument& document) {
  if (text.empty() || text.size() >= std::numeric_limits<rapidjson::SizeType>::max()) {
    return false;
  }
  // SecureBytes keeps a zero byte after its content: every scan stops there.
  bool parsed = false;
  auto generate = [&](MessageDocument& target) {
    InPlaceStream stream(text.data(), text.data() + text.size());
    BoundedHandler handler(target);
    MessageReader reader;
    parsed = !reader.Parse<rapidjson::kParseInsituFlag>(stream, handler).IsError();
    return parsed;
  };
  document.Populate(generate);
  return parsed;
}

// ---------------------------------------------------------------------------
// Writing

namespace {

// UTF-8 notation of a message value, before it is decoded.
using NarrowText = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

template <typename Out>
void AppendAscii(Out& out, const char* text) {
  while (*text != 0) out.push_back(static_cast<typename Out::value_type>(*text++));
}

template <typename V, typename Out>
void WriteNumber(const V& value, Out& out) {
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

// Escapes only what JSON requires: the quotation mark, the backslash and the
// control characters (as \u00XX, which every reader takes).
template <typename Ch, typename Out>
void WriteString(std::basic_string_view<Ch> text, Out& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t plain = 0;  // start of the run not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<std::make_unsigned_t<Ch>>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    out.push_back('\\');
    if (c == '"' || c == '\\') {
      out.push_back(static_cast<Ch>(c));
    } else {
      AppendAscii(out, "u00");
      out.push_back(static_cast<Ch>(kHex[c >> 4]));
      out.push_back(static_cast<Ch>(kHex[c & 0xF]));
    }
  }
  out.append(text.data() + plain, text.size() - plain);
  out.push_back('"');
}

template <typename V>
std::basic_string_view<typename V::Ch> View(const V& string) {
  return {string.GetString(), string.GetStringLength()};
}

template <typename V, typename Out>
class Writer {
 public:
  Writer(Out& out, bool indented) : FOut(out), FIndented(indented) {}

  void Write(const V& value, unsigned level) {
    switch (value.GetType()) {
      case rapidjson::kNullType:
        AppendAscii(FOut, "null");
        break;
      case rapidjson::kFalseType:
        AppendAscii(FOut, "false");
        break;
      case rapidjson::kTrueType:
        AppendAscii(FOut, "true");
        break;
      case rapidjson::kNumberType:
        WriteNumber(value, FOut);
        break;
      case rapidjson::kStringType:
        WriteString(View(value), FOut);
        break;
      case rapidjson::kObjectType: {
        FOut.push_back('{');
        bool first = true;
        for (const auto& member : value.GetObject()) {
          Separate(first, level + 1);
          WriteString(View(member.name), FOut);
          AppendAscii(FOut, FIndented ? ": " : ":");
          Write(member.value, level + 1);
        }
        Close(first, level, '}');
        break;
      }
      case rapidjson::kArrayType: {
        FOut.push_back('[');
        bool first = true;
        for (const auto& item : value.GetArray()) {
          Separate(first, level + 1);
          Write(item, level + 1);
        }
        Close(first, level, ']');
        break;
      }
    }
  }

 private:
  void Separate(bool& first, unsigned level) {
    if (!first) FOut.push_back(',');
    first = false;
    NewLine(level);
  }
  void Close(bool empty, unsigned level, char bracket) {
    if (!empty) NewLine(level);
    FOut.push_back(static_cast<typename Out::value_type>(bracket));
  }
  void NewLine(unsigned level) {
    if (!FIndented) return;
    AppendAscii(FOut, "\r\n");
    FOut.append(static_cast<std::size_t>(level) * 3, ' ');
  }

  Out& FOut;
  bool FIndented;
};

const MessageValue* FindMember(const MessageValue& object, std::string_view key) {
  if (!object.IsObject()) return nullptr;
  for (const auto& member : object.GetObject()) {
    // The first byte before the rest: names of the same length seldom share it.
    const std::string_view name = View(member.name);
    if (name.size() == key.size() && (key.empty() || name[0] == key[0]) && name == key)
      return &member.value;
  }
  return nullptr;
}

// Whole text as a decimal integer with an optional sign and leading blanks.
bool ParseDecimal(std::string_view text, std::int64_t& result) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i == text.size()) return false;
  std::uint64_t magnitude = 0;
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<unsigned>(c - '0');
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  result =
      negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

std::int64_t RoundToInteger(double number) {
  // nearbyint rounds half to even in the default rounding mode.
  const double rounded = std::nearbyint(number);
  if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0)) return 0;
  return static_cast<std::int64_t>(rounded);
}

}  // namespace

void WriteCompact(const Value& value, WideString& out) {
  Writer<Value, WideString>(out, false).Write(value, 0);
}

void WriteIndented(const Value& value, WideString& out) {
  Writer<Value, WideString>(out, true).Write(value, 0);
}

WideString ReadString(const MessageValue& object, std::string_view key) {
  const MessageValue* member = FindMember(object, key);
  if (member == nullptr) return {};
  if (member->IsString()) return Utf8ToWide(View(*member), EncodedSurrogates::kKeep);
  NarrowText notation;
  Writer<MessageValue, NarrowText>(notation, false).Write(*member, 0);
  return Utf8ToWide(notation, EncodedSurrogates::kKeep);
}

Utf8Text ReadUtf8Text(const MessageValue& object, std::string_view key) {
  const MessageValue* member = FindMember(object, key);
  if (member == nullptr) return {};
  if (member->IsString()) return Utf8Text::View(View(*member), EncodedSurrogates::kKeep);
  NarrowText notation;
  Writer<MessageValue, NarrowText>(notation, false).Write(*member, 0);
  return Utf8Text::Copy(notation, EncodedSurrogates::kKeep);
}

std::int64_t ReadInteger(const MessageValue& object, std::string_view key) {
  const MessageValue* member = FindMember(object, key);
  if (member == nullptr) return 0;
  switch (member->GetType()) {
    case rapidjson::kTrueType:
      return 1;
    case rapidjson::kNumberType:
      if (member->IsInt64()) return member->GetInt64();
      if (member->IsUint64()) return static_cast<std::int64_t>(member->GetUint64());
      return RoundToInteger(member->GetDouble());
    case rapidjson::kStringType: {
      std::int64_t number = 0;
      return ParseDecimal(View(*member), number) ? number : 0;
    }
    default:
      return 0;
  }
}

bool ReadBoolean(const MessageValue& object, std::string_view key) {
  const MessageValue* member = FindMember(object, key);
  if (member == nullptr) return false;
  switch (member->GetType()) {
    case rapidjson::kNullType:
    case rapidjson::kFalseType:
      return false;
    case rapidjson::kNumberType:
      return member->GetDouble() != 0.0;
    case rapidjson::kStringType:
      return member->GetStringLength() != 0;
    default:
      return true;
  }
}

// ---------------------------------------------------------------------------
// Building

ObjectBuilder::ObjectBuilder() { FDocument.SetObject(); }

Value ObjectBuilder::Key(std::u16string_view key) {
  return Value(key.data(), static_cast<rapidjson::SizeType>(key.size()), FDocument.GetAllocator());
}

ObjectBuilder& ObjectBuilder::Add(std::u16string_view key, std::u16string_view text) {
  auto& allocator = FDocument.GetAllocator();
  FDocument.AddMember(Key(key),
                      Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator),
                      allocator);
  return *this;
}

ObjectBuilder& ObjectBuilder::AddInteger(std::u16string_view key, std::int64_t number) {
  FDocument.AddMember(Key(key), Value(static_cast<int64_t>(number)), FDocument.GetAllocator());
  return *this;
}

ObjectBuilder& ObjectBuilder::AddBoolean(std::u16string_view key, bool value) {
  FDocument.AddMember(Key(key), Value(value), FDocument.GetAllocator());
  return *this;
}

ObjectBuilder& ObjectBuilder::AddIntegerArray(std::u16string_view key, const std::int32_t* numbers,
                                              std::size_t count) {
  auto& allocator = FDocument.GetAllocator();
  Value array(rapidjson::kArrayType);
  for (std::size_t i = 0; i < count; ++i) array.PushBack(Value(numbers[i]), allocator);
  FDocument.AddMember(Key(key), array, allocator);
  return *this;
}

ObjectBuilder& ObjectBuilder::AddStringArray(std::u16string_view key,
                                             const std::u16string_view* texts, std::size_t count) {
  auto& allocator = FDocument.GetAllocator();
  Value array(rapidjson::kArrayType);
  for (std::size_t i = 0; i < count; ++i) {
    array.PushBack(
        Value(texts[i].data(), static_cast<rapidjson::SizeType>(texts[i].size()), allocator),
        allocator);
  }
  FDocument.AddMember(Key(key), array, allocator);
  return *this;
}

WideString ObjectBuilder::Compact() const {
  WideString out;
  WriteCompact(FDocument, out);
  return out;
}

WideString ObjectBuilder::Indented() const {
  WideString out;
  WriteIndented(FDocument, out);
  return out;
}

}  // namespace nx::json
