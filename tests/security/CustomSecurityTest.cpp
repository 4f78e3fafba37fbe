/*
 * Tests the provider-independent security framework with fakes whose every step can be read back:
 * a key that derives "k" plus the password's length, a hash that puts "H:" before its input, and a
 * 4-byte block cipher that pads. The fixture swaps nxSecurityProviderListClass for a FakeList
 * factory and calls FinalizeCustomSecurity before and after each test. Each test therefore builds
 * its own list on its first GetSecurityProviderList call. FakeList counts how often it is built,
 * so one test can check that racing threads end up sharing a single list.
 */
#include "security/uCustomSecurity.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <barrier>
#include <thread>
#include <vector>

#include "base/Utf8.h"

namespace nx {
namespace {

// A provider whose cipher adds 1 to every byte and whose key and hash are
// plain text, so the framework's own steps can be watched.
class FakeKey : public TnxCustomCipherKey {
 public:
  using TnxCustomCipherKey::TnxCustomCipherKey;
  // "secret" derives "k6" and the empty password derives "k0"; the key test compares hashes of
  // exactly these bytes.
  void DeriveKey(const WideString& password) override {
    FKeyBytes = std::to_string(password.size());
    FKeyBytes.insert(FKeyBytes.begin(), 'k');
  }
  void ReadKey(TStream& stream) override {
    char buffer[16] = {};
    // Reads at most 16 bytes and keeps however many the stream actually gave.
    FKeyBytes.assign(buffer, stream.Read(buffer, sizeof buffer));
  }
  void SaveToStream(TStream& stream) override {
    stream.WriteBuffer(FKeyBytes.data(), FKeyBytes.size());
  }
  std::string FKeyBytes;

 protected:
  std::unique_ptr<TnxCustomCipherKey> NewKey() const override {
    return std::make_unique<FakeKey>(FProvider);
  }
};

class FakeHash : public TnxCustomHash {
 public:
  using TnxCustomHash::TnxCustomHash;
  AnsiString CalcBufferHash(const void* data, std::size_t size) override {
    return "H:" + AnsiString(static_cast<const char*>(data), size);
  }
};

class FakeCipher : public TnxCustomCipher {
 public:
  using TnxCustomCipher::TnxCustomCipher;
  // A block cipher of 4 bytes: the output is padded to a whole block.
  bool EncodeBuffer(const void* source, void* dest, std::uint32_t sourceSize,
                    std::uint32_t& destSize, bool) override {
    // Always adds 1 to 4 pad bytes: 6 bytes need (6+4)/4*4 = 8, and 8 bytes need 12, so an exact
    // block still gains a whole block.
    const std::uint32_t needed = (sourceSize + 4) / 4 * 4;
    // A null destination only asks for the size needed.
    if (dest == nullptr) {
      destSize = needed;
      return true;
    }
    // A destination that is too small fails and reports the size needed, which lets the caller
    // grow its buffer and retry.
    if (destSize < needed) {
      destSize = needed;
      return false;
    }
    auto* out = static_cast<unsigned char*>(dest);
    std::memcpy(out, source, sourceSize);
    for (std::uint32_t i = 0; i < sourceSize; ++i) ++out[i];
    for (std::uint32_t i = sourceSize; i < needed; ++i)
      out[i] = static_cast<unsigned char>(needed - sourceSize);
    destSize = needed;
    return true;
  }
  void DecodeBuffer(const void* source, void* dest, std::uint32_t& dataSize, bool) override {
    auto* out = static_cast<unsigned char*>(dest);
    std::memcpy(out, source, dataSize);
    // Without this check, an empty input would read out[-1].
    if (dataSize == 0) return;
    // Removes the padding named by the last byte, then undoes the +1 on the bytes that remain.
    dataSize -= out[dataSize - 1];
    for (std::uint32_t i = 0; i < dataSize; ++i) --out[i];
  }
};

class FakeProvider : public TnxCustomSecurityProvider {
 public:
  explicit FakeProvider(WideString name, std::uint32_t defaultCipher = 7)
      : TnxCustomSecurityProvider(std::move(name)) {
    // Type 7 is the only cipher described. A provider built with defaultCipher 99 names a default
    // cipher it cannot create.
    auto info = std::make_unique<TnxCipherInfo>(this, 7);
    info->Describe(u"PLUS1", 32);
    AddCipherInfo(std::move(info));
    FDefaultCipherType = defaultCipher;
  }
  TnxCipherClass CipherClass() const override {
    return [](TnxCustomSecurityProvider* provider,
              std::uint32_t type) -> std::unique_ptr<TnxCustomCipher> {
      return std::make_unique<FakeCipher>(provider, type);
    };
  }
  std::unique_ptr<TnxCustomCipherKey> CreateCipherKey() override {
    return std::make_unique<FakeKey>(this);
  }
  std::unique_ptr<TnxCustomHash> CreateHash() override { return std::make_unique<FakeHash>(this); }
  void Claim() { MakeDefault(); }
};

// Counts EnumProviders calls, i.e. how many lists were built.
std::atomic<int> gListsMade{0};

class FakeList : public TnxCustomSecurityProviderList {
 protected:
  void EnumProviders() override {
    ++gListsMade;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // widen the race
    auto good = std::make_unique<FakeProvider>(u"Fake Provider");
    // Only "Fake Provider" claims the default, and it is added first, so it is provider 0.
    good->Claim();
    AddProvider(std::move(good));
    AddProvider(std::make_unique<FakeProvider>(u"No Default Cipher", 99));
  }
};

class CustomSecurity : public ::testing::Test {
 protected:
  void SetUp() override {
    // Drops any list left from earlier so that the next GetSecurityProviderList builds a FakeList.
    // The saved factory is restored in TearDown.
    FinalizeCustomSecurity();
    FSaved = nxSecurityProviderListClass;
    nxSecurityProviderListClass = &TnxCustomSecurityProviderList::Create<FakeList>;
    gListsMade = 0;
  }
  void TearDown() override {
    FinalizeCustomSecurity();
    nxSecurityProviderListClass = FSaved;
  }
  TnxSecurityProviderListClass FSaved = nullptr;
};

std::string Utf8(const WideString& text) {
  const Utf8Bytes bytes = WideToUtf8(text.View());
  return std::string(bytes.data(), bytes.size());
}

TEST_F(CustomSecurity, WithoutAListClassTheListCannotBeMade) {
  nxSecurityProviderListClass = nullptr;
  try {
    GetSecurityProviderList();
    FAIL() << "no error";
  } catch (const EnxSecurity&) {
    FAIL() << "a general error, not a security error";
  } catch (const Exception& error) {
    EXPECT_STREQ(error.what(), "nxSecurityProviderListClass is not specified!");
  }
}

TEST_F(CustomSecurity, ThreadsAskingFirstShareOneList) {
  constexpr int kThreads = 8;
  std::vector<TnxCustomSecurityProviderList*> seen(kThreads);
  // The barrier releases all eight threads together so that they race on the first build; the 20
  // ms sleep in EnumProviders widens the race.
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      seen[i] = &GetSecurityProviderList();
    });
  for (auto& thread : threads) thread.join();
  // Exactly one build, and every thread got the same list, with both fake providers in it.
  EXPECT_EQ(gListsMade, 1);
  for (auto* list : seen) EXPECT_EQ(list, seen[0]);
  EXPECT_EQ(seen[0]->ProviderCount(), 2u);
}

TEST_F(CustomSecurity, ProvidersAreFoundIgnoringAsciiCaseOnly) {
  TnxCustomSecurityProvider* provider = nullptr;
  EXPECT_TRUE(GetSecurityProviderList().Find(u"fAKE pROVIDER", provider));
  EXPECT_EQ(provider, GetSecurityProviderList().GetProvider(0));
  EXPECT_TRUE(provider->IsDefault());
  // A trailing space is a real difference, and a failed Find resets the out-parameter to null.
  EXPECT_FALSE(GetSecurityProviderList().Find(u"Fake Provider ", provider));
  EXPECT_EQ(provider, nullptr);
}

TEST_F(CustomSecurity, CreateCipherTakesTheDescriptionOrRefuses) {
  TnxCustomSecurityProvider& provider = *GetSecurityProviderList().GetProvider(0);
  std::unique_ptr<TnxCustomCipher> cipher;
  ASSERT_TRUE(provider.CreateCipher(7, cipher));
  EXPECT_EQ(cipher->Name(), u"PLUS1");
  EXPECT_EQ(cipher->KeyLength(), 32);
  EXPECT_TRUE(cipher->IsDefault());
  // An undescribed type fails, and the out-parameter is reset to null.
  EXPECT_FALSE(provider.CreateCipher(8, cipher));
  EXPECT_EQ(cipher, nullptr);
  EXPECT_FALSE(provider.HasCipherInfo(8));
}

TEST_F(CustomSecurity, DefaultCipherFailuresCarryTheirTexts) {
  struct Case {
    const char16_t* defaultName;
    const char* message;
  } cases[] = {
      {u"", "Error in nxCreateDefaultCipher(). Cann't find default security provider <>."},
      {u"Missing",
       "Error in nxCreateDefaultCipher(). Cann't find default security provider <Missing>."},
      {u"no default CIPHER",
       "Error in nxCreateDefaultCipher(). Cann't create default cipher #99 of provider <no default "
       "CIPHER>."},
  };
  // Builds the list first so that each failure below comes from looking up the default, not from
  // building the list.
  GetSecurityProviderList();
  for (const Case& c : cases) {
    // "" and "Missing" match no provider; "no default CIPHER" matches "No Default Cipher" ignoring
    // case, whose default type 99 has no description.
    DefaultSecurityProviderName = c.defaultName;
    try {
      nxCreateDefaultCipher();
      ADD_FAILURE() << c.message;
    } catch (const EnxSecurity& error) {
      EXPECT_EQ(Utf8(error.Message()), c.message);
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

TEST_F(CustomSecurity, KeysDeriveHashCloneAndCompare) {
  TnxCustomSecurityProvider& provider = *GetSecurityProviderList().GetProvider(0);
  std::unique_ptr<TnxCustomCipherKey> key = provider.CreateCipherKey();
  // The last argument sets the key length to 32, the value a changed length must break equality
  // against.
  key->InitializeKey(u"secret", 7, 0, 32);
  EXPECT_FALSE(key->PasswordEmpty());
  // FakeKey saves its bytes "k6", and FakeHash prefixes "H:".
  EXPECT_EQ(key->KeyHash(), "H:k6");  // the hash of the saved form
  EXPECT_EQ(key->CipherType(), 7u);
  std::unique_ptr<TnxCustomCipherKey> copy = key->Clone();
  EXPECT_TRUE(key->Compare(copy.get()));
  EXPECT_FALSE(key->Compare(nullptr));
  copy->SetCipherKeyLength(64);
  EXPECT_FALSE(key->Compare(copy.get()));

  key->InitializeKey(u"", 7, 0, 32);
  EXPECT_TRUE(key->PasswordEmpty());
  EXPECT_EQ(key->KeyHash(), "H:k0");
}

TEST_F(CustomSecurity, StringsAndStreamsRoundTripThroughABlockCipher) {
  std::unique_ptr<TnxCustomCipher> cipher = nxCreateDefaultCipher();
  cipher->InitializeCipher(u"pw");
  ASSERT_NE(cipher->Key(), nullptr);
  EXPECT_EQ(cipher->Key()->CipherKeyLength(), 32);  // 0 asks for the cipher's own length

  const WideString plain(u"abc");
  const WideString enciphered = cipher->EncodeString(plain);
  // "abc" is 6 bytes of UTF-16, padded to 8 bytes, which is 4 wide characters.
  EXPECT_EQ(enciphered.size(), 4u);  // 6 bytes padded to 8
  EXPECT_EQ(cipher->DecodeString(enciphered), plain);
  EXPECT_EQ(cipher->DecodeStringA(cipher->EncodeStringA("xyz")), "xyz");
  // Enciphered 8-bit text carried in a wide string comes back as wide text.
  const AnsiString enciphered8 = cipher->EncodeStringA("xyz");
  // Each 8-bit byte is widened into one wide character before decoding, and the result comes back
  // as the wide text.
  EXPECT_EQ(cipher->DecodeStringAsAnsi(WideString(enciphered8.begin(), enciphered8.end())), u"xyz");

  // The stream path enlarges its output when the cipher asks for more room.
  TMemoryStream source, encrypted, decrypted;
  source.WriteBuffer("12345678", 8);
  source.SetPosition(3);  // read from the start whatever the position
  cipher->EncodeStream(&source, &encrypted);
  // 8 bytes take a full extra block: (8+4)/4*4 = 12.
  EXPECT_EQ(encrypted.DataSize(), 12u);
  cipher->DecodeStream(&encrypted, &decrypted);
  ASSERT_EQ(decrypted.DataSize(), 8u);
  EXPECT_EQ(std::memcmp(decrypted.Memory(), "12345678", 8), 0);
  cipher->EncodeStream(nullptr, &encrypted);  // nothing happens
  EXPECT_EQ(encrypted.DataSize(), 12u);
}

TEST(CustomHash, FileHashOfWhatCannotBeMappedIsEmpty) {
  FakeProvider provider(u"p");
  FakeHash hash(&provider);
  EXPECT_EQ(hash.CalcFileHashW(u"no-such-file-here.bin"), "");
  // Wide text is hashed as its raw UTF-16 bytes: "A" gives 0x41 0x00 after the "H:" prefix, 4
  // bytes in all.
  EXPECT_EQ(hash.CalcStringHashW(u"A"), AnsiString("H:A\0", 4));
}

}  // namespace
}  // namespace nx
