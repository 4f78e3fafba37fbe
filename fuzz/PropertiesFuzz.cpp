// Loads arbitrary bytes into a property container, as the host does with a
// block that another process wrote. Whatever loads must save, load again and
// save to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "transport/hTransportSystemProperties.h"

namespace {

// Properties a message already has before its block is loaded, so that
// records also reach the "existing property" path and nested containers.
std::unique_ptr<nx::TtsProperties> MakeMessage() {
  auto message = std::make_unique<nx::TtsProperties>(u"");
  message->Add(std::make_unique<nx::TtsStringProperty>(u"Url"));
  message->Add(std::make_unique<nx::TtsRectProperty>(u"Rect"));
  auto group = std::make_unique<nx::TtsProperties>(u"Group");
  group->Add(std::make_unique<nx::TtsProperties>(u"Inner"));
  group->Add(std::make_unique<nx::TtsStreamProperty>(u"Data"));
  message->Add(std::move(group));
  return message;
}

void SaveAll(nx::TtsProperties& message, nx::TMemoryStream& out) {
  out.Clear();
  message.SaveToStream(&out, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nx::TFixedMemoryStream input(
      std::span<const std::byte>(reinterpret_cast<const std::byte*>(data), size));
  const auto message = MakeMessage();
  try {
    message->LoadFromStream(&input);
  } catch (const nx::Exception&) {
    return 0;  // refused input: the error is the expected outcome
  }
  nx::TMemoryStream first;
  SaveAll(*message, first);
  first.SetPosition(0);
  const auto reloaded = MakeMessage();
  reloaded->LoadFromStream(&first);
  nx::TMemoryStream second;
  SaveAll(*reloaded, second);
  if (first.DataSize() != second.DataSize() ||
      std::memcmp(first.Memory(), second.Memory(), first.DataSize()) != 0)
    __builtin_trap();
  return 0;
}
