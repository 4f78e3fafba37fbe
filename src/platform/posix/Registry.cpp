#include "platform/Registry.h"

namespace nx::platform {

// There is no registry: every key is absent and none can be created.
// Manifest directories take its place (NativeMessagingDirectories.h).

RegistryKey::~RegistryKey() { Close(); }

RegistryKey::RegistryKey(RegistryKey&& other) noexcept : FHandle(other.FHandle) {
  other.FHandle = nullptr;
}

RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
  FHandle = other.FHandle;
  other.FHandle = nullptr;
  return *this;
}

void RegistryKey::Close() noexcept { FHandle = nullptr; }

std::uint32_t RegistryKey::Open(RegistryRoot /*root*/, std::u16string_view /*path*/,
                                bool /*create*/) {
  return kRegistryNotFound;
}

std::uint32_t RegistryKey::QueryValue(std::u16string_view /*name*/, std::uint32_t& /*type*/,
                                      std::vector<std::uint8_t>& /*data*/) const {
  return kRegistryNotFound;
}

std::uint32_t RegistryKey::SetStringValue(std::u16string_view /*name*/,
                                          std::u16string_view /*text*/) const {
  return kRegistryNotFound;
}

std::uint32_t RegistryKey::SetValue(std::u16string_view /*name*/, std::uint32_t /*type*/,
                                    const std::vector<std::uint8_t>& /*data*/) const {
  return kRegistryNotFound;
}

std::uint32_t RegistryKey::DeleteValue(std::u16string_view /*name*/) const {
  return kRegistryNotFound;
}

std::uint32_t RegistryKey::SubkeyNames(std::vector<std::u16string>& names) const {
  names.clear();
  return kRegistryNotFound;
}

std::uint32_t RegistryKey::Counts(std::uint32_t& subkeys, std::uint32_t& values) const {
  subkeys = 0;
  values = 0;
  return kRegistryNotFound;
}

std::uint32_t DeleteRegistryKeyOnly(RegistryRoot /*root*/, std::u16string_view /*path*/) {
  return kRegistryNotFound;
}

}  // namespace nx::platform
