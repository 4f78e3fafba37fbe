/*
 * Test helpers that build expected byte sequences through chained calls and copy bytes between
 * vectors and memory streams for comparison. ByteBuilder appends bytes in the order the calls are
 * made.
 */
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/Streams.h"

namespace nx::testing {

// Builds expected wire bytes: 32-bit little-endian numbers, ASCII text and
// raw bytes, in order.
class ByteBuilder {
 public:
  ByteBuilder& Le32(std::int64_t value) {
    // Writes the low 32 bits lowest byte first: 258 gives 02 01 00 00, and -1 gives FF FF FF FF.
    for (int shift = 0; shift < 32; shift += 8)
      FBytes.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
    return *this;
  }
  ByteBuilder& Ascii(std::string_view text) {
    FBytes.insert(FBytes.end(), text.begin(), text.end());
    return *this;
  }
  // A 32-bit length, then the text.
  ByteBuilder& Text(std::string_view text) {
    // Text("ab") gives 02 00 00 00 'a' 'b'.
    return Le32(static_cast<std::int64_t>(text.size())).Ascii(text);
  }
  ByteBuilder& Raw(std::initializer_list<int> values) {
    // Each value keeps only its low byte.
    for (int value : values) FBytes.push_back(static_cast<std::uint8_t>(value));
    return *this;
  }
  const std::vector<std::uint8_t>& Bytes() const { return FBytes; }

 private:
  std::vector<std::uint8_t> FBytes;
};

inline std::vector<std::uint8_t> ContentOf(const TCustomMemoryStream& stream) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(stream.Memory());
  // Copies from the start of the memory up to DataSize, whatever the stream's position.
  return std::vector<std::uint8_t>(data, data + stream.DataSize());
}

inline void Fill(TMemoryStream& stream, const std::vector<std::uint8_t>& bytes) {
  stream.Clear();
  stream.WriteBuffer(bytes.data(), bytes.size());
  // Rewinds so that code reading the stream starts at the first byte.
  stream.SetPosition(0);
}

}  // namespace nx::testing
