#pragma once
// The system registry, where the system has one: keys opened with full access
// in the process's own view (no other view is asked for). Every operation
// returns 0 or the system's error code. Where the system has no registry,
// every key reads as absent (and NativeMessagingLocations lists no key).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nx::platform {

enum class RegistryRoot { LocalMachine, CurrentUser };

// Value types, as the registry numbers them.
inline constexpr std::uint32_t kRegistryString = 1;        // REG_SZ
inline constexpr std::uint32_t kRegistryExpandString = 2;  // REG_EXPAND_SZ
inline constexpr std::uint32_t kRegistryBinary = 3;        // REG_BINARY
inline constexpr std::uint32_t kRegistryDword = 4;         // REG_DWORD

// ERROR_FILE_NOT_FOUND: an absent key or value.
inline constexpr std::uint32_t kRegistryNotFound = 2;

// An open key; closed when destroyed.
class RegistryKey {
 public:
  RegistryKey() = default;
  ~RegistryKey();
  RegistryKey(RegistryKey&& other) noexcept;
  RegistryKey& operator=(RegistryKey&& other) noexcept;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // Opens `path` below `root` (leading backslashes are ignored), creating the
  // missing keys when `create` is true.
  std::uint32_t Open(RegistryRoot root, std::u16string_view path, bool create);
  bool IsOpen() const noexcept { return FHandle != nullptr; }

  // A value's type and raw data (an empty name is the default value).
  std::uint32_t QueryValue(std::u16string_view name, std::uint32_t& type,
                           std::vector<std::uint8_t>& data) const;
  // Writes `text` as REG_SZ: UTF-16 with its terminating zero, counted.
  std::uint32_t SetStringValue(std::u16string_view name, std::u16string_view text) const;
  // Writes raw data of any type (tests use it to plant foreign values).
  std::uint32_t SetValue(std::u16string_view name, std::uint32_t type,
                         const std::vector<std::uint8_t>& data) const;
  std::uint32_t DeleteValue(std::u16string_view name) const;
  // Names of the key's direct subkeys.
  std::uint32_t SubkeyNames(std::vector<std::u16string>& names) const;
  // How many direct subkeys and values the key holds.
  std::uint32_t Counts(std::uint32_t& subkeys, std::uint32_t& values) const;

 private:
  void Close() noexcept;
  void* FHandle = nullptr;
};

// The text of a string value's raw data: UTF-16LE up to its terminating zero
// (or the end of the data, for a value written without one).
inline std::u16string RegistryStringData(const std::vector<std::uint8_t>& data) {
  std::u16string text;
  for (std::size_t at = 0; at + 1 < data.size(); at += 2) {
    const auto unit = static_cast<char16_t>(data[at] | (data[at + 1] << 8));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

// Deletes a key that has no subkeys.
std::uint32_t DeleteRegistryKeyOnly(RegistryRoot root, std::u16string_view path);

}  // namespace nx::platform
