/*
 * Implements a small software cryptographic provider over nettle's SHA-1 and an RC4 stream cipher.
 * Handles are heap objects (Context, Hash or Key) cast to CryptHandle and released by the matching
 * Destroy call, which zeroes them first. The usual path is acquiring a context, creating a SHA-1
 * hash, feeding it data, deriving an RC4 key from its value, then enciphering or deciphering in
 * place. A key-exchange token from CreateExponentOneKey lets raw key bytes be exported and
 * imported. Failures return false with a CryptoAPI-style code left in errno.
 */
#include "platform/Crypto.h"

#include <nettle/sha1.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/SecureZero.h"
#include "platform/posix/Rc4.h"

namespace nx::platform {
namespace {

// One software provider, listed under the name of Windows' default provider
// of type PROV_RSA_FULL and with its defaults (RC4 with 128-bit keys, SHA-1),
// so that a key derived from the same password enciphers to the same bytes.
constexpr char16_t kProviderName[] = u"Microsoft Enhanced Cryptographic Provider v1.0";
constexpr std::uint32_t kRc4DefaultBits = 128;

// CryptoAPI's codes for the failures this provider can report.
constexpr std::uint32_t kNteBadHash = 0x80090002;
constexpr std::uint32_t kNteBadKey = 0x80090003;
constexpr std::uint32_t kNteBadLen = 0x80090004;
constexpr std::uint32_t kNteBadAlgId = 0x80090008;
constexpr std::uint32_t kNteBadHashState = 0x8009000C;
constexpr std::uint32_t kNteBadType = 0x8009000A;
constexpr std::uint32_t kNteBadProvType = 0x80090014;
constexpr std::uint32_t kNteKeysetNotDef = 0x80090019;
constexpr std::uint32_t kErrorNoMoreItems = 259;

// Stores the code in errno for the caller to read back and returns false, so each failing call can
// end with `return Fail(...)`.
bool Fail(std::uint32_t code) noexcept {
  errno = static_cast<int>(code);
  return false;
}

struct Context {
  // Position of the next entry of kAlgorithms for GetProviderAlgorithm; it goes back to 0 when
  // `first` is set.
  std::uint32_t nextAlgorithm = 0;
};

struct Hash {
  sha1_ctx state{};
  std::uint8_t value[SHA1_DIGEST_SIZE] = {};
  bool finished = false;

  // The digest is computed on the first call and cached; from then on the hash is closed, and
  // HashCryptData refuses more data with kNteBadHashState.
  const std::uint8_t* Value() noexcept {
    if (!finished) sha1_digest(&state, SHA1_DIGEST_SIZE, value);
    finished = true;
    return value;
  }
};

struct Key {
  std::uint32_t algorithm = 0;  // 0: the exchange token
  std::size_t length = 0;
  std::uint8_t bytes[SHA1_DIGEST_SIZE] = {};
  posix::Rc4 state;
  bool fresh = false;  // `state` is set up from `bytes`

  // Rekeys RC4 from `bytes` only when the running state is not already fresh from that key.
  void Begin() noexcept {
    if (!fresh) state.SetKey(bytes, length);
    fresh = true;
  }
  // Enciphering and deciphering are the same keystream XOR, so both in-place calls come here.
  void Crypt(void* data, std::uint32_t size, bool final) noexcept {
    Begin();
    std::uint8_t* bytesIn = static_cast<std::uint8_t*>(data);
    state.Crypt(bytesIn, size);
    fresh = !final;  // a message goes on with the running state; a final call resets the key
  }
};

// Ownership passes to the handle; only the matching DestroyObject takes it back.
template <typename Object>
CryptHandle ToHandle(std::unique_ptr<Object> object) noexcept {
  return reinterpret_cast<CryptHandle>(object.release());
}

template <typename Object>
Object* FromHandle(CryptHandle handle) noexcept {
  return reinterpret_cast<Object*>(handle);
}

template <typename Object>
void DestroyObject(CryptHandle handle) noexcept {
  std::unique_ptr<Object> object(FromHandle<Object>(handle));
  // Zeroed before the unique_ptr deletes it, so hash states and key bytes do not stay in freed
  // memory; a null handle does nothing.
  if (object) SecureZero(object.get(), sizeof(Object));
}

// Case-insensitive for ASCII letters only, and the lengths must match exactly, so a prefix of the
// name does not match.
bool NameMatches(std::u16string_view name) {
  const std::u16string_view ours(kProviderName);
  return std::equal(name.begin(), name.end(), ours.begin(), ours.end(), [](char16_t a, char16_t b) {
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    return lower(a) == lower(b);
  });
}

// Serialized by GetProviderAlgorithm as id, bits, name length with terminator, then the name.
struct AlgorithmEntry {
  std::uint32_t id;
  std::uint32_t bits;
  char name[20];
};
constexpr AlgorithmEntry kAlgorithms[] = {
    {kCalgRc4, kRc4DefaultBits, "RC4"},
    {kCalgSha1, 160, "SHA-1"},
};

// Only RC4 keys pass; the exchange token (algorithm 0) and a null handle both give null, which
// callers report as kNteBadKey.
Key* CipherKey(CryptHandle handle) noexcept {
  Key* key = FromHandle<Key>(handle);
  return key != nullptr && key->algorithm == kCalgRc4 ? key : nullptr;
}

}  // namespace

void ReleaseCryptContext(CryptHandle handle) noexcept { DestroyObject<Context>(handle); }
void DestroyCryptHash(CryptHandle handle) noexcept { DestroyObject<Hash>(handle); }
void DestroyCryptKey(CryptHandle handle) noexcept { DestroyObject<Key>(handle); }

bool CryptEnumProvider(std::uint32_t index, std::u16string& name, std::uint32_t& type) {
  // Only index 0 exists; any higher index ends the enumeration with kErrorNoMoreItems.
  if (index > 0) return Fail(kErrorNoMoreItems);
  name = kProviderName;
  type = kProvRsaFull;
  return true;
}

bool AcquireVerifyContext(std::u16string_view name, std::uint32_t type, CryptContext& context) {
  if (type != kProvRsaFull) return Fail(kNteBadProvType);
  // An empty name picks this provider; any other name must match kProviderName.
  if (!name.empty() && !NameMatches(name)) return Fail(kNteKeysetNotDef);
  context.Reset(ToHandle(std::make_unique<Context>()));
  return true;
}

bool GetProviderName(CryptHandle, AnsiString& name) {
  const std::u16string_view wide(kProviderName);
  name.assign(wide.begin(), wide.end());  // plain ASCII
  return true;
}

bool GetProviderImplementation(CryptHandle, std::uint32_t& implementation) {
  implementation = kCryptImplSoftware;
  return true;
}

bool GetProviderAlgorithm(CryptHandle context, bool first, CryptAlgorithmRecord& record) {
  Context* state = FromHandle<Context>(context);
  if (first) state->nextAlgorithm = 0;
  if (state->nextAlgorithm >= std::size(kAlgorithms)) return Fail(kErrorNoMoreItems);
  const AlgorithmEntry& entry = kAlgorithms[state->nextAlgorithm++];
  // The length counts the terminator, so "RC4" gives 4; the record holds the id at offset 0, bits
  // at 4, that length at 8 and the name from 12.
  const std::uint32_t nameLength = static_cast<std::uint32_t>(std::strlen(entry.name) + 1);
  record.fill(std::byte{0});
  std::memcpy(record.data(), &entry.id, 4);
  std::memcpy(record.data() + 4, &entry.bits, 4);
  std::memcpy(record.data() + 8, &nameLength, 4);
  std::memcpy(record.data() + 12, entry.name, nameLength);
  return true;
}

bool CreateCryptHash(CryptHandle, std::uint32_t algorithm, CryptHash& hash) {
  if (algorithm != kCalgSha1) return Fail(kNteBadAlgId);
  auto object = std::make_unique<Hash>();
  sha1_init(&object->state);
  hash.Reset(ToHandle(std::move(object)));
  return true;
}

bool HashCryptData(CryptHandle hash, const void* data, std::size_t size) {
  Hash* object = FromHandle<Hash>(hash);
  if (object == nullptr) return Fail(kNteBadHash);
  if (object->finished) return Fail(kNteBadHashState);
  if (size > 0) sha1_update(&object->state, size, static_cast<const std::uint8_t*>(data));
  return true;
}

bool GetCryptHashValue(CryptHandle hash, SecureBytes& value) {
  Hash* object = FromHandle<Hash>(hash);
  if (object == nullptr) return Fail(kNteBadHash);
  // Reading the value finishes the hash, so it can be read again but no longer fed.
  value = SecureBytes(
      std::string_view(reinterpret_cast<const char*>(object->Value()), SHA1_DIGEST_SIZE));
  return true;
}

bool DeriveCryptKey(CryptHandle, std::uint32_t algorithm, CryptHandle hash, CryptKey& key) {
  Hash* object = FromHandle<Hash>(hash);
  if (object == nullptr) return Fail(kNteBadHash);
  if (algorithm != kCalgRc4) return Fail(kNteBadAlgId);
  // A key no longer than the hash value is its leading bytes.
  auto derived = std::make_unique<Key>();
  derived->algorithm = algorithm;
  // 128 bits gives 16 bytes, the first 16 of the 20-byte SHA-1 value.
  derived->length = kRc4DefaultBits / 8;
  std::memcpy(derived->bytes, object->Value(), derived->length);
  key.Reset(ToHandle(std::move(derived)));
  return true;
}

bool GetCryptKeyBlockLength(CryptHandle key, std::uint32_t& bits) {
  if (CipherKey(key) == nullptr) return Fail(kNteBadKey);
  bits = 0;  // RC4 is a stream cipher
  return true;
}

bool CryptEncryptInPlace(CryptHandle key, bool final, void* data, std::uint32_t& dataLength,
                         std::uint32_t bufferLength) {
  Key* object = CipherKey(key);
  if (object == nullptr) return Fail(kNteBadKey);
  // A stream cipher's output is as long as its input.
  if (data == nullptr) return true;
  if (bufferLength < dataLength) return Fail(kErrorMoreData);
  object->Crypt(data, dataLength, final);
  return true;
}

bool CryptDecryptInPlace(CryptHandle key, bool final, void* data, std::uint32_t& dataLength) {
  Key* object = CipherKey(key);
  if (object == nullptr) return Fail(kNteBadKey);
  // A null buffer is accepted only with a length of 0; with `final` set, such a call still makes
  // the next one start the keystream from the key.
  if (data == nullptr && dataLength > 0) return Fail(kNteBadLen);
  object->Crypt(data, dataLength, final);
  return true;
}

bool CreateExponentOneKey(CryptHandle, std::uint32_t keyKind, CryptKey& exchangeKey) {
  if (keyKind != kAtKeyExchange && keyKind != kAtSignature) return Fail(kNteBadAlgId);
  // Key bytes are at hand here: the exchange key is only a token.
  exchangeKey.Reset(ToHandle(std::make_unique<Key>()));
  return true;
}

bool ExportRawKey(CryptHandle exchangeKey, CryptHandle key, SecureBytes& bytes) {
  const Key* exchange = FromHandle<Key>(exchangeKey);
  // The exchange key must be a token (algorithm 0); an RC4 key passed in its place is refused.
  if (exchange == nullptr || exchange->algorithm != 0) return Fail(kNteBadKey);
  const Key* object = CipherKey(key);
  if (object == nullptr) return Fail(kNteBadKey);
  bytes =
      SecureBytes(std::string_view(reinterpret_cast<const char*>(object->bytes), object->length));
  return true;
}

bool ImportRawKey(CryptHandle, CryptHandle exchangeKey, std::uint32_t algorithm,
                  std::span<const std::byte> bytes, CryptKey& key, bool& imported) {
  imported = false;
  const Key* exchange = FromHandle<Key>(exchangeKey);
  if (exchange == nullptr || exchange->algorithm != 0) return Fail(kNteBadKey);
  if (algorithm != kCalgRc4) return Fail(kNteBadAlgId);
  // More than 16 bytes is not an error: the call succeeds with `imported` false and no key made,
  // e.g. 17 bytes is 136 bits.
  if (bytes.size() * 8 > kRc4DefaultBits) return true;
  // Reached only after the length test, so just a zero-length key is refused here.
  if (bytes.empty()) return Fail(kNteBadType);
  auto object = std::make_unique<Key>();
  object->algorithm = algorithm;
  // Shorter keys keep their own length, e.g. 5 bytes for a 40-bit key, and RC4 is keyed with just
  // those bytes.
  object->length = bytes.size();
  std::memcpy(object->bytes, bytes.data(), bytes.size());
  key.Reset(ToHandle(std::move(object)));
  imported = true;
  return true;
}

}  // namespace nx::platform
