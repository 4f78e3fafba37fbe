/*
 * Computes the named values that the security test compares with the file recorded on Windows.
 * These are the default provider's cipher type and key length, the transport encoding of fixed
 * texts and of a long generated text, key hashes and saved keys for fixed passwords, and plain
 * hashes, all as upper-case hex or decimal text. ParseSecurityVectors reads the recorded file into
 * the same (name, value) pairs. LongVectorText builds the long input used here and in the
 * round-trip test.
 */
#include "SecurityVectors.h"

#include <cstdint>
#include <memory>
#include <sstream>

#include "security/uCryptoAPISecurity.h"
#include "security/uCustomSecurity.h"
#include "security/uIPSecurity.h"

namespace nx::testing {
namespace {

// Writes two upper-case digits per byte, high half first, so byte 0x3A becomes "3A"; an empty
// buffer gives "-" so the value is still a visible word after the name.
std::string Hex(const void* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 15]);
  }
  return text.empty() ? "-" : text;
}

// Hexes the raw bytes of the UTF-16 units, two per unit, in the machine's byte order.
std::string Hex(const WideString& text) { return Hex(text.data(), text.size() * 2); }

TnxCustomSecurityProvider& DefaultProvider() {
  TnxCustomSecurityProvider* provider = nullptr;
  GetSecurityProviderList().Find(DefaultSecurityProviderName.View(), provider);
  return *provider;
}

// The key is made by the default provider and set up from the password with that provider's
// default cipher type.
std::unique_ptr<TnxCustomCipherKey> DefaultKey(const WideString& password) {
  TnxCustomSecurityProvider& provider = DefaultProvider();
  std::unique_ptr<TnxCustomCipherKey> key = provider.CreateCipherKey();
  key->InitializeKey(password, provider.DefaultCipherType(), 0, 0);
  return key;
}

std::string SavedKey(const WideString& password) {
  std::unique_ptr<TnxCustomCipherKey> key = DefaultKey(password);
  TMemoryStream saved;
  key->SaveToStream(saved);
  return Hex(saved.Memory(), saved.DataSize());
}

}  // namespace

// Draws 16-bit units from an xorshift generator with a fixed seed, so every build makes the same
// text of exactly 100000 units. A draw in the surrogate range D800–DFFF becomes a well-formed pair
// instead: a high surrogate from its low 10 bits and a low surrogate from bits 16–25 of the state.
WideString LongVectorText() {
  WideString text;
  text.reserve(100000);
  std::uint32_t state = 2463534242u;
  while (text.size() < 100000) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const auto unit = static_cast<char16_t>(state & 0xFFFF);
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      // A pair needs two slots; with only one left the draw is dropped and the loop draws again,
      // so the text never ends in a lone surrogate.
      if (text.size() + 2 > 100000) continue;
      text.push_back(static_cast<char16_t>(0xD800 | (unit & 0x3FF)));
      text.push_back(static_cast<char16_t>(0xDC00 | ((state >> 16) & 0x3FF)));
    } else {
      text.push_back(unit);
    }
  }
  return text;
}

std::vector<std::pair<std::string, std::string>> ComputeSecurityVectors() {
  std::vector<std::pair<std::string, std::string>> vectors;
  TnxCustomSecurityProvider& provider = DefaultProvider();
  vectors.emplace_back("default-cipher", std::to_string(provider.DefaultCipherType()));
  TnxCipherInfo* info = nullptr;
  provider.FindCipherInfo(provider.DefaultCipherType(), info);
  vectors.emplace_back("default-key-length", std::to_string(info->KeyLength()));

  const std::pair<const char*, WideString> texts[] = {
      {"ip-empty", WideString()},
      {"ip-one", WideString(u"A")},
      {"ip-nul", WideString(u"a\0b", 3)},
      {"ip-nonbmp", WideString(u"\U0001F512 \U00010437\u00E9")},
      {"ip-password", WideString(u"correct horse battery staple")},
  };
  for (const auto& [name, text] : texts) vectors.emplace_back(name, Hex(IPEncodeString(text)));

  // The long result is recorded as its length, its hash and its first 32 bytes, that is 16 units,
  // rather than in full.
  const WideString longText = LongVectorText();
  const WideString longCipher = IPEncodeString(longText);
  std::unique_ptr<TnxCustomHash> hash = provider.CreateHash();
  vectors.emplace_back("ip-long-100000-length", std::to_string(longCipher.size()));
  vectors.emplace_back("ip-long-100000-sha1",
                       std::string(hash->CalcStringHashW(longCipher.View())));
  vectors.emplace_back("ip-long-100000-head", Hex(longCipher.data(), 32));

  vectors.emplace_back("keyhash-transport", std::string(DefaultKey(kTransportPassword)->KeyHash()));
  vectors.emplace_back("keyhash-other", std::string(DefaultKey(u"another password")->KeyHash()));
  vectors.emplace_back("keyhash-empty", std::string(DefaultKey(u"")->KeyHash()));
  vectors.emplace_back("savedkey-transport", SavedKey(kTransportPassword));
  vectors.emplace_back("savedkey-other", SavedKey(u"another password"));

  std::string allBytes;
  for (int i = 0; i < 256; ++i) allBytes.push_back(static_cast<char>(i));
  vectors.emplace_back("hash-empty", std::string(hash->CalcBufferHash("", 0)));
  vectors.emplace_back("hash-abc", std::string(hash->CalcBufferHash("abc", 3)));
  vectors.emplace_back("hash-bytes-0-255",
                       std::string(hash->CalcBufferHash(allBytes.data(), allBytes.size())));
  vectors.emplace_back("hash-string-w", std::string(hash->CalcStringHashW(u"Hello, \u00E9")));
  return vectors;
}

// Splits each line at its first blank: "name a b" gives ("name", "a b"), and a line without a
// blank gives an empty value. A trailing carriage return is removed so CRLF files parse alike;
// empty lines and lines starting with '#' are skipped.
std::vector<std::pair<std::string, std::string>> ParseSecurityVectors(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> vectors;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::size_t blank = line.find(' ');
    vectors.emplace_back(line.substr(0, blank),
                         blank == std::string::npos ? "" : line.substr(blank + 1));
  }
  return vectors;
}

}  // namespace nx::testing
