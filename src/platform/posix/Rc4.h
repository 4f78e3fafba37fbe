#pragma once
// RC4, the cipher of the provider in Crypto.cpp. Written here rather than
// taken from nettle because a page's text (tens of MiB) goes through it on
// every page load and nettle's generic loop was the host's largest cost: this
// one keeps the state in 32-bit cells and reads the next round's S[i] before
// the current round's swap stores (fixing it up when the swap wrote that very
// cell), so that a round no longer waits for the store before it; it makes
// the same bytes, 1.3-1.4 times as fast on this project's machines.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace nx::platform::posix {

class Rc4 {
 public:
  // `length`: 1 to 256 bytes.
  void SetKey(const std::uint8_t* key, std::size_t length) noexcept {
    for (std::uint32_t k = 0; k < 256; ++k) FS[k] = k;
    std::uint32_t j = 0;
    for (std::uint32_t k = 0; k < 256; ++k) {
      j = (j + FS[k] + key[k % length]) & 0xFF;
      const std::uint32_t swapped = FS[k];
      FS[k] = FS[j];
      FS[j] = swapped;
    }
    FI = 0;
    FJ = 0;
  }

  // XORs `size` bytes of `data` with the key stream, carrying the state on.
  void Crypt(std::uint8_t* data, std::size_t size) noexcept {
    std::uint32_t* const s = FS;
    std::uint32_t i = FI;
    std::uint32_t j = FJ;
    std::uint32_t a = s[(i + 1) & 0xFF];  // the next round's S[i]
    std::uint64_t stream = 0;
    auto round = [&](unsigned shift) {
      i = (i + 1) & 0xFF;
      j = (j + a) & 0xFF;
      const std::uint32_t b = s[j];
      const std::uint32_t following = (i + 1) & 0xFF;
      const std::uint32_t ahead = s[following];
      s[i] = b;
      s[j] = a;
      stream |= std::uint64_t(s[(a + b) & 0xFF]) << shift;
      a = j == following ? a : ahead;
    };
    std::size_t done = 0;
    for (; done + 8 <= size; done += 8) {
      stream = 0;
      round(0), round(8), round(16), round(24), round(32), round(40), round(48), round(56);
      std::uint64_t word;
      std::memcpy(&word, data + done, 8);
      word ^= stream;
      std::memcpy(data + done, &word, 8);
    }
    for (; done < size; ++done) {
      stream = 0;
      round(0);
      data[done] ^= static_cast<std::uint8_t>(stream);
    }
    FI = i;
    FJ = j;
  }

 private:
  std::uint32_t FS[256] = {};
  std::uint32_t FI = 0;
  std::uint32_t FJ = 0;
};

}  // namespace nx::platform::posix
