#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/AnsiString.h"
#include "base/SecureBytes.h"

namespace nx::platform {

// The system's cryptographic services, in the shape and numbering of
// CryptoAPI: providers listed by name and type, verify-only contexts, hashes,
// keys derived from a hash, encryption in place, and a symmetric key's raw
// bytes. Windows runs the CryptoAPI itself. POSIX offers one software provider
// built on nettle (SHA-1 and RC4), listed under the name of Windows' default
// provider and with its defaults, so that both give the same bytes.
//
// Every operation that can fail returns false and leaves the system's error
// code for LastSystemError(), as the Windows calls do.

using CryptHandle = std::uintptr_t;  // 0: none

inline constexpr std::uint32_t kProvRsaFull = 1;
inline constexpr std::uint32_t kProvDssDh = 13;
inline constexpr std::uint32_t kProvDhSchannel = 18;
inline constexpr std::uint32_t kCryptImplSoftware = 2;
inline constexpr std::uint32_t kAtKeyExchange = 1;
inline constexpr std::uint32_t kAtSignature = 2;
inline constexpr std::uint32_t kCalgRc2 = 0x6602;
inline constexpr std::uint32_t kCalg3Des = 0x6603;
inline constexpr std::uint32_t kCalgRc4 = 0x6801;
inline constexpr std::uint32_t kCalgSha1 = 0x8004;
inline constexpr std::uint32_t kAlgClassMask = 0xE000;
inline constexpr std::uint32_t kAlgClassDataEncrypt = 0x6000;
inline constexpr std::uint32_t kErrorMoreData = 234;

void ReleaseCryptContext(CryptHandle handle) noexcept;
void DestroyCryptHash(CryptHandle handle) noexcept;
void DestroyCryptKey(CryptHandle handle) noexcept;

// Owns one handle and releases it with Release.
template <void (*Release)(CryptHandle) noexcept>
class UniqueCryptHandle {
 public:
  UniqueCryptHandle() noexcept = default;
  explicit UniqueCryptHandle(CryptHandle handle) noexcept : FHandle(handle) {}
  UniqueCryptHandle(UniqueCryptHandle&& other) noexcept : FHandle(other.Detach()) {}
  UniqueCryptHandle& operator=(UniqueCryptHandle&& other) noexcept {
    if (this != &other) Reset(other.Detach());
    return *this;
  }
  ~UniqueCryptHandle() { Reset(); }

  CryptHandle Get() const noexcept { return FHandle; }
  explicit operator bool() const noexcept { return FHandle != 0; }
  CryptHandle Detach() noexcept {
    const CryptHandle handle = FHandle;
    FHandle = 0;
    return handle;
  }
  void Reset(CryptHandle handle = 0) noexcept {
    if (FHandle != 0) Release(FHandle);
    FHandle = handle;
  }

 private:
  CryptHandle FHandle = 0;
};

using CryptContext = UniqueCryptHandle<&ReleaseCryptContext>;
using CryptHash = UniqueCryptHandle<&DestroyCryptHash>;
using CryptKey = UniqueCryptHandle<&DestroyCryptKey>;

// The provider at `index` (0, 1, ...): its name and type. False at the end of
// the list (or when the list cannot be read).
bool CryptEnumProvider(std::uint32_t index, std::u16string& name, std::uint32_t& type);

// A verify-only context (no key container) of the named provider of that
// type; an empty name asks for the system's default provider of the type.
bool AcquireVerifyContext(std::u16string_view name, std::uint32_t type, CryptContext& context);

// The provider's name as it reports it (8-bit, system code page).
bool GetProviderName(CryptHandle context, AnsiString& name);
// The provider's implementation type (CRYPT_IMPL_*); false when unreported.
bool GetProviderImplementation(CryptHandle context, std::uint32_t& implementation);

// One entry of the provider's algorithm list: algorithm identifier, default
// bit length, name length, then the zero-terminated name in 20 bytes, each
// number 32-bit in the machine's order. `first` restarts the list; false at
// its end.
using CryptAlgorithmRecord = std::array<std::byte, 32>;
bool GetProviderAlgorithm(CryptHandle context, bool first, CryptAlgorithmRecord& record);

bool CreateCryptHash(CryptHandle context, std::uint32_t algorithm, CryptHash& hash);
bool HashCryptData(CryptHandle hash, const void* data, std::size_t size);
// The hash value, in a buffer sized by asking first.
bool GetCryptHashValue(CryptHandle hash, SecureBytes& value);

// An exportable key of the algorithm derived from the hash, with the
// provider's default length for the algorithm.
bool DeriveCryptKey(CryptHandle context, std::uint32_t algorithm, CryptHandle hash, CryptKey& key);
// The key's block length in bits (0 for a stream cipher).
bool GetCryptKeyBlockLength(CryptHandle key, std::uint32_t& bits);

// Encrypts `dataLength` bytes at `data` in place in a buffer of
// `bufferLength` bytes; `dataLength` becomes the output length. Without data
// it only computes that length (a buffer too small fails with
// kErrorMoreData). A final call ends the message and resets the key.
bool CryptEncryptInPlace(CryptHandle key, bool final, void* data, std::uint32_t& dataLength,
                         std::uint32_t bufferLength);
bool CryptDecryptInPlace(CryptHandle key, bool final, void* data, std::uint32_t& dataLength);

// A symmetric key's raw bytes, in key order. CryptoAPI hands them out only
// wrapped under an exchange key: CreateExponentOneKey makes one (of kind
// kAtKeyExchange or kAtSignature) whose wrapping is the identity. Where the
// key bytes are at hand, the exchange key is a token and the bytes pass as
// they are.
bool CreateExponentOneKey(CryptHandle context, std::uint32_t keyKind, CryptKey& exchangeKey);
bool ExportRawKey(CryptHandle exchangeKey, CryptHandle key, SecureBytes& bytes);
// Makes an exportable key of the algorithm from raw bytes. `imported` is
// false (and the call succeeds) when the bytes are longer than the
// algorithm's default key length allows.
bool ImportRawKey(CryptHandle context, CryptHandle exchangeKey, std::uint32_t algorithm,
                  std::span<const std::byte> bytes, CryptKey& key, bool& imported);

}  // namespace nx::platform
