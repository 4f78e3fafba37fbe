/*
 * Wraps the CryptoAPI for provider enumeration and queries, hashing, key derivation, in-place
 * encryption, and raw session-key export and import. Handles travel as CryptHandle and are cast
 * back to the CryptoAPI types; the owning wrappers (CryptContext, CryptHash, CryptKey) take a
 * handle only after its call succeeds. Raw keys move through an RSA key whose exponents are all
 * one: wrapping with it leaves the PKCS #1 block as it is, so ExportRawKey reads key bytes out of
 * a SIMPLEBLOB and ImportRawKey builds one by hand. Failures return false with the Windows error
 * code left in GetLastError.
 */
#include "platform/Crypto.h"

#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/SecureZero.h"
#include "platform/win32/Wide.h"

namespace nx::platform {
namespace {

HCRYPTPROV Prov(CryptHandle handle) noexcept { return static_cast<HCRYPTPROV>(handle); }
HCRYPTHASH Hash(CryptHandle handle) noexcept { return static_cast<HCRYPTHASH>(handle); }
HCRYPTKEY Key(CryptHandle handle) noexcept { return static_cast<HCRYPTKEY>(handle); }

// Releases what the failed step left behind without losing its error code.
template <typename... Handles>
bool Fail(Handles&... handles) noexcept {
  const DWORD error = ::GetLastError();
  (handles.Reset(), ...);
  ::SetLastError(error);
  return false;
}

bool GetKeyDword(HCRYPTKEY key, DWORD param, DWORD& value) {
  DWORD size = sizeof value;
  return ::CryptGetKeyParam(key, param, reinterpret_cast<BYTE*>(&value), &size, 0) != FALSE;
}

// A byte buffer zeroed when it goes (key blobs hold key material).
struct BlobBuffer {
  explicit BlobBuffer(std::size_t size) : bytes(size) {}
  // Wiped in the destructor, so every return path below clears the blob.
  ~BlobBuffer() { SecureZero(bytes.data(), bytes.size()); }
  BYTE* data() noexcept { return bytes.data(); }
  std::vector<BYTE> bytes;
};

}  // namespace

void ReleaseCryptContext(CryptHandle handle) noexcept { ::CryptReleaseContext(Prov(handle), 0); }
void DestroyCryptHash(CryptHandle handle) noexcept { ::CryptDestroyHash(Hash(handle)); }
void DestroyCryptKey(CryptHandle handle) noexcept { ::CryptDestroyKey(Key(handle)); }

bool CryptEnumProvider(std::uint32_t index, std::u16string& name, std::uint32_t& type) {
  DWORD providerType = 0;
  DWORD size = 0;
  // The first call asks only the name's size in bytes; the buffer gets one more wide character so
  // the name is terminated even without a NUL.
  if (!::CryptEnumProvidersW(index, nullptr, 0, &providerType, nullptr, &size)) return false;
  std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
  if (!::CryptEnumProvidersW(index, nullptr, 0, &providerType, buffer.data(), &size)) return false;
  // Cut at the first NUL, dropping the terminator and the spare character.
  buffer.resize(::wcsnlen(buffer.c_str(), buffer.size()));
  name = FromWide(buffer);
  type = providerType;
  return true;
}

bool AcquireVerifyContext(std::u16string_view name, std::uint32_t type, CryptContext& context) {
  const std::wstring wideName = ToWide(name);
  HCRYPTPROV prov = 0;
  // An empty name lets Windows choose the type's default provider; the verify-context flag asks
  // for no key container.
  if (!::CryptAcquireContextW(&prov, nullptr, name.empty() ? nullptr : wideName.c_str(), type,
                              CRYPT_VERIFYCONTEXT))
    return false;
  context.Reset(prov);
  return true;
}

bool GetProviderName(CryptHandle context, AnsiString& name) {
  DWORD size = 0;
  if (!::CryptGetProvParam(Prov(context), PP_NAME, nullptr, &size, 0)) return false;
  // One byte past the reported size, so strnlen finds an end even if no NUL is written.
  AnsiString buffer(size + 1, '\0');
  if (!::CryptGetProvParam(Prov(context), PP_NAME, reinterpret_cast<BYTE*>(buffer.data()), &size,
                           0))
    return false;
  buffer.resize(::strnlen(buffer.c_str(), buffer.size()));
  name = std::move(buffer);
  return true;
}

bool GetProviderImplementation(CryptHandle context, std::uint32_t& implementation) {
  DWORD value = 0;
  DWORD size = sizeof value;
  if (!::CryptGetProvParam(Prov(context), PP_IMPTYPE, reinterpret_cast<BYTE*>(&value), &size, 0))
    return false;
  implementation = value;
  return true;
}

bool GetProviderAlgorithm(CryptHandle context, bool first, CryptAlgorithmRecord& record) {
  static_assert(sizeof(PROV_ENUMALGS) == sizeof(CryptAlgorithmRecord));
  // The record matches PROV_ENUMALGS in size and is cleared first; first selects CRYPT_FIRST to
  // restart the walk, otherwise the next algorithm comes.
  DWORD size = static_cast<DWORD>(record.size());
  record.fill(std::byte{0});
  return ::CryptGetProvParam(Prov(context), PP_ENUMALGS, reinterpret_cast<BYTE*>(record.data()),
                             &size, first ? CRYPT_FIRST : CRYPT_NEXT) != FALSE;
}

bool CreateCryptHash(CryptHandle context, std::uint32_t algorithm, CryptHash& hash) {
  HCRYPTHASH handle = 0;
  if (!::CryptCreateHash(Prov(context), algorithm, 0, 0, &handle)) return false;
  hash.Reset(handle);
  return true;
}

bool HashCryptData(CryptHandle hash, const void* data, std::size_t size) {
  // The call takes at most 4 GiB - 1 at a time.
  const BYTE* bytes = static_cast<const BYTE*>(data);
  // Chunks of at most 2 GiB: 5 GiB goes as 2, 2 and 1 GiB; empty input still makes one call with 0
  // bytes.
  do {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 0x80000000u));
    if (!::CryptHashData(Hash(hash), bytes, chunk, 0)) return false;
    bytes += chunk;
    size -= chunk;
  } while (size > 0);
  return true;
}

bool GetCryptHashValue(CryptHandle hash, SecureBytes& value) {
  DWORD size = 0;
  // Size first, then the value into a buffer that wipes itself.
  if (!::CryptGetHashParam(Hash(hash), HP_HASHVAL, nullptr, &size, 0)) return false;
  SecureBytes buffer(size);
  if (!::CryptGetHashParam(Hash(hash), HP_HASHVAL, reinterpret_cast<BYTE*>(buffer.data()), &size,
                           0))
    return false;
  // Trimmed to what the second call wrote.
  buffer.Truncate(size);
  value = std::move(buffer);
  return true;
}

bool DeriveCryptKey(CryptHandle context, std::uint32_t algorithm, CryptHandle hash, CryptKey& key) {
  HCRYPTKEY handle = 0;
  // Exportable so ExportRawKey can later wrap the derived key.
  if (!::CryptDeriveKey(Prov(context), algorithm, Hash(hash), CRYPT_EXPORTABLE, &handle))
    return false;
  key.Reset(handle);
  return true;
}

bool GetCryptKeyBlockLength(CryptHandle key, std::uint32_t& bits) {
  DWORD value = 0;
  if (!GetKeyDword(Key(key), KP_BLOCKLEN, value)) return false;
  bits = value;
  return true;
}

bool CryptEncryptInPlace(CryptHandle key, bool final, void* data, std::uint32_t& dataLength,
                         std::uint32_t bufferLength) {
  // length goes in as the data's length and comes back as the output's, which padding on the final
  // block may grow up to bufferLength; it is written back even on failure.
  DWORD length = dataLength;
  const BOOL ok = ::CryptEncrypt(Key(key), 0, final ? TRUE : FALSE, 0, static_cast<BYTE*>(data),
                                 &length, bufferLength);
  dataLength = length;
  return ok != FALSE;
}

bool CryptDecryptInPlace(CryptHandle key, bool final, void* data, std::uint32_t& dataLength) {
  DWORD length = dataLength;
  const BOOL ok =
      ::CryptDecrypt(Key(key), 0, final ? TRUE : FALSE, 0, static_cast<BYTE*>(data), &length);
  dataLength = length;
  return ok != FALSE;
}

bool CreateExponentOneKey(CryptHandle context, std::uint32_t keyKind, CryptKey& exchangeKey) {
  // Only the two RSA pair kinds are accepted; anything else fails with NTE_BAD_ALGID.
  if (keyKind != AT_KEYEXCHANGE && keyKind != AT_SIGNATURE) {
    ::SetLastError(static_cast<DWORD>(NTE_BAD_ALGID));
    return false;
  }
  HCRYPTKEY generated = 0;
  if (!::CryptGenKey(Prov(context), keyKind, CRYPT_EXPORTABLE, &generated)) return false;
  CryptKey pair(generated);
  DWORD size = 0;
  // Sizes, then fetches the private blob; on failure Fail frees the generated pair and keeps its
  // error.
  if (!::CryptExportKey(Key(pair.Get()), 0, PRIVATEKEYBLOB, 0, nullptr, &size)) return Fail(pair);
  BlobBuffer blob(size);
  if (!::CryptExportKey(Key(pair.Get()), 0, PRIVATEKEYBLOB, 0, blob.data(), &size))
    return Fail(pair);
  // The pair itself is freed; only its blob, rewritten below, is kept.
  pair.Reset();

  // Blob header (8), RSAPUBKEY: magic, bit length, public exponent; then the
  // modulus and the private parts, little-endian.
  DWORD bits = 0;
  // Bit length from RSAPUBKEY, after the 8-byte header and the 4-byte magic.
  std::memcpy(&bits, blob.data() + 12, sizeof bits);
  const std::size_t full = bits / 8;
  const std::size_t half = bits / 16;
  const std::size_t publicExponent = 16;
  const std::size_t modulus = 20;
  // After the modulus come prime1 and prime2, then exponent1, exponent2 and the coefficient (half
  // each), then the private exponent (full). For 1024 bits: full 128, half 64, exponent1 at 276,
  // exponent2 at 340, private exponent at 468, ending at 596.
  const std::size_t exponent1 = modulus + full + 2 * half;
  const std::size_t exponent2 = exponent1 + half;
  const std::size_t privateExponent = exponent2 + 2 * half;
  // A blob too short for its stated bit length is refused with NTE_BAD_KEY.
  if (privateExponent + full > size) {
    ::SetLastError(static_cast<DWORD>(NTE_BAD_KEY));
    return false;
  }
  // Writes 1 as a little-endian number of the given width: lowest byte 1, the rest 0.
  auto setOne = [&](std::size_t offset, std::size_t length) {
    std::memset(blob.data() + offset, 0, length);
    blob.data()[offset] = 1;
  };
  // With e, d and both CRT exponents 1, raising to the power leaves every block below the modulus
  // unchanged.
  setOne(publicExponent, 4);
  setOne(exponent1, half);
  setOne(exponent2, half);
  setOne(privateExponent, full);

  HCRYPTKEY imported = 0;
  // Imported into the caller's context as the exchange key; the blob is wiped when it goes.
  if (!::CryptImportKey(Prov(context), blob.data(), size, 0, 0, &imported)) return false;
  exchangeKey.Reset(imported);
  return true;
}

bool ExportRawKey(CryptHandle exchangeKey, CryptHandle key, SecureBytes& bytes) {
  DWORD size = 0;
  // Wraps key under the exchange key; with an exponent-one exchange key the block holds the key in
  // the clear.
  if (!::CryptExportKey(Key(key), Key(exchangeKey), SIMPLEBLOB, 0, nullptr, &size)) return false;
  BlobBuffer blob(size);
  if (!::CryptExportKey(Key(key), Key(exchangeKey), SIMPLEBLOB, 0, blob.data(), &size))
    return false;
  DWORD bits = 0;
  // KP_KEYLEN in bits gives how many key bytes to take: 128 bits takes 16.
  if (!GetKeyDword(Key(key), KP_KEYLEN, bits)) return false;
  const std::size_t length = bits / 8;
  constexpr std::size_t kPrefix = sizeof(BLOBHEADER) + sizeof(ALG_ID);
  // The block must have room for the key after the header and the algorithm id.
  if (kPrefix + length > size) {
    ::SetLastError(static_cast<DWORD>(NTE_BAD_DATA));
    return false;
  }
  // The wrapped block holds the key bytes little-endian, that is reversed.
  SecureBytes raw(length);
  // For 16 bytes, raw[0] is blob byte kPrefix + 15 and raw[15] is byte kPrefix.
  for (std::size_t i = 0; i < length; ++i)
    raw.data()[i] = static_cast<char>(blob.data()[kPrefix + length - 1 - i]);
  bytes = std::move(raw);
  return true;
}

bool ImportRawKey(CryptHandle context, CryptHandle exchangeKey, std::uint32_t algorithm,
                  std::span<const std::byte> bytes, CryptKey& key, bool& imported) {
  imported = false;
  // A throw-away key tells the algorithm's default length.
  HCRYPTKEY probe = 0;
  // Generated in the caller's context only to read KP_KEYLEN, then freed.
  if (!::CryptGenKey(Prov(context), algorithm, 0, &probe)) return false;
  CryptKey probeKey(probe);
  DWORD defaultBits = 0;
  if (!GetKeyDword(Key(probe), KP_KEYLEN, defaultBits)) return Fail(probeKey);
  probeKey.Reset();
  const std::size_t length = bytes.size();
  // A key longer than the default length is not imported: success with imported false, and key
  // untouched.
  if (length * 8 > defaultBits) return true;

  DWORD exchangeAlgorithm = 0;
  DWORD exchangeBits = 0;
  if (!GetKeyDword(Key(exchangeKey), KP_ALGID, exchangeAlgorithm) ||
      !GetKeyDword(Key(exchangeKey), KP_KEYLEN, exchangeBits))
    return false;
  const std::size_t modulus = exchangeBits / 8;
  // The markers take three bytes and the padding at least eight, hence length + 11; a 1024-bit
  // exchange key (128 bytes) takes keys of up to 117 bytes.
  if (modulus < length + 11) {
    ::SetLastError(static_cast<DWORD>(NTE_BAD_LEN));
    return false;
  }
  constexpr std::size_t kPrefix = sizeof(BLOBHEADER) + sizeof(ALG_ID);
  BlobBuffer blob(modulus + kPrefix);
  // SIMPLEBLOB, version 2, the key's own algorithm, then the exchange key's algorithm after the
  // header.
  BLOBHEADER header{SIMPLEBLOB, 2, 0, algorithm};
  std::memcpy(blob.data(), &header, sizeof header);
  std::memcpy(blob.data() + sizeof header, &exchangeAlgorithm, sizeof(ALG_ID));
  // PKCS #1 v1.5 block of type 2, little-endian: key reversed, 0, padding, 2, 0.
  BYTE* block = blob.data() + kPrefix;
  for (std::size_t i = 0; i < length; ++i) block[i] = static_cast<BYTE>(bytes[length - 1 - i]);
  block[length] = 0;
  // Key, 0, padding, 2 and 0 fill the modulus exactly: modulus 128 with a 16-byte key leaves 109
  // random bytes.
  const std::size_t padding = modulus - length - 3;
  if (!::CryptGenRandom(Prov(context), static_cast<DWORD>(padding), block + length + 1))
    return false;
  // Padding bytes must be nonzero, so each zero from the generator becomes 1.
  for (std::size_t i = 0; i < padding; ++i)
    if (block[length + 1 + i] == 0) block[length + 1 + i] = 1;
  block[modulus - 2] = 2;
  block[modulus - 1] = 0;

  HCRYPTKEY handle = 0;
  // Unwrapped with the exchange key, and exportable so ExportRawKey can read it back.
  if (!::CryptImportKey(Prov(context), blob.data(), static_cast<DWORD>(blob.bytes.size()),
                        Key(exchangeKey), CRYPT_EXPORTABLE, &handle))
    return false;
  key.Reset(handle);
  imported = true;
  return true;
}

}  // namespace nx::platform
