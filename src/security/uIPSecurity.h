#pragma once
#include <cstddef>
#include <memory>
#include <string_view>

#include "base/WideString.h"

namespace nx {

// The password both the host and the password manager protect transport
// strings with; set at start-up, emptied at shutdown.
extern WideString nxTransportPassword;
inline constexpr char16_t kTransportPassword[] = u"{5E2B7C90-3F1A-4D68-9B24-C7E01A6F3D85}";

// Enciphers a text with the default provider's default cipher under the
// transport password: a fresh cipher and key per call, so equal texts give
// equal results. The result is raw cipher output, two bytes per code unit.
WideString IPEncodeString(std::u16string_view value);
// The reverse of IPEncodeString.
WideString IPDecodeString(const WideString& value);

class TnxCustomCipher;

// Enciphers a text slice by slice into exactly the bytes IPEncodeString
// makes of it whole: the transport cipher is a stream cipher, its output as
// long as its input, and its state goes on from one slice to the next until
// the final one. Made like IPEncodeString's cipher (a missing cipher throws
// here); one encoder per text.
class TnxTransportEncoder {
 public:
  TnxTransportEncoder();
  TnxTransportEncoder(const TnxTransportEncoder&) = delete;
  TnxTransportEncoder& operator=(const TnxTransportEncoder&) = delete;
  ~TnxTransportEncoder();

  // Enciphers `size` bytes in place (the text's UTF-16 code units in memory
  // order); `isFinal` for the text's last slice.
  void Encode(void* data, std::size_t size, bool isFinal);

 private:
  std::unique_ptr<TnxCustomCipher> FCipher;
};

// The security units in start-up order (framework, transport password,
// platform provider list class) and their shutdown in reverse: the provider
// list is destroyed, the default provider's name and the password emptied.
void InitializeSecurity();
void FinalizeSecurity() noexcept;

// InitializeSecurity for the lifetime of the object.
class TnxSecurityScope {
 public:
  TnxSecurityScope() { InitializeSecurity(); }
  TnxSecurityScope(const TnxSecurityScope&) = delete;
  TnxSecurityScope& operator=(const TnxSecurityScope&) = delete;
  ~TnxSecurityScope() { FinalizeSecurity(); }
};

}  // namespace nx
