#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/AnsiString.h"
#include "base/Exception.h"
#include "base/Streams.h"
#include "base/WideString.h"

namespace nx {

// The error of the security framework; its message is UTF-16 (what() has it
// as UTF-8).
class EnxSecurity : public Exception {
 public:
  explicit EnxSecurity(WideString message);
  const WideString& Message() const noexcept { return FMessage; }

 private:
  WideString FMessage;
};

class TnxCustomSecurityProvider;
class TnxCustomCipher;

// What every algorithm object has: its provider (not owned), an algorithm
// name and a length in bits.
class TnxCustomSecurityObject {
 public:
  explicit TnxCustomSecurityObject(TnxCustomSecurityProvider* provider) noexcept
      : FProvider(provider) {}
  TnxCustomSecurityObject(const TnxCustomSecurityObject&) = delete;
  TnxCustomSecurityObject& operator=(const TnxCustomSecurityObject&) = delete;
  virtual ~TnxCustomSecurityObject() = default;

  void Assign(const TnxCustomSecurityObject& source);

  TnxCustomSecurityProvider* Provider() const noexcept { return FProvider; }
  const WideString& Name() const noexcept { return FName; }
  std::int32_t KeyLength() const noexcept { return FKeyLength; }

 protected:
  TnxCustomSecurityProvider* FProvider;
  WideString FName;
  std::int32_t FKeyLength = 0;
};

// A hash; its value is given as hexadecimal text.
class TnxCustomHash : public TnxCustomSecurityObject {
 public:
  using TnxCustomSecurityObject::TnxCustomSecurityObject;

  virtual AnsiString CalcBufferHash(const void* data, std::size_t size) = 0;

  AnsiString CalcStringHashA(std::string_view text);
  // Over the UTF-16LE code units, no terminator.
  AnsiString CalcStringHashW(std::u16string_view text);
  // Over the whole file; "" when it cannot be opened or mapped (as an empty file).
  AnsiString CalcFileHashW(std::u16string_view fileName);
};

// A cipher key made from a password or loaded from its saved form.
class TnxCustomCipherKey {
 public:
  explicit TnxCustomCipherKey(TnxCustomSecurityProvider* provider) noexcept : FProvider(provider) {}
  TnxCustomCipherKey(const TnxCustomCipherKey&) = delete;
  TnxCustomCipherKey& operator=(const TnxCustomCipherKey&) = delete;
  // A derived key clears its own material in its destructor; this clears the hashes.
  virtual ~TnxCustomCipherKey();

  virtual std::unique_ptr<TnxCustomHash> CreateHasher();
  virtual void DeriveKey(const WideString& password) = 0;
  virtual void BeforeLoad() {}
  virtual void ReadKey(TStream& stream) = 0;
  // Wipes and empties the hashes; a provider's key first releases its material.
  virtual void ClearKey();
  virtual void SaveToStream(TStream& stream) = 0;

  // The flags are accepted and not used.
  void InitializeKey(const WideString& password, std::uint32_t cipherType,
                     std::uint32_t cipherKeyFlags, std::int32_t cipherKeyLength);
  void LoadFromStream(TStream& stream);
  std::unique_ptr<TnxCustomCipherKey> Clone();
  void Assign(const TnxCustomCipherKey* source);
  bool Compare(const TnxCustomCipherKey* destination) const;

  TnxCustomSecurityProvider* Provider() const noexcept { return FProvider; }
  bool PasswordEmpty() const noexcept { return FPasswordEmpty; }
  const AnsiString& PasswordHash() const noexcept { return FPasswordHash; }
  const AnsiString& KeyHash() const noexcept { return FKeyHash; }
  bool IsObsoleteKey() const noexcept { return FIsObsoleteKey; }
  std::uint32_t CipherType() const noexcept { return FCipherType; }
  std::int32_t CipherKeyLength() const noexcept { return FCipherKeyLength; }
  void SetCipherKeyLength(std::int32_t length) noexcept { FCipherKeyLength = length; }

 protected:
  // A new, empty key of the same class and provider.
  virtual std::unique_ptr<TnxCustomCipherKey> NewKey() const = 0;

  TnxCustomSecurityProvider* FProvider;
  bool FPasswordEmpty = true;
  AnsiString FPasswordHash;
  AnsiString FKeyHash;
  bool FIsObsoleteKey = false;
  std::uint32_t FCipherType = 0;
  std::int32_t FCipherKeyLength = 0;

 private:
  void UpdateKeyHash();
};

// One cipher a provider offers: identifier, display name, default key length.
class TnxCipherInfo : public TnxCustomSecurityObject {
 public:
  TnxCipherInfo(TnxCustomSecurityProvider* provider, std::uint32_t cipherType) noexcept
      : TnxCustomSecurityObject(provider), FCipherType(cipherType) {}

  std::uint32_t CipherType() const noexcept { return FCipherType; }
  bool IsDefault() const noexcept;
  // Sets what the provider reports about the cipher.
  void Describe(WideString name, std::int32_t keyLength);

 protected:
  std::uint32_t FCipherType;
};

// A cipher working with a key, over buffers, strings and streams.
class TnxCustomCipher : public TnxCipherInfo {
 public:
  using TnxCipherInfo::TnxCipherInfo;
  ~TnxCustomCipher() override;

  // Releases an owned key; the block length becomes 0.
  virtual void FinalizeCipher();
  // Works with the key, which stays the caller's.
  virtual void InitializeCipher(TnxCustomCipherKey* key);
  // Copies min(sourceSize, destSize) bytes from source to dest and enciphers
  // them in place; destSize comes back as the output length. Without source
  // and dest only the output length is computed. False when dest is too small
  // (destSize then tells the size needed).
  virtual bool EncodeBuffer(const void* source, void* dest, std::uint32_t sourceSize,
                            std::uint32_t& destSize, bool isFinal) = 0;
  // Copies dataSize bytes and deciphers them in place; dataSize comes back as
  // the output length.
  virtual void DecodeBuffer(const void* source, void* dest, std::uint32_t& dataSize,
                            bool isFinal) = 0;

  // Makes a key from the password (length 0: the cipher's default) and owns it.
  void InitializeCipher(const WideString& password, std::int32_t cipherKeyLength = 0,
                        std::uint32_t cipherKeyFlags = 0);

  WideString EncodeString(std::u16string_view value);
  WideString DecodeString(const WideString& value);
  AnsiString EncodeStringA(const AnsiString& value);
  AnsiString DecodeStringA(const AnsiString& value);
  // The text in the system 8-bit code page, deciphered, and back to UTF-16.
  WideString DecodeStringAsAnsi(const WideString& value);
  void EncodeStream(TStream* stream, TStream* encryptedStream);
  void DecodeStream(TStream* encryptedStream, TStream* stream);

  TnxCustomCipherKey* Key() const noexcept { return FKey; }
  std::int32_t BlockLength() const noexcept { return FBlockLength; }

 protected:
  TnxCustomCipherKey* FKey = nullptr;
  std::unique_ptr<TnxCustomCipherKey> FOwnedKey;  // set when the cipher owns FKey
  std::int32_t FBlockLength = 0;
};

// Makes a cipher of a provider's cipher class.
using TnxCipherClass = std::unique_ptr<TnxCustomCipher> (*)(TnxCustomSecurityProvider* provider,
                                                            std::uint32_t cipherType);

// A named source of ciphers, keys and a hash.
class TnxCustomSecurityProvider {
 public:
  explicit TnxCustomSecurityProvider(WideString name) noexcept : FName(std::move(name)) {}
  TnxCustomSecurityProvider(const TnxCustomSecurityProvider&) = delete;
  TnxCustomSecurityProvider& operator=(const TnxCustomSecurityProvider&) = delete;
  virtual ~TnxCustomSecurityProvider() = default;

  virtual TnxCipherClass CipherClass() const = 0;
  virtual bool IsSupported() const { return true; }
  virtual std::unique_ptr<TnxCustomCipherKey> CreateCipherKey() = 0;
  virtual std::unique_ptr<TnxCustomHash> CreateHash() = 0;

  // The first description with the identifier; none and false when absent.
  bool FindCipherInfo(std::uint32_t cipherType, TnxCipherInfo*& cipherInfo) const;
  bool HasCipherInfo(std::uint32_t cipherType) const;
  // A cipher of the identifier with the description's name and key length;
  // none and false when the provider does not list it.
  bool CreateCipher(std::uint32_t cipherType, std::unique_ptr<TnxCustomCipher>& cipher);

  TnxCipherInfo* GetCipherInfo(std::size_t index) const { return FCipherInfoList.at(index).get(); }
  std::size_t CipherInfoCount() const noexcept { return FCipherInfoList.size(); }
  bool IsDefault() const;
  std::uint32_t DefaultCipherType() const noexcept { return FDefaultCipherType; }
  const WideString& Name() const noexcept { return FName; }

 protected:
  void AddCipherInfo(std::unique_ptr<TnxCipherInfo> cipherInfo);
  // This provider becomes the process's default provider.
  void MakeDefault();

  WideString FName;
  std::vector<std::unique_ptr<TnxCipherInfo>> FCipherInfoList;
  std::uint32_t FDefaultCipherType = 0;
};

// Every usable provider, enumerated once when the list is made.
class TnxCustomSecurityProviderList {
 public:
  TnxCustomSecurityProviderList() = default;
  TnxCustomSecurityProviderList(const TnxCustomSecurityProviderList&) = delete;
  TnxCustomSecurityProviderList& operator=(const TnxCustomSecurityProviderList&) = delete;
  virtual ~TnxCustomSecurityProviderList() = default;

  // Makes a list of class List and fills it.
  template <typename List>
  static std::unique_ptr<TnxCustomSecurityProviderList> Create() {
    std::unique_ptr<TnxCustomSecurityProviderList> list = std::make_unique<List>();
    list->EnumProviders();
    return list;
  }

  // The first provider of that name, ignoring ASCII letter case.
  bool Find(std::u16string_view providerName, TnxCustomSecurityProvider*& provider) const;
  TnxCustomSecurityProvider* GetProvider(std::size_t index) const { return FList.at(index).get(); }
  std::size_t ProviderCount() const noexcept { return FList.size(); }

 protected:
  virtual void EnumProviders() = 0;
  void AddProvider(std::unique_ptr<TnxCustomSecurityProvider> provider);

  std::vector<std::unique_ptr<TnxCustomSecurityProvider>> FList;
};

using TnxSecurityProviderListClass = std::unique_ptr<TnxCustomSecurityProviderList> (*)();

// The provider-list class to make; set at start-up by the platform provider.
extern TnxSecurityProviderListClass nxSecurityProviderListClass;
// The default provider's name; empty until a provider claims it.
extern WideString DefaultSecurityProviderName;

// The process's provider list, made on first use (once, whichever threads ask).
TnxCustomSecurityProviderList& GetSecurityProviderList();
// Destroys the list and empties the default provider's name (shutdown).
void FinalizeCustomSecurity() noexcept;

// A new cipher of the default provider's default cipher.
std::unique_ptr<TnxCustomCipher> nxCreateDefaultCipher();

}  // namespace nx
