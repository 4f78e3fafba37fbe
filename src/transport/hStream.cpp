#include "transport/hStream.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

#include "platform/CodePage.h"
#include "base/SecureZero.h"
#include "base/WipingAllocator.h"

namespace nx {

namespace {

using SecureBytes = std::vector<std::byte, WipingAllocator<std::byte>>;

template <typename Number>
Number ReadLittleEndian(TStream& stream) {
  std::array<std::uint8_t, sizeof(Number)> bytes;
  stream.ReadBuffer(bytes.data(), bytes.size());
  std::make_unsigned_t<Number> value = 0;
  for (std::size_t i = sizeof(Number); i-- > 0;)
    value = static_cast<decltype(value)>((value << 8) | bytes[i]);
  return static_cast<Number>(value);
}

template <typename Number>
void WriteLittleEndian(TStream& stream, Number number) {
  auto value = static_cast<std::make_unsigned_t<Number>>(number);
  std::array<std::uint8_t, sizeof(Number)> bytes;
  for (auto& byte : bytes) {
    byte = static_cast<std::uint8_t>(value & 0xFF);
    value = static_cast<decltype(value)>(value >> 8);
  }
  stream.WriteBuffer(bytes.data(), bytes.size());
}

std::int32_t CheckedLength(std::size_t length) {
  if (length > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    throw EWriteError();
  return static_cast<std::int32_t>(length);
}

// Long runs of ASCII are the common case (URLs, page text); they are handled
// a block at a time in loops the compiler turns into vector code.
constexpr std::size_t kBlock = 32;

// Appends the unit-wise UTF-8 form of text to out; returns the end.
std::uint8_t* EncodeTransportUtf8(std::u16string_view text, std::uint8_t* out) noexcept {
  const char16_t* in = text.data();
  std::size_t i = 0;
  const std::size_t count = text.size();
  while (i < count) {
    if (i + kBlock <= count) {
      // Local copies: with no possible aliasing the loops become vector code.
      char16_t units[kBlock];
      std::memcpy(units, in + i, sizeof units);
      unsigned bits = 0;
      for (const char16_t unit : units) bits |= unit;
      if ((bits & 0xFF80u) == 0) {
        std::uint8_t narrow[kBlock];
        for (std::size_t k = 0; k < kBlock; ++k) narrow[k] = static_cast<std::uint8_t>(units[k]);
        std::memcpy(out, narrow, kBlock);
        out += kBlock;
        i += kBlock;
        continue;
      }
    }
    // One block, or what is left, unit by unit.
    const std::size_t end = std::min(count, i + kBlock);
    for (; i < end; ++i) {
      const char16_t unit = in[i];
      if (unit < 0x80) {
        *out++ = static_cast<std::uint8_t>(unit);
      } else if (unit < 0x800) {
        *out++ = static_cast<std::uint8_t>(0xC0 | (unit >> 6));
        *out++ = static_cast<std::uint8_t>(0x80 | (unit & 0x3F));
      } else {
        *out++ = static_cast<std::uint8_t>(0xE0 | (unit >> 12));
        *out++ = static_cast<std::uint8_t>(0x80 | ((unit >> 6) & 0x3F));
        *out++ = static_cast<std::uint8_t>(0x80 | (unit & 0x3F));
      }
    }
  }
  return out;
}

bool IsContinuation(std::uint8_t byte) noexcept { return (byte & 0xC0) == 0x80; }

// Decodes the sequence at `in` (with `left` bytes available) into `out`,
// adding the units to `written`; returns the bytes used, 0 when malformed.
std::size_t DecodeSequence(const std::uint8_t* in, std::size_t left, char16_t* out,
                           std::size_t& written) noexcept {
  const std::uint8_t lead = in[0];
  if (lead < 0x80) {
    out[0] = lead;
    written += 1;
    return 1;
  }
  if ((lead & 0xE0) == 0xC0) {
    if (left < 2 || !IsContinuation(in[1])) return 0;
    out[0] = static_cast<char16_t>(((lead & 0x1F) << 6) | (in[1] & 0x3F));
    written += 1;
    return 2;
  }
  if ((lead & 0xF0) == 0xE0) {
    if (left < 3 || !IsContinuation(in[1]) || !IsContinuation(in[2])) return 0;
    out[0] = static_cast<char16_t>(((lead & 0x0F) << 12) | ((in[1] & 0x3F) << 6) | (in[2] & 0x3F));
    written += 1;
    return 3;
  }
  if ((lead & 0xF8) == 0xF0) {
    if (left < 4 || !IsContinuation(in[1]) || !IsContinuation(in[2]) || !IsContinuation(in[3]))
      return 0;
    const std::uint32_t codePoint =
        ((lead & 0x07u) << 18) | ((in[1] & 0x3Fu) << 12) | ((in[2] & 0x3Fu) << 6) | (in[3] & 0x3Fu);
    if (codePoint > 0x10FFFF) return 0;
    if (codePoint < 0x10000) {
      out[0] = static_cast<char16_t>(codePoint);
      written += 1;
      return 4;
    }
    out[0] = static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
    out[1] = static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
    written += 2;
    return 4;
  }
  return 0;  // a continuation byte where a sequence should start, or F8..FF
}

}  // namespace

std::size_t TransportUtf8Length(std::u16string_view text) noexcept {
  std::size_t length = text.size();
  for (const char16_t unit : text)
    length += static_cast<std::size_t>(unit >= 0x80) + static_cast<std::size_t>(unit >= 0x800);
  return length;
}

bool DecodeTransportUtf8(std::span<const std::byte> bytes, WideString& text) {
  const auto* in = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t count = bytes.size();
  text.clear();
  // Never more code units than bytes. Reserving leaves the block untouched,
  // so the text is written into it once, a chunk at a time.
  text.reserve(count);
  constexpr std::size_t kChunk = 8192;
  // A chunk's last sequence may run up to three bytes past its end.
  std::array<char16_t, kChunk + 8> buffer;
  // Only what a chunk wrote is wiped: a class or property name of a few
  // units leaves the rest of the buffer untouched.
  std::size_t used = 0;
  const WipedOnExit<char16_t> wiped(buffer.data(), used);
  std::size_t i = 0;
  bool malformed = false;
  while (i < count && !malformed) {
    const std::size_t chunkEnd = std::min(count, i + kChunk);
    std::size_t written = 0;
    while (i < chunkEnd && !malformed) {
      if (i + kBlock <= chunkEnd) {
        std::uint8_t block[kBlock];
        std::memcpy(block, in + i, sizeof block);
        unsigned bits = 0;
        for (const std::uint8_t byte : block) bits |= byte;
        if ((bits & 0x80u) == 0) {
          char16_t wide[kBlock];
          for (std::size_t k = 0; k < kBlock; ++k) wide[k] = block[k];
          std::memcpy(buffer.data() + written, wide, sizeof wide);
          written += kBlock;
          i += kBlock;
          continue;
        }
      }
      // A block with other bytes is decoded sequence by sequence.
      const std::size_t blockEnd = std::min(chunkEnd, i + kBlock);
      while (i < blockEnd) {
        const std::size_t taken =
            DecodeSequence(in + i, count - i, buffer.data() + written, written);
        if (taken == 0) {
          malformed = true;
          break;
        }
        i += taken;
      }
    }
    used = std::max(used, written);
    text.append(buffer.data(), written);
  }
  if (malformed) {
    text.Wipe();
    return false;
  }
  return true;
}

std::uint8_t ThStream::ReadByte() { return ReadLittleEndian<std::uint8_t>(FStream); }
void ThStream::WriteByte(std::uint8_t value) { WriteLittleEndian(FStream, value); }
bool ThStream::ReadBoolean() { return ReadByte() != 0; }
void ThStream::WriteBoolean(bool value) { WriteByte(value ? 1 : 0); }
std::uint16_t ThStream::ReadWord() { return ReadLittleEndian<std::uint16_t>(FStream); }
void ThStream::WriteWord(std::uint16_t value) { WriteLittleEndian(FStream, value); }
std::int16_t ThStream::ReadSmallInt() { return ReadLittleEndian<std::int16_t>(FStream); }
void ThStream::WriteSmallInt(std::int16_t value) { WriteLittleEndian(FStream, value); }
std::uint32_t ThStream::ReadDWORD() { return ReadLittleEndian<std::uint32_t>(FStream); }
void ThStream::WriteDWORD(std::uint32_t value) { WriteLittleEndian(FStream, value); }
std::int32_t ThStream::ReadInteger() { return ReadLittleEndian<std::int32_t>(FStream); }
void ThStream::WriteInteger(std::int32_t value) { WriteLittleEndian(FStream, value); }
std::int64_t ThStream::ReadInt64() { return ReadLittleEndian<std::int64_t>(FStream); }
void ThStream::WriteInt64(std::int64_t value) { WriteLittleEndian(FStream, value); }

double ThStream::ReadDouble() {
  return std::bit_cast<double>(ReadLittleEndian<std::uint64_t>(FStream));
}
void ThStream::WriteDouble(double value) {
  WriteLittleEndian(FStream, std::bit_cast<std::uint64_t>(value));
}

std::int32_t ThStream::ReadCount(std::size_t minimumItemSize) {
  const std::int32_t length = ReadInteger();
  if (length > 0 && static_cast<std::uint64_t>(length) * minimumItemSize >
                        static_cast<std::uint64_t>(FStream.Remaining()))
    throw EReadError();
  return length;
}

AnsiString ThStream::ReadString() {
  const std::int32_t length = ReadCount(1);
  if (length <= 0) return {};
  AnsiString value(static_cast<std::size_t>(length), '\0');
  Read(value.data(), value.size());
  return value;
}

void ThStream::WriteString(std::string_view value) {
  WriteInteger(CheckedLength(value.size()));
  Write(value.data(), value.size());
}

WideString ThStream::ReadWideString() {
  const std::int32_t length = ReadCount(2);
  if (length <= 0) return {};
  WideString value(static_cast<std::size_t>(length), u'\0');
  Read(value.data(), value.size() * 2);
  if constexpr (std::endian::native == std::endian::big)
    for (char16_t& unit : value) unit = static_cast<char16_t>((unit << 8) | (unit >> 8));
  return value;
}

void ThStream::WriteWideString(std::u16string_view value) {
  WriteInteger(CheckedLength(value.size()));
  if constexpr (std::endian::native == std::endian::little) {
    Write(value.data(), value.size() * 2);
  } else {
    for (const char16_t unit : value) WriteWord(unit);
  }
}

WideString ThStream::ReadWideStringInUTF8() {
  const std::int32_t length = ReadCount(1);
  WideString value;
  if (length <= 0) return value;
  const auto size = static_cast<std::size_t>(length);
  if (TCustomMemoryStream* memory = FStream.AsMemory()) {
    // Decodes in place: no copy of the bytes.
    const auto position = static_cast<std::size_t>(memory->Position());
    DecodeTransportUtf8({memory->Memory() + position, size}, value);
    GoForward(length);
    return value;
  }
  SecureBytes bytes(size);
  Read(bytes.data(), size);
  DecodeTransportUtf8(bytes, value);
  return value;
}

namespace {

// Texts of at most this many units are encoded whole before they are written.
constexpr std::size_t kShortTextUnits = 256;

}  // namespace

void ThStream::WriteWideStringInUTF8(std::u16string_view value) {
  // Only a text of over 700 million units can overflow the 32-bit length;
  // any other is encoded in one pass and its length filled in afterwards.
  if (value.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) / 3)
    CheckedLength(TransportUtf8Length(value));
  if (FStream.CountsOnly()) {
    // Only the size is wanted: counted, not encoded.
    const std::size_t length = TransportUtf8Length(value);
    WriteInteger(CheckedLength(length));
    FStream.Write(nullptr, length);
    return;
  }
  if (value.size() <= kShortTextUnits) {
    // A name or a short value: encoded first, so that its length goes out
    // before it, with no return to fill it in.
    std::array<std::uint8_t, kShortTextUnits * 3> bytes;
    std::size_t used = 0;
    const WipedOnExit<std::uint8_t> wiped(bytes.data(), used);
    used = static_cast<std::size_t>(EncodeTransportUtf8(value, bytes.data()) - bytes.data());
    WriteInteger(static_cast<std::int32_t>(used));
    Write(bytes.data(), used);
    return;
  }
  const std::int64_t lengthPosition = Position();
  WriteInteger(0);
  if (TMemoryStream* memory = FStream.AsGrowable()) {
    // Room for the shortest form at once, instead of a run of growing copies.
    const auto atLeast = static_cast<std::size_t>(lengthPosition) + 4 + value.size();
    if (atLeast > memory->Capacity()) memory->SetCapacity(atLeast);
  }
  // Converts in slices through a small buffer: each slice is at most a third
  // of it, so that a long text needs no second full-size copy.
  std::array<std::uint8_t, 48 * 1024> buffer;
  constexpr std::size_t kSliceUnits = buffer.size() / 3;
  std::size_t length = 0;
  // Only what was written into the buffer is wiped: a short text leaves the
  // rest of it untouched (wiping all 48 KiB cost more than a short string).
  std::size_t used = 0;
  {
    const WipedOnExit<std::uint8_t> wiped(buffer.data(), used);
    for (std::size_t start = 0; start < value.size(); start += kSliceUnits) {
      const std::uint8_t* end =
          EncodeTransportUtf8(value.substr(start, kSliceUnits), buffer.data());
      const auto part = static_cast<std::size_t>(end - buffer.data());
      used = std::max(used, part);
      Write(buffer.data(), part);
      length += part;
    }
  }
  const std::int64_t endPosition = Position();
  SetPosition(lengthPosition);
  WriteInteger(static_cast<std::int32_t>(length));
  SetPosition(endPosition);
}

void ThStream::ReadStrings(TWideStringList* list) {
  if (list == nullptr) return;
  list->clear();
  // The count allocates nothing: the items are read one by one, and a list
  // that the data cannot hold stops at the first item that is not there.
  const std::int32_t count = ReadInteger();
  for (std::int32_t i = 0; i < count; ++i) {
    AnsiString item = ReadString();
    list->push_back(platform::AnsiToWide(item));
  }
}

void ThStream::WriteStrings(const TWideStringList* list) {
  if (list == nullptr) return;
  WriteInteger(CheckedLength(list->size()));
  for (const WideString& item : *list) {
    const AnsiString bytes = platform::WideToAnsi(item);
    WriteString(bytes);
  }
}

void ThStream::ReadWideStrings(TWideStringList* list) {
  if (list == nullptr) return;
  list->clear();
  const std::int32_t count = ReadInteger();
  for (std::int32_t i = 0; i < count; ++i) list->push_back(ReadWideString());
}

void ThStream::WriteWideStrings(const TWideStringList* list) {
  if (list == nullptr) return;
  WriteInteger(CheckedLength(list->size()));
  for (const WideString& item : *list) WriteWideString(item);
}

void ThStream::ReadStream(TStream* destination) {
  if (destination == nullptr) return;
  const std::int32_t length = ReadInteger();
  // A negative length is malformed, not empty: nothing sensible follows it.
  if (length < 0 || length > FStream.Remaining()) throw EReadError();
  if (TMemoryStream* memory = destination->AsGrowable()) {
    memory->SetSize(length);
    memory->SetPosition(0);
    Read(memory->Memory(), static_cast<std::size_t>(length));
    return;
  }
  destination->SetSize(0);
  destination->SetPosition(0);
  destination->CopyFrom(FStream, length);
}

void ThStream::WriteStream(TStream* source) {
  if (source == nullptr) return;
  const std::int64_t size = source->Size();
  if (size > std::numeric_limits<std::int32_t>::max()) throw EWriteError();
  WriteInteger(static_cast<std::int32_t>(size));
  source->SetPosition(0);
  FStream.CopyFrom(*source, size);
}

void ThStream::Clear() {
  if (TMemoryStream* memory = FStream.AsGrowable()) {
    memory->Clear();
  } else {
    FStream.SetSize(0);
    FStream.SetPosition(0);
  }
}

void ThStream::SkipWideStringInUTF8() {
  std::int32_t length = 0;
  SkipWideStringInUTF8(length);
}

void ThStream::SkipWideStringInUTF8(std::int32_t& length) {
  length = ReadCount(1);
  if (length > 0) GoForward(length);
}

}  // namespace nx
