// Decodes arbitrary bytes as a message of the catalogue, as the host does with
// a block that the password manager wrote. The first byte picks the class (one
// of the registered ones, or, past them, the class name read from the input
// itself); the rest is the property container. Nothing may crash; a refused
// input raises one of the defined errors. What loads must save and load again
// into a fresh message of the same class to the same bytes, and its typed
// accessors, the secure strings' deciphering among them, must work.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "base/Exception.h"
#include "messages/uTransportMessages.h"
#include "security/uIPSecurity.h"

namespace {

using namespace nx;

struct Setup {
  Setup() {
    InitializeSecurity();
    RegisterTransportMessages();
  }
};

void SaveAll(TtsCustomMessage& message, TMemoryStream& out) {
  out.Clear();
  message.Properties().SaveToStream(&out, false);
}

// Deciphers every secure string, nested ones included.
void ReadSecrets(const TtsProperties& container) {
  for (int i = 0; i < container.Count(); ++i) {
    TtsProperty* property = container.GetPropertyByIndex(i);
    if (&property->ClassType() == &TnxpSecureStringProperty::Class()) {
      (void)static_cast<TnxpSecureStringProperty*>(property)->Value();
    } else if (auto* nested = dynamic_cast<TtsProperties*>(property)) {
      ReadSecrets(*nested);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup setup;
  if (size < 1 || size > 65536) return 0;
  const auto classes = TransportMessageClasses();
  TFixedMemoryStream input(
      std::span<const std::byte>(reinterpret_cast<const std::byte*>(data + 1), size - 1));
  std::unique_ptr<TtsCustomMessage> message;
  try {
    const TtsCustomMessageClass* messageClass = nullptr;
    if (data[0] < classes.size()) {
      messageClass = classes[data[0]];
    } else {
      const WideString className = ThStream(input).ReadWideStringInUTF8();
      if (!MessageClasses()->GetClassByName(className, messageClass)) return 0;
    }
    message = messageClass->Create();
    message->LoadFromStream(input);
  } catch (const Exception&) {
    return 0;  // refused input: the error is the expected outcome
  }
  ReadSecrets(message->Properties());
  if (auto* elementFocused = dynamic_cast<TnxmElementFocused*>(message.get()))
    (void)elementFocused->ControlRect();

  TMemoryStream first;
  SaveAll(*message, first);
  first.SetPosition(0);
  const auto reloaded = message->ClassType().Create();
  reloaded->LoadFromStream(first);
  TMemoryStream second;
  SaveAll(*reloaded, second);
  if (first.DataSize() != second.DataSize() ||
      std::memcmp(first.Memory(), second.Memory(), first.DataSize()) != 0)
    __builtin_trap();
  return 0;
}
