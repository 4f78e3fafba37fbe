/*
 * Computes CRC-32 with zlib's crc32_z starting from 0. StringCRC32 hashes UTF-16 as little-endian
 * bytes on every machine, so its results do not depend on byte order.
 */
#include "trace/hCRC32.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>

namespace nx {

std::uint32_t CRC32(const void* data, std::size_t size) noexcept {
  return static_cast<std::uint32_t>(::crc32_z(0, static_cast<const Bytef*>(data), size));
}

std::uint32_t StringCRC32(std::u16string_view text) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    // On little-endian machines the units' memory already has that byte order.
    return CRC32(text.data(), text.size() * sizeof(char16_t));
  } else {
    // The byte order is fixed, whatever the machine's.
    uLong crc = ::crc32_z(0, nullptr, 0);
    std::array<Bytef, 512> bytes{};
    while (!text.empty()) {
      // Each chunk holds 256 units, and carrying crc from chunk to chunk gives the same result as
      // a single pass.
      const std::size_t units = std::min(text.size(), bytes.size() / 2);
      for (std::size_t i = 0; i < units; ++i) {
        bytes[2 * i] = static_cast<Bytef>(text[i] & 0xFFu);
        bytes[2 * i + 1] = static_cast<Bytef>(text[i] >> 8);
      }
      crc = ::crc32_z(crc, bytes.data(), units * 2);
      text.remove_prefix(units);
    }
    return static_cast<std::uint32_t>(crc);
  }
}

}  // namespace nx
