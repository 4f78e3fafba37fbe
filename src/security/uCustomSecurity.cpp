/*
 * Provides the base classes that the platform security code specializes, and the process-wide
 * provider list. Hashes turn strings, buffers or mapped files into a hash string through the
 * virtual CalcBufferHash. Cipher keys are initialized from a password or loaded from a stream, and
 * their identity is a hash of their saved form. Ciphers borrow or own a key and run their string
 * and stream helpers through EncodeBuffer and DecodeBuffer. The list is built once through the
 * registered nxSecurityProviderListClass, guarded by a mutex with an atomic fast path, and
 * nxCreateDefaultCipher looks up the provider named by DefaultSecurityProviderName to make its
 * default cipher.
 */
#include "security/uCustomSecurity.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>

#include "base/SecureBytes.h"
#include "base/SecureZero.h"
#include "base/TextCase.h"
#include "base/Utf8.h"
#include "platform/CodePage.h"
#include "platform/MappedFile.h"
#include "security/hClearStrings.h"

namespace nx {

// Must be set before the first GetSecurityProviderList call, which otherwise throws.
TnxSecurityProviderListClass nxSecurityProviderListClass = nullptr;
// Set by MakeDefault; IsDefault compares it exactly, while Find matches names ignoring ASCII case.
WideString DefaultSecurityProviderName;

namespace {

// Byte counts travel as 32-bit values through the cipher operations.
std::uint32_t ByteCount(std::size_t size) {
  // Example: a 5 GiB buffer exceeds 4294967295 bytes and is refused before any cipher call.
  if (size > std::numeric_limits<std::uint32_t>::max())
    throw EnxSecurity(u"Data too large to be enciphered.");
  return static_cast<std::uint32_t>(size);
}

// Reads the whole stream from its start into a buffer of its size.
SecureBytes ReadWholeStream(TStream& stream) {
  // Reads from position 0 whatever the current position is, and leaves the stream at its end.
  const std::int64_t size = stream.Size();
  SecureBytes buffer(static_cast<std::size_t>(size));
  stream.SetPosition(0);
  if (size > 0) stream.ReadBuffer(buffer.data(), buffer.size());
  return buffer;
}

// gList gives callers a lock-free read once the list exists; gListOwner owns the list and changes
// only under gListLock.
std::mutex gListLock;
std::unique_ptr<TnxCustomSecurityProviderList> gListOwner;
std::atomic<TnxCustomSecurityProviderList*> gList{nullptr};

}  // namespace

// The base exception gets the message as UTF-8, while FMessage keeps the wide text.
EnxSecurity::EnxSecurity(WideString message)
    : Exception(WideToUtf8String(message)), FMessage(std::move(message)) {}

// --- TnxCustomSecurityObject -------------------------------------------------

void TnxCustomSecurityObject::Assign(const TnxCustomSecurityObject& source) {
  // Only the provider pointer is copied; the provider itself is shared.
  FProvider = source.FProvider;
  FName = source.FName;
  FKeyLength = source.FKeyLength;
}

// --- TnxCustomHash -----------------------------------------------------------

AnsiString TnxCustomHash::CalcStringHashA(std::string_view text) {
  // Only the bytes of the view are hashed, with no terminating zero.
  return CalcBufferHash(text.data(), text.size());
}

AnsiString TnxCustomHash::CalcStringHashW(std::u16string_view text) {
  static_assert(std::endian::native == std::endian::little, "UTF-16LE is the memory order");
  // Hashes the UTF-16LE bytes, two per code unit: "ab" hashes 61 00 62 00.
  return CalcBufferHash(text.data(), text.size() * sizeof(char16_t));
}

AnsiString TnxCustomHash::CalcFileHashW(std::u16string_view fileName) {
  platform::ReadOnlyFileView view;
  // A file that cannot be opened yields an empty string rather than an exception.
  if (!view.Open(fileName)) return {};
  return CalcBufferHash(view.Data(), view.Size());
}

// --- TnxCustomCipherKey ------------------------------------------------------

TnxCustomCipherKey::~TnxCustomCipherKey() { TnxCustomCipherKey::ClearKey(); }

std::unique_ptr<TnxCustomHash> TnxCustomCipherKey::CreateHasher() {
  // Null when there is no provider; UpdateKeyHash then leaves FKeyHash unchanged.
  return FProvider != nullptr ? FProvider->CreateHash() : nullptr;
}

void TnxCustomCipherKey::ClearKey() {
  WipeAnsiString(FKeyHash);
  WipeAnsiString(FPasswordHash);
}

void TnxCustomCipherKey::InitializeKey(const WideString& password, std::uint32_t cipherType,
                                       std::uint32_t /*cipherKeyFlags*/,
                                       std::int32_t cipherKeyLength) {
  // Order matters: the fields are set before DeriveKey, which reads FCipherType, and the key hash
  // is taken only once the key exists.
  ClearKey();
  // Only whether the password was empty is kept, never the password itself.
  FPasswordEmpty = password.empty();
  FPasswordHash.clear();
  FIsObsoleteKey = false;
  FCipherType = cipherType;
  FCipherKeyLength = cipherKeyLength;
  DeriveKey(password);
  UpdateKeyHash();
}

void TnxCustomCipherKey::LoadFromStream(TStream& stream) {
  // After a load the password is unknown, so the password fields are reset and the hash is rebuilt
  // from the loaded key.
  BeforeLoad();
  ClearKey();
  ReadKey(stream);
  FPasswordEmpty = false;
  FPasswordHash.clear();
  UpdateKeyHash();
  FIsObsoleteKey = false;
}

void TnxCustomCipherKey::UpdateKeyHash() {
  TnxSecuredMemoryStream saved;
  // The identity hash covers the saved form, so two keys with the same material get the same
  // FKeyHash.
  SaveToStream(saved);
  std::unique_ptr<TnxCustomHash> hasher = CreateHasher();
  if (!hasher) return;
  AnsiString hash = hasher->CalcBufferHash(saved.Memory(), saved.DataSize());
  // The old hash is wiped before it is replaced.
  WipeAnsiString(FKeyHash);
  FKeyHash = std::move(hash);
}

std::unique_ptr<TnxCustomCipherKey> TnxCustomCipherKey::Clone() {
  std::unique_ptr<TnxCustomCipherKey> copy = NewKey();
  // The cipher type is set before loading, because a derived ReadKey can need it to import the
  // key.
  copy->FCipherType = FCipherType;
  TnxSecuredMemoryStream saved;
  SaveToStream(saved);
  // SaveToStream leaves the position at the end; rewinding lets LoadFromStream read from the
  // start.
  saved.SetPosition(0);
  copy->LoadFromStream(saved);
  // Assign then brings over the password flags and hashes that LoadFromStream reset.
  copy->Assign(this);
  return copy;
}

void TnxCustomCipherKey::Assign(const TnxCustomCipherKey* source) {
  // Null or self-assignment is ignored.
  if (source == nullptr || source == this) return;
  FProvider = source->FProvider;
  FPasswordEmpty = source->FPasswordEmpty;
  FPasswordHash = source->FPasswordHash;
  FKeyHash = source->FKeyHash;
  FIsObsoleteKey = source->FIsObsoleteKey;
  FCipherType = source->FCipherType;
  FCipherKeyLength = source->FCipherKeyLength;
}

bool TnxCustomCipherKey::Compare(const TnxCustomCipherKey* destination) const {
  // Equality rests on the provider pointer and the hash strings, not on platform key handles.
  return destination != nullptr && FProvider == destination->FProvider &&
         FPasswordEmpty == destination->FPasswordEmpty &&
         FPasswordHash == destination->FPasswordHash && FKeyHash == destination->FKeyHash &&
         FIsObsoleteKey == destination->FIsObsoleteKey && FCipherType == destination->FCipherType &&
         FCipherKeyLength == destination->FCipherKeyLength;
}

// --- TnxCipherInfo -----------------------------------------------------------

bool TnxCipherInfo::IsDefault() const noexcept {
  // An info is the default when its type equals the cipher type its provider chose as default.
  return FProvider != nullptr && FCipherType == FProvider->DefaultCipherType();
}

void TnxCipherInfo::Describe(WideString name, std::int32_t keyLength) {
  FName = std::move(name);
  FKeyLength = keyLength;
}

// --- TnxCustomCipher ---------------------------------------------------------

TnxCustomCipher::~TnxCustomCipher() { TnxCustomCipher::FinalizeCipher(); }

void TnxCustomCipher::FinalizeCipher() {
  // FKey is cleared only when it points at the owned key; a borrowed key pointer is left as it is.
  if (FOwnedKey && FKey == FOwnedKey.get()) FKey = nullptr;
  FOwnedKey.reset();
  FBlockLength = 0;
}

void TnxCustomCipher::InitializeCipher(TnxCustomCipherKey* key) {
  // Passing the owned key again keeps it; any other key releases the owned one. The caller keeps
  // ownership of a key passed here.
  if (FOwnedKey.get() != key) FinalizeCipher();
  FKey = key;
}

void TnxCustomCipher::InitializeCipher(const WideString& password, std::int32_t cipherKeyLength,
                                       std::uint32_t cipherKeyFlags) {
  // A key length of 0 means the cipher's own key length.
  if (cipherKeyLength == 0) cipherKeyLength = FKeyLength;
  if (FProvider == nullptr) throw EnxSecurity(u"The cipher has no security provider.");
  std::unique_ptr<TnxCustomCipherKey> key = FProvider->CreateCipherKey();
  key->InitializeKey(password, FCipherType, cipherKeyFlags, cipherKeyLength);
  // Initialized before FOwnedKey takes the key, so the base's FinalizeCipher releases the previous
  // owned key and not this one.
  InitializeCipher(key.get());
  FOwnedKey = std::move(key);
}

WideString TnxCustomCipher::EncodeString(std::u16string_view value) {
  const std::uint32_t size = ByteCount(value.size() * sizeof(char16_t));
  std::uint32_t outputSize = size;
  // The null call only asks for the output size. Example: three characters are 6 bytes; if the
  // cipher reports 8, the result holds 4 characters.
  EncodeBuffer(nullptr, nullptr, size, outputSize, true);
  WideString result(outputSize / 2, u'\0');
  EncodeBuffer(value.data(), result.data(), size, outputSize, true);
  return result;
}

WideString TnxCustomCipher::DecodeString(const WideString& value) {
  std::uint32_t size = ByteCount(value.size() * sizeof(char16_t));
  WideString result(size / 2, u'\0');
  // Decrypts into the result buffer; size comes back as the plaintext byte count and the string is
  // shrunk to it.
  DecodeBuffer(value.data(), result.data(), size, true);
  result.resize(size / 2);
  return result;
}

AnsiString TnxCustomCipher::EncodeStringA(const AnsiString& value) {
  const std::uint32_t size = ByteCount(value.size());
  std::uint32_t outputSize = size;
  EncodeBuffer(nullptr, nullptr, size, outputSize, true);
  AnsiString result(outputSize, '\0');
  EncodeBuffer(value.data(), result.data(), size, outputSize, true);
  return result;
}

AnsiString TnxCustomCipher::DecodeStringA(const AnsiString& value) {
  std::uint32_t size = ByteCount(value.size());
  AnsiString result(size, '\0');
  DecodeBuffer(value.data(), result.data(), size, true);
  result.resize(size);
  return result;
}

WideString TnxCustomCipher::DecodeStringAsAnsi(const WideString& value) {
  // The wide text is narrowed to ANSI bytes, decoded and widened back; both narrow copies are
  // wiped before returning.
  AnsiString enciphered = platform::WideToAnsi(value.View());
  AnsiString plain = DecodeStringA(enciphered);
  WideString result = platform::AnsiToWide(plain);
  WipeAnsiString(enciphered);
  WipeAnsiString(plain);
  return result;
}

void TnxCustomCipher::EncodeStream(TStream* stream, TStream* encryptedStream) {
  if (stream == nullptr || encryptedStream == nullptr) return;
  SecureBytes source = ReadWholeStream(*stream);
  const std::uint32_t size = ByteCount(source.size());
  SecureBytes output(size);
  std::uint32_t outputSize = size;
  // The first try uses an output as large as the input; when EncodeBuffer reports too little room,
  // outputSize holds the needed size and one retry follows. If that also fails, nothing is
  // written.
  if (!EncodeBuffer(source.data(), output.data(), size, outputSize, true)) {
    output = SecureBytes(outputSize);
    if (!EncodeBuffer(source.data(), output.data(), size, outputSize, true)) return;
  }
  if (outputSize > 0)
    encryptedStream->WriteBuffer(output.data(), std::min<std::size_t>(outputSize, output.size()));
}

void TnxCustomCipher::DecodeStream(TStream* encryptedStream, TStream* stream) {
  if (stream == nullptr || encryptedStream == nullptr) return;
  SecureBytes data = ReadWholeStream(*encryptedStream);
  std::uint32_t size = ByteCount(data.size());
  // Decryption happens in place in the read buffer, and size shrinks to the plaintext length.
  DecodeBuffer(data.data(), data.data(), size, true);
  if (size > 0) stream->WriteBuffer(data.data(), std::min<std::size_t>(size, data.size()));
}

// --- TnxCustomSecurityProvider -----------------------------------------------

bool TnxCustomSecurityProvider::FindCipherInfo(std::uint32_t cipherType,
                                               TnxCipherInfo*& cipherInfo) const {
  // Linear search: the first info of the type wins, and a miss leaves cipherInfo null.
  for (const auto& info : FCipherInfoList) {
    if (info->CipherType() == cipherType) {
      cipherInfo = info.get();
      return true;
    }
  }
  cipherInfo = nullptr;
  return false;
}

bool TnxCustomSecurityProvider::HasCipherInfo(std::uint32_t cipherType) const {
  TnxCipherInfo* info = nullptr;
  return FindCipherInfo(cipherType, info);
}

bool TnxCustomSecurityProvider::CreateCipher(std::uint32_t cipherType,
                                             std::unique_ptr<TnxCustomCipher>& cipher) {
  // Reset first, so a false result always leaves cipher empty.
  cipher.reset();
  TnxCipherInfo* info = nullptr;
  if (!FindCipherInfo(cipherType, info)) return false;
  // The cipher is built by this provider's CipherClass factory and takes its description from the
  // info through Assign.
  cipher = CipherClass()(this, cipherType);
  cipher->Assign(*info);
  return true;
}

bool TnxCustomSecurityProvider::IsDefault() const { return FName == DefaultSecurityProviderName; }

void TnxCustomSecurityProvider::AddCipherInfo(std::unique_ptr<TnxCipherInfo> cipherInfo) {
  // A null info is ignored.
  if (!cipherInfo) return;
  if (std::any_of(FCipherInfoList.begin(), FCipherInfoList.end(),
                  [&](const auto& item) { return item == cipherInfo; }))
    return;
  FCipherInfoList.push_back(std::move(cipherInfo));
}

void TnxCustomSecurityProvider::MakeDefault() { DefaultSecurityProviderName = FName; }

// --- TnxCustomSecurityProviderList -------------------------------------------

bool TnxCustomSecurityProviderList::Find(std::u16string_view providerName,
                                         TnxCustomSecurityProvider*& provider) const {
  for (const auto& item : FList) {
    // Names match ignoring ASCII case; the first match wins, and a miss leaves provider null.
    if (SameTextAscii(item->Name().View(), providerName)) {
      provider = item.get();
      return true;
    }
  }
  provider = nullptr;
  return false;
}

void TnxCustomSecurityProviderList::AddProvider(
    std::unique_ptr<TnxCustomSecurityProvider> provider) {
  if (!provider) return;
  if (std::any_of(FList.begin(), FList.end(), [&](const auto& item) { return item == provider; }))
    return;
  FList.push_back(std::move(provider));
}

// --- Process-wide ------------------------------------------------------------

TnxCustomSecurityProviderList& GetSecurityProviderList() {
  // The acquire load pairs with the release store below, so a non-null pointer comes with a fully
  // built list.
  if (TnxCustomSecurityProviderList* list = gList.load(std::memory_order_acquire)) return *list;
  std::lock_guard<std::mutex> lock(gListLock);
  if (!gListOwner) {
    // Raised when no list class was registered, for example when InitializeCryptoAPISecurity has
    // not run.
    if (nxSecurityProviderListClass == nullptr)
      throw Exception("nxSecurityProviderListClass is not specified!");
    gListOwner = nxSecurityProviderListClass();
    gList.store(gListOwner.get(), std::memory_order_release);
  }
  return *gListOwner;
}

void FinalizeCustomSecurity() noexcept {
  std::lock_guard<std::mutex> lock(gListLock);
  // Cleared before the owner is destroyed so the fast path cannot return it; references handed out
  // earlier no longer refer to a live list, and the next call builds a new one.
  gList.store(nullptr, std::memory_order_release);
  gListOwner.reset();
  DefaultSecurityProviderName.Wipe();
}

std::unique_ptr<TnxCustomCipher> nxCreateDefaultCipher() {
  TnxCustomSecurityProvider* provider = nullptr;
  // Fails when no listed provider's name matches DefaultSecurityProviderName, ignoring ASCII case.
  if (!GetSecurityProviderList().Find(DefaultSecurityProviderName.View(), provider)) {
    WideString message(
        u"Error in nxCreateDefaultCipher(). Cann't find default security provider <");
    message.append(DefaultSecurityProviderName);
    message.append(u">.");
    throw EnxSecurity(std::move(message));
  }
  std::unique_ptr<TnxCustomCipher> cipher;
  // The default cipher type must be among the provider's cipher infos; the message prints the type
  // as a signed decimal.
  if (!provider->CreateCipher(provider->DefaultCipherType(), cipher)) {
    WideString message(u"Error in nxCreateDefaultCipher(). Cann't create default cipher #");
    message.append(
        AsciiToWide(std::to_string(static_cast<std::int32_t>(provider->DefaultCipherType()))));
    message.append(u" of provider <");
    message.append(DefaultSecurityProviderName);
    message.append(u">.");
    throw EnxSecurity(std::move(message));
  }
  return cipher;
}

}  // namespace nx
