#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/AnsiString.h"
#include "base/DateTime.h"
#include "base/Streams.h"
#include "base/WideString.h"

namespace nx {

using TWideStringList = std::vector<WideString>;

// The transport's UTF-8 form converts every UTF-16 code unit on its own: a
// surrogate pair travels as two three-byte sequences.
std::size_t TransportUtf8Length(std::u16string_view text) noexcept;
// Decodes one-, two- and three-byte sequences into one code unit each, and a
// four-byte sequence into a surrogate pair. Malformed or cut-off data leaves
// `text` empty and returns false.
bool DecodeTransportUtf8(std::span<const std::byte> bytes, WideString& text);

// Typed little-endian reader and writer over a stream it does not own. Every
// length read from the stream is checked against the bytes that remain
// before anything is allocated for it; a short read raises EReadError.
class ThStream {
 public:
  explicit ThStream(TStream& stream) noexcept : FStream(stream) {}

  TStream& Stream() const noexcept { return FStream; }
  std::int64_t Size() const { return FStream.Size(); }
  void SetSize(std::int64_t size) { FStream.SetSize(size); }
  std::int64_t Position() const { return FStream.Position(); }
  void SetPosition(std::int64_t position) { FStream.SetPosition(position); }

  std::uint8_t ReadByte();
  void WriteByte(std::uint8_t value);
  bool ReadBoolean();
  void WriteBoolean(bool value);
  std::uint16_t ReadWord();
  void WriteWord(std::uint16_t value);
  std::int16_t ReadSmallInt();
  void WriteSmallInt(std::int16_t value);
  std::uint32_t ReadDWORD();
  void WriteDWORD(std::uint32_t value);
  std::int32_t ReadInteger();
  void WriteInteger(std::int32_t value);
  std::int64_t ReadInt64();
  void WriteInt64(std::int64_t value);
  double ReadDouble();
  void WriteDouble(double value);
  TDateTime ReadDateTime() { return ReadDouble(); }
  void WriteDateTime(TDateTime value) { WriteDouble(value); }

  // 8-bit bytes as they are.
  AnsiString ReadString();
  void WriteString(std::string_view value);
  WideString ReadWideString();
  void WriteWideString(std::u16string_view value);
  WideString ReadWideStringInUTF8();
  void WriteWideStringInUTF8(std::u16string_view value);

  // Items in the system code page. A null list reads or writes nothing.
  void ReadStrings(TWideStringList* list);
  void WriteStrings(const TWideStringList* list);
  void ReadWideStrings(TWideStringList* list);
  void WriteWideStrings(const TWideStringList* list);

  // A 32-bit length, then the bytes. A null stream reads or writes nothing.
  void ReadStream(TStream* destination);
  void WriteStream(TStream* source);

  void Read(void* buffer, std::size_t count) { FStream.ReadBuffer(buffer, count); }
  void Write(const void* buffer, std::size_t count) { FStream.WriteBuffer(buffer, count); }

  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) {
    return FStream.Seek(offset, origin);
  }
  void GoBack(std::int64_t bytes) { Seek(-bytes, TSeekOrigin::soCurrent); }
  void GoForward(std::int64_t bytes) { Seek(bytes, TSeekOrigin::soCurrent); }
  // Empties the stream: a memory stream releases its buffer, any other gets size 0.
  void Clear();
  void SkipWideStringInUTF8();
  void SkipWideStringInUTF8(std::int32_t& length);

  // Reads a signed 32-bit length of units of minimumItemSize bytes each, and
  // raises EReadError unless that many bytes remain. Counts of records and
  // list items are plain integers instead: they allocate nothing.
  std::int32_t ReadCount(std::size_t minimumItemSize);

 private:
  TStream& FStream;
};

}  // namespace nx
