/*
 * Checks Rc4 two ways: three fixed cases must encrypt to their listed bytes, and for five key
 * lengths a 300000-byte random text must come out as nettle's arcfour gives it, however the text
 * is split into calls.
 */
#include "platform/posix/Rc4.h"

#include <gtest/gtest.h>
#include <nettle/arcfour.h>

#include <random>
#include <string>
#include <vector>

namespace nx::platform::posix {
namespace {

// Copies the characters of a view as bytes, for keys and plaintexts written as text.
std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Rc4, KnownVectors) {
  struct Case {
    std::string_view key, plain;
    std::vector<std::uint8_t> cipher;
  };
  const Case cases[] = {
      {"Key", "Plaintext", {0xBB, 0xF3, 0x16, 0xE8, 0xD9, 0x40, 0xAF, 0x0A, 0xD3}},
      {"Wiki", "pedia", {0x10, 0x21, 0xBF, 0x04, 0x20}},
      {"Secret",
       "Attack at dawn",
       {0x45, 0xA0, 0x1F, 0x64, 0x5F, 0xC3, 0x5B, 0x38, 0x35, 0x52, 0x54, 0x4B, 0x9B, 0xF5}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> data = Bytes(c.plain);
    // A fresh cipher for each case, so no keystream carries over from the case before.
    Rc4 cipher;
    cipher.SetKey(Bytes(c.key).data(), c.key.size());
    cipher.Crypt(data.data(), data.size());
    EXPECT_EQ(data, c.cipher) << c.key;
  }
}

// The same stream as nettle's for long runs (every way a swap can hit the
// cell read ahead comes up), whatever pieces the text is given in.
TEST(Rc4, MatchesNettleAcrossPiecesAndKeys) {
  // A fixed seed gives the same keys and texts on every run, so a failure repeats.
  std::mt19937 random(20261214);
  for (const std::size_t keyLength : {1u, 5u, 16u, 20u, 256u}) {
    std::vector<std::uint8_t> key(keyLength);
    for (auto& byte : key) byte = static_cast<std::uint8_t>(random());
    std::vector<std::uint8_t> text(300000);
    for (auto& byte : text) byte = static_cast<std::uint8_t>(random());

    std::vector<std::uint8_t> expected = text;
    arcfour_ctx reference;
    arcfour_set_key(&reference, key.size(), key.data());
    arcfour_crypt(&reference, expected.size(), expected.data(), expected.data());

    std::vector<std::uint8_t> actual = text;
    Rc4 cipher;
    cipher.SetKey(key.data(), key.size());
    std::size_t done = 0;
    for (std::size_t piece = 0; done < actual.size(); ++piece) {
      // 0, 1, 7, 8, 9 bytes and larger pieces: across the 8-byte rounds
      const std::size_t sizes[] = {0, 1, 7, 8, 9, 4093, 65536};
      // Sizes cycle through the table, clamped to what is left: one cycle covers 73654 bytes, four
      // cover 294616, and the last 5384 go as 0, 1, 7, 8, 9, 4093 and a 65536 cut to 1273.
      const std::size_t size = std::min(sizes[piece % std::size(sizes)], actual.size() - done);
      cipher.Crypt(actual.data() + done, size);
      done += size;
    }
    EXPECT_EQ(actual, expected) << "key of " << keyLength << " bytes";
  }
}

}  // namespace
}  // namespace nx::platform::posix
