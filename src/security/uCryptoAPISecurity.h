#pragma once
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/Crypto.h"
#include "security/uCustomSecurity.h"

namespace nx {

// The platform's cryptographic providers: every software provider that offers
// SHA-1 and at least one cipher. The same code runs on both systems over
// platform/Crypto.h.

// The name of the system's default provider of type PROV_RSA_FULL, read while
// the list is built.
extern WideString SystemDefaultProviderName;
// The hash as the providers report it (the last one enumerated wins).
extern WideString HashAlgorithmName;
extern std::int32_t HashAlgorithmBits;

// The salt template of key derivation: the password replaces "%s".
inline constexpr char16_t kKeySaltTemplate[] = u"{7C41D9E2-B305-4A6F-%s-9D2E-5F8B13A06C47}";

// SHA-1 as 40 upper-case hexadecimal digits, on a fresh context per call.
class TnxCryptoAPIHash : public TnxCustomHash {
 public:
  explicit TnxCryptoAPIHash(TnxCustomSecurityProvider* provider);
  AnsiString CalcBufferHash(const void* data, std::size_t size) override;
};

class TnxCryptoAPICipherKey : public TnxCustomCipherKey {
 public:
  using TnxCustomCipherKey::TnxCustomCipherKey;
  ~TnxCryptoAPICipherKey() override;

  // SHA-1 over the salted password's UTF-16LE code units, then the
  // provider's default-length key for the cipher from it.
  void DeriveKey(const WideString& password) override;
  // A 32-bit byte count N, then N raw key bytes.
  void ReadKey(TStream& stream) override;
  void ClearKey() override;
  void SaveToStream(TStream& stream) override;

  platform::CryptHandle CryptKey() const noexcept { return FCryptKey.Get(); }

 protected:
  std::unique_ptr<TnxCustomCipherKey> NewKey() const override;

 private:
  platform::CryptKey FCryptKey;
};

class TnxCryptoAPICipherInfo : public TnxCipherInfo {
 public:
  using TnxCipherInfo::TnxCipherInfo;
};

class TnxCryptoAPICipher : public TnxCustomCipher {
 public:
  using TnxCustomCipher::InitializeCipher;
  using TnxCustomCipher::TnxCustomCipher;

  void InitializeCipher(TnxCustomCipherKey* key) override;
  bool EncodeBuffer(const void* source, void* dest, std::uint32_t sourceSize,
                    std::uint32_t& destSize, bool isFinal) override;
  void DecodeBuffer(const void* source, void* dest, std::uint32_t& dataSize, bool isFinal) override;

 private:
  platform::CryptHandle KeyHandle() const noexcept;
};

class TnxCryptoAPISecurityProvider : public TnxCustomSecurityProvider {
 public:
  using TnxCustomSecurityProvider::TnxCustomSecurityProvider;

  TnxCipherClass CipherClass() const override;
  std::unique_ptr<TnxCustomCipherKey> CreateCipherKey() override;
  std::unique_ptr<TnxCustomHash> CreateHash() override;

  // A new verify-only context of this provider; raises the system's error.
  bool AcquireContext(platform::CryptContext& context) const;
  // This provider's context and its exchange key, made once on first use.
  platform::CryptHandle GetContext();
  platform::CryptHandle GetExchangeKey();
  // Takes the provider's ciphers and hash from its algorithm list; true when
  // it offers SHA-1 and a cipher. Chooses the default cipher.
  bool LoadAlgorithms(platform::CryptHandle context, std::uint32_t providerType);

  std::uint32_t ProviderType() const noexcept { return FProviderType; }

 private:
  std::mutex FLock;  // guards the lazy creation below
  platform::CryptContext FProv;
  std::uint32_t FProviderType = 0;
  [[maybe_unused]] bool FDeleteKeySet = false;  // verify-only contexts leave no key set behind
  platform::CryptKey FhPubPrivKey;              // released before FProv
};

class TnxCryptoAPISecurityProviderList : public TnxCustomSecurityProviderList {
 protected:
  void EnumProviders() override;
};

// Raises the operating-system error for a failed platform call.
[[noreturn]] void RaiseCryptError(std::uint32_t errorCode);

// Registers the provider list class (start-up) and forgets the values read
// while it was built (shutdown).
void InitializeCryptoAPISecurity();
void FinalizeCryptoAPISecurity() noexcept;

}  // namespace nx
