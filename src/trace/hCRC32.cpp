#include "trace/hCRC32.h"

#include <array>

namespace nx {
namespace {

constexpr std::uint32_t kPolynomial = 0xEDB88320u;

constexpr std::array<std::uint32_t, 256> MakeTable() noexcept {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t value = i;
    for (int bit = 0; bit < 8; ++bit) value = (value & 1u) != 0 ? (value >> 1) ^ kPolynomial : value >> 1;
    table[i] = value;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kTable = MakeTable();

constexpr std::uint32_t Update(std::uint32_t crc, std::uint8_t byte) noexcept {
  return kTable[(crc ^ byte) & 0xFFu] ^ (crc >> 8);
}

}  // namespace

std::uint32_t CRC32(const void* data, std::size_t size) noexcept {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) crc = Update(crc, bytes[i]);
  return ~crc;
}

std::uint32_t StringCRC32(std::u16string_view text) noexcept {
  // Byte order is fixed here, whatever the machine's.
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char16_t unit : text) {
    crc = Update(crc, static_cast<std::uint8_t>(unit & 0xFFu));
    crc = Update(crc, static_cast<std::uint8_t>(unit >> 8));
  }
  return ~crc;
}

}  // namespace nx
