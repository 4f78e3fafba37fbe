#include "transport/hStream.h"

#include <array>
#include <bit>
#include <cstring>
#include <limits>

#include "platform/CodePage.h"
#include "support/SecureZero.h"
#include "support/WipingAllocator.h"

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

// Appends the unit-wise UTF-8 form of text to out; returns the end.
std::uint8_t* EncodeTransportUtf8(std::u16string_view text, std::uint8_t* out) noexcept {
  std::size_t i = 0;
  const std::size_t count = text.size();
  while (i < count) {
    // Four ASCII code units at once: the common case for names and URLs.
    if (i + 4 <= count) {
      std::uint64_t block;
      std::memcpy(&block, text.data() + i, sizeof(block));
      if ((block & 0xFF80FF80FF80FF80ULL) == 0) {
        out[0] = static_cast<std::uint8_t>(text[i]);
        out[1] = static_cast<std::uint8_t>(text[i + 1]);
        out[2] = static_cast<std::uint8_t>(text[i + 2]);
        out[3] = static_cast<std::uint8_t>(text[i + 3]);
        out += 4;
        i += 4;
        continue;
      }
    }
    const char16_t unit = text[i++];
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
  return out;
}

bool IsContinuation(std::uint8_t byte) noexcept { return (byte & 0xC0) == 0x80; }

}  // namespace

std::size_t TransportUtf8Length(std::u16string_view text) noexcept {
  std::size_t length = 0;
  for (const char16_t unit : text) length += unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
  return length;
}

bool DecodeTransportUtf8(std::span<const std::byte> bytes, WideString& text) {
  const auto* in = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t count = bytes.size();
  // Never more code units than bytes.
  text.resize(count);
  char16_t* out = text.data();
  std::size_t i = 0;
  std::size_t written = 0;
  while (i < count) {
    if (i + 8 <= count) {
      std::uint64_t block;
      std::memcpy(&block, in + i, sizeof(block));
      if ((block & 0x8080808080808080ULL) == 0) {
        for (std::size_t k = 0; k < 8; ++k) out[written + k] = in[i + k];
        written += 8;
        i += 8;
        continue;
      }
    }
    const std::uint8_t lead = in[i];
    if (lead < 0x80) {
      out[written++] = lead;
      i += 1;
    } else if ((lead & 0xE0) == 0xC0) {
      if (i + 1 >= count || !IsContinuation(in[i + 1])) break;
      out[written++] = static_cast<char16_t>(((lead & 0x1F) << 6) | (in[i + 1] & 0x3F));
      i += 2;
    } else if ((lead & 0xF0) == 0xE0) {
      if (i + 2 >= count || !IsContinuation(in[i + 1]) || !IsContinuation(in[i + 2])) break;
      out[written++] = static_cast<char16_t>(((lead & 0x0F) << 12) | ((in[i + 1] & 0x3F) << 6) |
                                             (in[i + 2] & 0x3F));
      i += 3;
    } else if ((lead & 0xF8) == 0xF0) {
      if (i + 3 >= count || !IsContinuation(in[i + 1]) || !IsContinuation(in[i + 2]) ||
          !IsContinuation(in[i + 3]))
        break;
      const std::uint32_t codePoint = ((lead & 0x07u) << 18) | ((in[i + 1] & 0x3Fu) << 12) |
                                      ((in[i + 2] & 0x3Fu) << 6) | (in[i + 3] & 0x3Fu);
      if (codePoint > 0x10FFFF) break;
      if (codePoint >= 0x10000) {
        out[written++] = static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
        out[written++] = static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
      } else {
        out[written++] = static_cast<char16_t>(codePoint);
      }
      i += 4;
    } else {
      break;  // a continuation byte where a sequence should start, or F8..FF
    }
  }
  if (i != count) {
    text.Wipe();
    return false;
  }
  text.resize(written);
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
  if (length > 0 &&
      static_cast<std::uint64_t>(length) * minimumItemSize > static_cast<std::uint64_t>(FStream.Remaining()))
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
  if (auto* memory = dynamic_cast<TCustomMemoryStream*>(&FStream)) {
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

void ThStream::WriteWideStringInUTF8(std::u16string_view value) {
  WriteInteger(CheckedLength(TransportUtf8Length(value)));
  // Converts in slices through a small buffer, so that a long text needs no
  // second full-size copy. Each slice is at most a third of the buffer.
  std::array<std::uint8_t, 48 * 1024> buffer;
  constexpr std::size_t kSliceUnits = buffer.size() / 3;
  for (std::size_t start = 0; start < value.size(); start += kSliceUnits) {
    const std::u16string_view slice = value.substr(start, kSliceUnits);
    const std::uint8_t* end = EncodeTransportUtf8(slice, buffer.data());
    Write(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  }
  SecureZero(buffer.data(), buffer.size());
}

void ThStream::ReadStrings(TWideStringList* list) {
  if (list == nullptr) return;
  list->clear();
  // Each item takes at least its 4-byte length.
  const std::int32_t count = ReadCount(4);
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
  const std::int32_t count = ReadCount(4);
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
  if (auto* memory = dynamic_cast<TMemoryStream*>(destination)) {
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
  if (auto* memory = dynamic_cast<TMemoryStream*>(&FStream)) {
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
