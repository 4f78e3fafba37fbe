#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace nx {

// The CRC-32 of IEEE 802.3 (reflected polynomial EDB88320, initial value all
// ones, final complement), computed by zlib.
std::uint32_t CRC32(const void* data, std::size_t size) noexcept;

// The same CRC over the text's UTF-16LE bytes, two per code unit, no
// terminator.
std::uint32_t StringCRC32(std::u16string_view text) noexcept;

}  // namespace nx
