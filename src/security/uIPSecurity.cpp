#include "security/uIPSecurity.h"

#include <memory>

#include "security/uCryptoAPISecurity.h"
#include "security/uCustomSecurity.h"

namespace nx {

WideString nxTransportPassword;

WideString IPEncodeString(std::u16string_view value) {
  std::unique_ptr<TnxCustomCipher> cipher = nxCreateDefaultCipher();
  cipher->InitializeCipher(nxTransportPassword, 0, 0);
  return cipher->EncodeString(value);
}

WideString IPDecodeString(const WideString& value) {
  std::unique_ptr<TnxCustomCipher> cipher = nxCreateDefaultCipher();
  cipher->InitializeCipher(nxTransportPassword, 0, 0);
  return cipher->DecodeString(value);
}

void InitializeSecurity() {
  nxTransportPassword = WideString(kTransportPassword);
  InitializeCryptoAPISecurity();
}

void FinalizeSecurity() noexcept {
  FinalizeCustomSecurity();
  FinalizeCryptoAPISecurity();
  nxTransportPassword.Wipe();
}

}  // namespace nx
