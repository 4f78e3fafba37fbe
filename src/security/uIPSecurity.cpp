/*
 * Enciphers transport strings with the default provider's default cipher under a process-wide
 * password, and starts and stops the security units. IPEncodeString and IPDecodeString make a
 * fresh cipher for each call. TnxTransportEncoder keeps one cipher so its state carries over from
 * slice to slice. InitializeSecurity must come first, or the password these ciphers take is still
 * empty.
 */
#include "security/uIPSecurity.h"

#include <cstdint>
#include <limits>
#include <memory>

#include "security/uCryptoAPISecurity.h"
#include "security/uCustomSecurity.h"

namespace nx {

WideString nxTransportPassword;

WideString IPEncodeString(std::u16string_view value) {
  std::unique_ptr<TnxCustomCipher> cipher = nxCreateDefaultCipher();
  // Key length 0 selects the cipher's default, and the cipher makes and owns the key derived from
  // the password.
  cipher->InitializeCipher(nxTransportPassword, 0, 0);
  return cipher->EncodeString(value);
}

WideString IPDecodeString(const WideString& value) {
  std::unique_ptr<TnxCustomCipher> cipher = nxCreateDefaultCipher();
  cipher->InitializeCipher(nxTransportPassword, 0, 0);
  return cipher->DecodeString(value);
}

TnxTransportEncoder::TnxTransportEncoder() : FCipher(nxCreateDefaultCipher()) {
  FCipher->InitializeCipher(nxTransportPassword, 0, 0);
}

TnxTransportEncoder::~TnxTransportEncoder() = default;

void TnxTransportEncoder::Encode(void* data, std::size_t size, bool isFinal) {
  // EncodeBuffer takes 32-bit sizes, so a size of 2^32 would otherwise wrap to 0 and encipher
  // nothing.
  if (size > std::numeric_limits<std::uint32_t>::max())
    throw EnxSecurity(u"Data too large to be enciphered.");
  const auto length = static_cast<std::uint32_t>(size);
  std::uint32_t outputSize = length;
  // A cipher whose output is longer than its input cannot go slice by slice.
  if (!FCipher->EncodeBuffer(data, data, length, outputSize, isFinal) || outputSize != length)
    throw EnxSecurity(u"The transport cipher is not a stream cipher.");
}

void InitializeSecurity() {
  nxTransportPassword = WideString(kTransportPassword);
  InitializeCryptoAPISecurity();
}

// Shutdown runs in reverse start-up order: the provider list and default provider name go first,
// then the platform provider, then the password is wiped.
void FinalizeSecurity() noexcept {
  FinalizeCustomSecurity();
  FinalizeCryptoAPISecurity();
  nxTransportPassword.Wipe();
}

}  // namespace nx
