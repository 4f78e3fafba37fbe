/*
 * Implements the security classes over the platform's cryptographic providers. The provider list
 * enumerates the software providers, and each provider reads its algorithm list, records its
 * ciphers and the SHA-1 name and size, and picks a default cipher. A provider creates one context
 * and one exchange key on first use, under a mutex; hashes, keys and ciphers reach them through
 * CryptoProvider, which accepts only this provider class. Keys are derived from a salted password
 * by SHA-1, saved as a length-prefixed raw export and read back by import, and ciphers encrypt and
 * decrypt in place in the caller's destination buffer. Failed platform calls become exceptions
 * through Check and RaiseCryptError.
 */
#include "security/uCryptoAPISecurity.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/SecureBytes.h"
#include "base/SecureZero.h"
#include "platform/CodePage.h"
#include "platform/SystemError.h"
#include "security/hClearStrings.h"
#include "support/OsError.h"

namespace nx {

// The hashed password text is taken as raw char16_t memory, and the saved key length is written as
// raw int32 bytes, so both formats assume little-endian memory.
static_assert(std::endian::native == std::endian::little,
              "UTF-16LE and the saved key form are little-endian");

// Filled by EnumProviders before any provider is loaded, so LoadAlgorithms can tell which provider
// is the system default.
WideString SystemDefaultProviderName;
// Overwritten by every provider whose list contains SHA-1; TnxCryptoAPIHash copies both values
// when it is constructed.
WideString HashAlgorithmName = u"SHA-1";
std::int32_t HashAlgorithmBits = 160;

namespace {

// Cipher preference for a provider's default cipher.
constexpr std::uint32_t kCipherPreference[] = {platform::kCalgRc4, platform::kCalgRc2,
                                               platform::kCalg3Des};

[[noreturn]] void RaiseLastCryptError() { RaiseCryptError(platform::LastSystemError()); }

// Turns a false platform result into an exception carrying the thread's last system error.
void Check(bool succeeded) {
  if (!succeeded) RaiseLastCryptError();
}

// A null provider also fails the dynamic_cast and throws EInvalidCast, so callers never get a null
// reference.
TnxCryptoAPISecurityProvider& CryptoProvider(TnxCustomSecurityProvider* provider) {
  auto* cryptoProvider = dynamic_cast<TnxCryptoAPISecurityProvider*>(provider);
  if (cryptoProvider == nullptr) throw EInvalidCast();
  return *cryptoProvider;
}

// memcpy reads the four bytes without an aligned load; the static_assert above fixes their order
// as little-endian.
std::uint32_t ReadUInt32(const platform::CryptAlgorithmRecord& record, std::size_t offset) {
  std::uint32_t value = 0;
  std::memcpy(&value, record.data() + offset, sizeof value);
  return value;
}

// The key text: the salt template with the password in place of "%s".
WideString KeyText(const WideString& password) {
  // Example: a template "A%sB" and the password "pw" give "ApwB"; the reservation subtracts the
  // two characters of "%s".
  const std::u16string_view salt(kKeySaltTemplate);
  const std::size_t placeholder = salt.find(u"%s");
  WideString text;
  text.reserve(salt.size() - 2 + password.size());
  text.append(salt.substr(0, placeholder));
  text.append(password);
  text.append(salt.substr(placeholder + 2));
  return text;
}

std::unique_ptr<TnxCustomCipher> NewCryptoAPICipher(TnxCustomSecurityProvider* provider,
                                                    std::uint32_t cipherType) {
  return std::make_unique<TnxCryptoAPICipher>(provider, cipherType);
}

}  // namespace

void RaiseCryptError(std::uint32_t errorCode) {
  // An error code of 0 means the call failed without setting an error, so a generic message is
  // raised instead of an OS error.
  if (errorCode == 0) throw Exception("A call to an OS function failed");
  RaiseOSError(errorCode);
}

// --- TnxCryptoAPIHash --------------------------------------------------------

TnxCryptoAPIHash::TnxCryptoAPIHash(TnxCustomSecurityProvider* provider) : TnxCustomHash(provider) {
  // Copied at construction, so a hash made before any provider has loaded reports the defaults
  // "SHA-1" and 160.
  FName = HashAlgorithmName;
  FKeyLength = HashAlgorithmBits;
}

AnsiString TnxCryptoAPIHash::CalcBufferHash(const void* data, std::size_t size) {
  // The provider's own context, kept for its lifetime: acquiring a fresh one
  // per hash cost more than the rest of a short protected string (about
  // 39 us of 105 us under Wine), and yields the same value.
  platform::CryptHash hash;
  Check(
      platform::CreateCryptHash(CryptoProvider(FProvider).GetContext(), platform::kCalgSha1, hash));
  Check(platform::HashCryptData(hash.Get(), data, size));
  SecureBytes value;
  Check(platform::GetCryptHashValue(hash.Get(), value));
  // Each byte becomes two digits, high nibble first: 0x3A gives "3A", and a 20-byte SHA-1 digest
  // gives 40 characters.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  AnsiString text;
  text.reserve(value.size() * 2);
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto byte = static_cast<unsigned char>(value.data()[i]);
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 15]);
  }
  return text;
}

// --- TnxCryptoAPICipherKey ---------------------------------------------------

TnxCryptoAPICipherKey::~TnxCryptoAPICipherKey() { TnxCryptoAPICipherKey::ClearKey(); }

// The new key has the same provider but no key material; Clone fills it by loading this key's
// saved form.
std::unique_ptr<TnxCustomCipherKey> TnxCryptoAPICipherKey::NewKey() const {
  return std::make_unique<TnxCryptoAPICipherKey>(FProvider);
}

void TnxCryptoAPICipherKey::ClearKey() {
  FCryptKey.Reset();
  TnxCustomCipherKey::ClearKey();
}

void TnxCryptoAPICipherKey::DeriveKey(const WideString& password) {
  TnxCryptoAPISecurityProvider& provider = CryptoProvider(FProvider);
  // text holds the password in clear, so it is wiped on the normal path and, before rethrowing, on
  // every failure.
  WideString text = KeyText(password);
  try {
    const platform::CryptHandle context = provider.GetContext();
    platform::CryptHash hash;
    Check(platform::CreateCryptHash(context, platform::kCalgSha1, hash));
    // The byte count is code units times two, so the password text "ab" would hash four bytes.
    Check(platform::HashCryptData(hash.Get(), text.data(), text.size() * sizeof(char16_t)));
    platform::CryptKey key;
    Check(platform::DeriveCryptKey(context, FCipherType, hash.Get(), key));
    // FCryptKey changes only after hashing and derivation have both succeeded.
    FCryptKey = std::move(key);
  } catch (...) {
    WipeWideString(text);
    throw;
  }
  WipeWideString(text);
}

void TnxCryptoAPICipherKey::SaveToStream(TStream& stream) {
  TnxCryptoAPISecurityProvider& provider = CryptoProvider(FProvider);
  SecureBytes raw;
  // The key is exported against the provider's exchange key. Example: a 16-byte export writes the
  // int32 16 as bytes 10 00 00 00, then the 16 key bytes; an empty export writes only the count.
  Check(platform::ExportRawKey(provider.GetExchangeKey(), FCryptKey.Get(), raw));
  const auto length = static_cast<std::int32_t>(raw.size());
  stream.WriteBuffer(&length, sizeof length);
  if (length > 0) stream.WriteBuffer(raw.data(), raw.size());
}

void TnxCryptoAPICipherKey::ReadKey(TStream& stream) {
  TnxCryptoAPISecurityProvider& provider = CryptoProvider(FProvider);
  std::int32_t length = 0;
  stream.ReadBuffer(&length, sizeof length);
  // No cipher key is longer than this; anything else is not a saved key.
  if (length < 0 || length > 4096) throw EReadError();
  SecureBytes raw(static_cast<std::size_t>(length));
  if (length > 0) stream.ReadBuffer(raw.data(), raw.size());
  platform::CryptKey key;
  bool imported = false;
  // The key is imported under this key's cipher type, so FCipherType must be set before ReadKey
  // runs, as Clone does.
  Check(platform::ImportRawKey(provider.GetContext(), provider.GetExchangeKey(), FCipherType,
                               std::as_bytes(std::span(raw.data(), raw.size())), key, imported));
  FCryptKey = std::move(key);
}

// --- TnxCryptoAPICipher ------------------------------------------------------

platform::CryptHandle TnxCryptoAPICipher::KeyHandle() const noexcept {
  // InitializeCipher admits only a TnxCryptoAPICipherKey or null, which is what this static_cast
  // relies on; with no key the handle is 0.
  const auto* key = static_cast<const TnxCryptoAPICipherKey*>(FKey);
  return key != nullptr ? key->CryptKey() : 0;
}

void TnxCryptoAPICipher::InitializeCipher(TnxCustomCipherKey* key) {
  // A key of another class is rejected before the base stores it; null passes and detaches the
  // key.
  if (key != nullptr && dynamic_cast<TnxCryptoAPICipherKey*>(key) == nullptr) throw EInvalidCast();
  TnxCustomCipher::InitializeCipher(key);
  std::uint32_t bits = 0;
  // The block length in bits comes from the key; when the query fails, the previous value stays.
  if (platform::GetCryptKeyBlockLength(KeyHandle(), bits))
    FBlockLength = static_cast<std::int32_t>(bits);
}

bool TnxCryptoAPICipher::EncodeBuffer(const void* source, void* dest, std::uint32_t sourceSize,
                                      std::uint32_t& destSize, bool isFinal) {
  // The plaintext is copied into dest and encrypted there, since the platform call works in place,
  // and the copy is cut to destSize. Example: sourceSize 10 and destSize 16 copy 10 bytes, then
  // length grows to the padded ciphertext size.
  const std::uint32_t copied = std::min(sourceSize, destSize);
  if (dest != nullptr && source != nullptr && copied > 0 && source != dest)
    std::memmove(dest, source, copied);
  std::uint32_t length = sourceSize;
  if (!platform::CryptEncryptInPlace(KeyHandle(), isFinal, dest, length, destSize)) {
    const std::uint32_t error = platform::LastSystemError();
    // With a null dest the call is only a size query: more-data is its normal answer, and length
    // then holds the needed size.
    if (dest == nullptr) {
      // A size query that only says how much room it needs has answered.
      if (error != platform::kErrorMoreData) RaiseCryptError(error);
      destSize = length;
      return true;
    }
    // The clear text already copied into dest is zeroed before either failure is reported.
    SecureZero(dest, copied);
    if (error == platform::kErrorMoreData) {
      // The destination is too small: say how large it must be.
      destSize = length;
      return false;
    }
    RaiseCryptError(error);
  }
  destSize = length;
  return true;
}

void TnxCryptoAPICipher::DecodeBuffer(const void* source, void* dest, std::uint32_t& dataSize,
                                      bool isFinal) {
  // The ciphertext is copied into dest and decrypted in place; dataSize comes back as the
  // plaintext length, which padding can make smaller.
  if (dest != nullptr && source != nullptr && dataSize > 0 && source != dest)
    std::memmove(dest, source, dataSize);
  std::uint32_t length = dataSize;
  if (!platform::CryptDecryptInPlace(KeyHandle(), isFinal, dest, length)) {
    const std::uint32_t error = platform::LastSystemError();
    if (dest != nullptr) SecureZero(dest, dataSize);
    RaiseCryptError(error);
  }
  dataSize = length;
}

// --- TnxCryptoAPISecurityProvider --------------------------------------------

TnxCipherClass TnxCryptoAPISecurityProvider::CipherClass() const { return &NewCryptoAPICipher; }

std::unique_ptr<TnxCustomCipherKey> TnxCryptoAPISecurityProvider::CreateCipherKey() {
  return std::make_unique<TnxCryptoAPICipherKey>(this);
}

std::unique_ptr<TnxCustomHash> TnxCryptoAPISecurityProvider::CreateHash() {
  return std::make_unique<TnxCryptoAPIHash>(this);
}

bool TnxCryptoAPISecurityProvider::AcquireContext(platform::CryptContext& context) const {
  // Raises instead of returning false, so the result is always true.
  Check(platform::AcquireVerifyContext(FName.View(), FProviderType, context));
  return true;
}

platform::CryptHandle TnxCryptoAPISecurityProvider::GetContext() {
  // The lock makes concurrent first calls acquire only one context.
  std::lock_guard<std::mutex> lock(FLock);
  if (!FProv) AcquireContext(FProv);
  return FProv.Get();
}

platform::CryptHandle TnxCryptoAPISecurityProvider::GetExchangeKey() {
  // The context is fetched before FLock is taken, because GetContext locks it too and a std::mutex
  // locked twice by one thread deadlocks.
  const platform::CryptHandle context = GetContext();
  std::lock_guard<std::mutex> lock(FLock);
  if (!FhPubPrivKey)
    Check(platform::CreateExponentOneKey(context, platform::kAtKeyExchange, FhPubPrivKey));
  return FhPubPrivKey.Get();
}

bool TnxCryptoAPISecurityProvider::LoadAlgorithms(platform::CryptHandle context,
                                                  std::uint32_t providerType) {
  FProviderType = providerType;
  bool hasSha1 = false;
  platform::CryptAlgorithmRecord record{};
  // first=true asks for the first record and later calls for the next; the loop ends when the
  // platform reports no more.
  for (bool first = true; platform::GetProviderAlgorithm(context, first, record); first = false) {
    // Record layout: algorithm id at offset 0, key bits at 4, name length at 8 and the ANSI name
    // from 12, read for at most 20 bytes and cut at the first NUL.
    const std::uint32_t algorithm = ReadUInt32(record, 0);
    const std::uint32_t bits = ReadUInt32(record, 4);
    const std::uint32_t nameLength = std::min<std::uint32_t>(ReadUInt32(record, 8), 20);
    const char* nameBytes = reinterpret_cast<const char*>(record.data() + 12);
    const WideString name =
        platform::AnsiToWide(std::string_view(nameBytes, ::strnlen(nameBytes, nameLength)));
    if ((algorithm & platform::kAlgClassMask) == platform::kAlgClassDataEncrypt) {
      auto info = std::make_unique<TnxCryptoAPICipherInfo>(this, algorithm);
      info->Describe(name, static_cast<std::int32_t>(bits));
      AddCipherInfo(std::move(info));
    }
    if (algorithm == platform::kCalgSha1) {
      // The last provider that offers SHA-1 sets the process-wide name and size.
      HashAlgorithmName = name;
      HashAlgorithmBits = static_cast<std::int32_t>(bits);
      hasSha1 = true;
    }
  }
  // A provider without SHA-1 or without a cipher is reported unusable, and EnumProviders drops it.
  const bool usable = hasSha1 && !FCipherInfoList.empty();
  if (usable) {
    if (FName == SystemDefaultProviderName) MakeDefault();
    // The first listed cipher is the fallback, then the first of RC4, RC2 and 3DES that is present
    // wins. Example: a provider listing 3DES and RC2 gets RC2.
    FDefaultCipherType = FCipherInfoList.front()->CipherType();
    for (std::uint32_t preferred : kCipherPreference) {
      if (HasCipherInfo(preferred)) {
        FDefaultCipherType = preferred;
        break;
      }
    }
  }
  return usable;
}

// --- TnxCryptoAPISecurityProviderList ----------------------------------------

void TnxCryptoAPISecurityProviderList::EnumProviders() {
  {
    // Scoped so that this context is released before enumeration; when either call fails, the name
    // keeps its former value.
    platform::CryptContext context;
    AnsiString name;
    if (platform::AcquireVerifyContext(u"", platform::kProvRsaFull, context) &&
        platform::GetProviderName(context.Get(), name))
      SystemDefaultProviderName = platform::AnsiToWide(name);
  }
  std::u16string name;
  std::uint32_t type = 0;
  for (std::uint32_t index = 0; platform::CryptEnumProvider(index, name, type); ++index) {
    if (type == platform::kProvDssDh || type == platform::kProvDhSchannel) continue;
    platform::CryptContext context;
    if (!platform::AcquireVerifyContext(name, type, context)) continue;
    std::uint32_t implementation = 0;
    // Only software implementations are kept; when the implementation cannot be read, the provider
    // is still tried.
    if (platform::GetProviderImplementation(context.Get(), implementation) &&
        implementation != platform::kCryptImplSoftware)
      continue;
    auto provider = std::make_unique<TnxCryptoAPISecurityProvider>(WideString(name));
    if (provider->LoadAlgorithms(context.Get(), type)) AddProvider(std::move(provider));
  }
}

void InitializeCryptoAPISecurity() {
  // Restores the hash name that FinalizeCryptoAPISecurity wipes and registers this list class, so
  // it must run before GetSecurityProviderList is first called, which otherwise throws.
  HashAlgorithmName = WideString(u"SHA-1");
  nxSecurityProviderListClass =
      &TnxCustomSecurityProviderList::Create<TnxCryptoAPISecurityProviderList>;
}

void FinalizeCryptoAPISecurity() noexcept {
  SystemDefaultProviderName.Wipe();
  HashAlgorithmName.Wipe();
}

}  // namespace nx
