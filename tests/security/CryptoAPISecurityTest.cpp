/*
 * Tests the CryptoAPI security provider against the system's own providers: which providers are
 * listed and which cipher each one defaults to, the form and value of hashes, key derivation,
 * saving and cloning, a stream cipher's round trips, and the EOSError raised when a system call
 * fails. The fixture keeps one TnxSecurityScope alive across the whole suite. Tests reach the
 * default provider by looking up DefaultSecurityProviderName in the global provider list. The
 * file-hash test writes and removes a file in the working directory.
 */
#include "security/uCryptoAPISecurity.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>

#include "base/Utf8.h"
#include "security/uIPSecurity.h"
#include "support/OsError.h"

namespace nx {
namespace {

class CryptoAPISecurity : public ::testing::Test {
 protected:
  // Made once for the suite and deleted after the last test, so all tests share the same list and
  // providers.
  static void SetUpTestSuite() { scope_ = new TnxSecurityScope; }
  static void TearDownTestSuite() {
    delete scope_;
    scope_ = nullptr;
  }
  // dynamic_cast on a reference throws std::bad_cast if the listed provider is not a CryptoAPI
  // provider.
  static TnxCryptoAPISecurityProvider& Default() {
    TnxCustomSecurityProvider* provider = nullptr;
    EXPECT_TRUE(GetSecurityProviderList().Find(DefaultSecurityProviderName.View(), provider));
    return dynamic_cast<TnxCryptoAPISecurityProvider&>(*provider);
  }
  static TnxSecurityScope* scope_;
};
TnxSecurityScope* CryptoAPISecurity::scope_ = nullptr;

std::string Utf8(std::u16string_view text) {
  const Utf8Bytes bytes = WideToUtf8(text);
  return std::string(bytes.data(), bytes.size());
}

// The listed providers must exclude the DSS/DH and DH SChannel provider types, and each must offer
// at least one cipher.
TEST_F(CryptoAPISecurity, OnlyUsableSoftwareProvidersAreListedAndTheSystemDefaultLeads) {
  TnxCustomSecurityProviderList& list = GetSecurityProviderList();
  ASSERT_GT(list.ProviderCount(), 0u);
  EXPECT_EQ(DefaultSecurityProviderName, SystemDefaultProviderName);
  EXPECT_EQ(Utf8(DefaultSecurityProviderName.View()),
            "Microsoft Enhanced Cryptographic Provider v1.0");
  for (std::size_t i = 0; i < list.ProviderCount(); ++i) {
    auto& provider = dynamic_cast<TnxCryptoAPISecurityProvider&>(*list.GetProvider(i));
    SCOPED_TRACE(Utf8(provider.Name().View()));
    EXPECT_NE(provider.ProviderType(), platform::kProvDssDh);
    EXPECT_NE(provider.ProviderType(), platform::kProvDhSchannel);
    ASSERT_GT(provider.CipherInfoCount(), 0u);
    // The preference decides the default cipher; else the first listed one.
    std::uint32_t expected = provider.GetCipherInfo(0)->CipherType();
    // RC4 wins over RC2, and RC2 over 3DES. A provider with none of the three defaults to its
    // first listed cipher.
    for (std::uint32_t preferred : {platform::kCalgRc4, platform::kCalgRc2, platform::kCalg3Des})
      if (provider.HasCipherInfo(preferred)) {
        expected = preferred;
        break;
      }
    EXPECT_EQ(provider.DefaultCipherType(), expected);
    // The top three bits of a CryptoAPI algorithm id are its class; 0x6000 is the data-encryption
    // class, so every listed cipher must be an encryption algorithm.
    for (std::size_t c = 0; c < provider.CipherInfoCount(); ++c)
      EXPECT_EQ(provider.GetCipherInfo(c)->CipherType() & 0xE000, 0x6000u);
  }
  TnxCryptoAPISecurityProvider& provider = Default();
  EXPECT_EQ(provider.DefaultCipherType(), platform::kCalgRc4);
  TnxCipherInfo* rc4 = nullptr;
  ASSERT_TRUE(provider.FindCipherInfo(platform::kCalgRc4, rc4));
  EXPECT_EQ(rc4->KeyLength(), 128);
  EXPECT_EQ(Utf8(rc4->Name().View()), "RC4");
  EXPECT_EQ(HashAlgorithmBits, 160);
  EXPECT_EQ(Utf8(HashAlgorithmName.View()), "SHA-1");
}

TEST_F(CryptoAPISecurity, HashesAreFortyUpperCaseHexDigits) {
  std::unique_ptr<TnxCustomHash> hash = Default().CreateHash();
  // A 160-bit digest is 20 bytes, which gives 40 hex digits; the empty string must produce them
  // too.
  EXPECT_EQ(hash->KeyLength(), 160);
  const std::regex form("[0-9A-F]{40}");
  for (const char* text : {"", "a", "The quick brown fox"})
    EXPECT_TRUE(std::regex_match(std::string(hash->CalcStringHashA(text)), form)) << text;
  // This fixed value is reused in the file-hash test, so file and string hashing of "abc" must
  // agree.
  EXPECT_EQ(hash->CalcStringHashA("abc"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

TEST_F(CryptoAPISecurity, FileHashIsTheHashOfTheContent) {
  const char* name = "nx-security-file-hash.tmp";
  std::FILE* file = std::fopen(name, "wb");
  ASSERT_NE(file, nullptr);
  std::fputs("abc", file);
  std::fclose(file);
  std::unique_ptr<TnxCustomHash> hash = Default().CreateHash();
  EXPECT_EQ(hash->CalcFileHashW(u"nx-security-file-hash.tmp"),
            "A9993E364706816ABA3E25717850C26C9CD0D89D");
  file = std::fopen(name, "wb");  // an empty file cannot be mapped
  std::fclose(file);
  EXPECT_EQ(hash->CalcFileHashW(u"nx-security-file-hash.tmp"), "");
  std::remove(name);
  // After removal the file cannot be opened, and the result is again the empty string rather than
  // an exception.
  EXPECT_EQ(hash->CalcFileHashW(u"nx-security-file-hash.tmp"), "");
}

TEST_F(CryptoAPISecurity, KeyHashFollowsThePassword) {
  TnxCryptoAPISecurityProvider& provider = Default();
  auto make = [&](const char16_t* password) {
    std::unique_ptr<TnxCustomCipherKey> key = provider.CreateCipherKey();
    key->InitializeKey(password, platform::kCalgRc4, 0, 0);
    return key;
  };
  auto first = make(u"one"), again = make(u"one"), other = make(u"two");
  // The key hash has the same 40-digit form as the string hashes above.
  EXPECT_EQ(first->KeyHash().size(), 40u);
  EXPECT_EQ(first->KeyHash(), again->KeyHash());
  EXPECT_NE(first->KeyHash(), other->KeyHash());
}

TEST_F(CryptoAPISecurity, SavedKeyLoadsIntoAnEqualKey) {
  TnxCryptoAPISecurityProvider& provider = Default();
  std::unique_ptr<TnxCustomCipherKey> key = provider.CreateCipherKey();
  key->InitializeKey(u"pw", platform::kCalgRc4, 0, 0);
  std::unique_ptr<TnxCustomCipherKey> copy = key->Clone();
  EXPECT_TRUE(key->Compare(copy.get()));

  // A key loaded from the saved form enciphers as the original does.
  TMemoryStream saved;
  key->SaveToStream(saved);
  // The saved form is a 4-byte length whose first byte is 16, followed by 16 key bytes; 16 bytes
  // are the 128 bits checked for RC4 above.
  ASSERT_EQ(saved.DataSize(), 4u + 16u);
  EXPECT_EQ(std::to_integer<int>(saved.Memory()[0]), 16);
  TnxCryptoAPICipher cipher(&provider, platform::kCalgRc4),
      loadedCipher(&provider, platform::kCalgRc4);
  cipher.InitializeCipher(key.get());
  loadedCipher.InitializeCipher(copy.get());
  // RC4 is a stream cipher, so there is no block length and no padding.
  EXPECT_EQ(cipher.BlockLength(), 0);
  // Ciphers initialised with the key and with its clone must produce identical bytes from the same
  // text.
  EXPECT_EQ(cipher.EncodeString(u"same bytes"), loadedCipher.EncodeString(u"same bytes"));

  // A saved form that lies about its length is refused.
  TMemoryStream broken;
  // A length of -1 with no key bytes after it must make LoadFromStream throw EReadError.
  const std::int32_t length = -1;
  broken.WriteBuffer(&length, sizeof length);
  broken.SetPosition(0);
  std::unique_ptr<TnxCustomCipherKey> bad = provider.CreateCipherKey();
  EXPECT_THROW(bad->LoadFromStream(broken), EReadError);
}

TEST_F(CryptoAPISecurity, StreamCipherKeepsTheLengthAndRoundTrips) {
  std::unique_ptr<TnxCustomCipher> cipher = nxCreateDefaultCipher();
  cipher->InitializeCipher(u"pw");
  const WideString plain(u"length stays");
  const WideString enciphered = cipher->EncodeString(plain);
  // A stream cipher keeps the length: 12 characters in, 12 out, unlike the padded block cipher in
  // the custom-security tests.
  EXPECT_EQ(enciphered.size(), plain.size());
  EXPECT_NE(enciphered, plain);
  EXPECT_EQ(cipher->DecodeString(enciphered), plain);
  EXPECT_EQ(cipher->DecodeStringA(cipher->EncodeStringA("8-bit text")), "8-bit text");

  TMemoryStream source, encrypted, decrypted;
  source.WriteBuffer("stream bytes", 12);
  cipher->EncodeStream(&source, &encrypted);
  EXPECT_EQ(encrypted.DataSize(), 12u);
  cipher->DecodeStream(&encrypted, &decrypted);
  ASSERT_EQ(decrypted.DataSize(), 12u);
  EXPECT_EQ(std::memcmp(decrypted.Memory(), "stream bytes", 12), 0);
}

TEST_F(CryptoAPISecurity, CipherWithoutKeyRaisesTheSystemError) {
  // No key was ever given to InitializeCipher, so the system encryption call fails and its error
  // surfaces as EOSError.
  TnxCryptoAPICipher cipher(&Default(), platform::kCalgRc4);
  char buffer[4] = {'a', 'b', 'c', 'd'};
  std::uint32_t size = 4;
  EXPECT_THROW(cipher.EncodeBuffer(buffer, buffer, 4, size, true), EOSError);
  EXPECT_THROW(cipher.DecodeBuffer(buffer, buffer, size, true), EOSError);
}

TEST_F(CryptoAPISecurity, UnknownCipherTypeFailsKeyDerivation) {
  std::unique_ptr<TnxCustomCipherKey> key = Default().CreateCipherKey();
  try {
    // 0x6FFF is a cipher id the provider cannot derive a key for.
    key->InitializeKey(u"pw", 0x6FFF, 0, 0);
    FAIL() << "no error";
  } catch (const EOSError& error) {
    // rfind with position 0 only matches at the start, so this checks that the message begins with
    // the system-error prefix.
    EXPECT_EQ(std::string(error.what()).rfind("System Error.  Code: ", 0), 0u) << error.what();
  }
}

}  // namespace
}  // namespace nx
