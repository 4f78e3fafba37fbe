/*
 * Wraps the Win32 registry: RegistryKey owns at most one open key handle, which Open sets and
 * which Close, move assignment or destruction releases, and the value and subkey methods work on
 * that handle once Open has succeeded. Paths are relative to the current user's or the local
 * machine's root, and every call returns the Win32 status as a number, 0 meaning success.
 */
#include "platform/Registry.h"

#include <windows.h>

#include <cstring>

#include "platform/win32/Wide.h"

namespace nx::platform {
namespace {

HKEY RootHandle(RegistryRoot root) {
  // Any root other than LocalMachine falls to the current user's hive.
  return root == RegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

// The registry functions take paths relative to the root.
std::wstring RelativePath(std::u16string_view path) {
  while (!path.empty() && path.front() == u'\\') path.remove_prefix(1);
  // Leading backslashes are dropped, so u"\\Software\\App" becomes L"Software\\App".
  return ToWide(path);
}

}  // namespace

RegistryKey::~RegistryKey() { Close(); }

// The moved-from key gives up its handle, so that only one destructor closes it.
RegistryKey::RegistryKey(RegistryKey&& other) noexcept : FHandle(other.FHandle) {
  other.FHandle = nullptr;
}

RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
  // The self-check keeps a self-move from closing the very handle it would keep.
  if (this != &other) {
    Close();
    FHandle = other.FHandle;
    other.FHandle = nullptr;
  }
  return *this;
}

void RegistryKey::Close() noexcept {
  // Resetting to null makes a second Close, or the destructor after one, do nothing.
  if (FHandle != nullptr) ::RegCloseKey(static_cast<HKEY>(FHandle));
  FHandle = nullptr;
}

std::uint32_t RegistryKey::Open(RegistryRoot root, std::u16string_view path, bool create) {
  // Any earlier key is closed first, so a failed Open leaves the object with no key rather than
  // the old one.
  Close();
  const std::wstring relative = RelativePath(path);
  HKEY key = nullptr;
  LSTATUS status;
  if (create) {
    // Creating also opens a key that already exists; both paths ask for full access, so a key the
    // caller may only read fails with an access error.
    status = ::RegCreateKeyExW(RootHandle(root), relative.c_str(), 0, nullptr,
                               REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  } else {
    status = ::RegOpenKeyExW(RootHandle(root), relative.c_str(), 0, KEY_ALL_ACCESS, &key);
  }
  if (status != ERROR_SUCCESS) return static_cast<std::uint32_t>(status);
  FHandle = key;
  return 0;
}

std::uint32_t RegistryKey::QueryValue(std::u16string_view name, std::uint32_t& type,
                                      std::vector<std::uint8_t>& data) const {
  const std::wstring wideName = ToWide(name);
  for (;;) {
    DWORD valueType = REG_NONE;
    DWORD size = 0;
    // The first call passes no buffer and only learns the value's size in bytes.
    LSTATUS status = ::RegQueryValueExW(static_cast<HKEY>(FHandle), wideName.c_str(), nullptr,
                                        &valueType, nullptr, &size);
    if (status != ERROR_SUCCESS) return static_cast<std::uint32_t>(status);
    data.assign(size, 0);
    DWORD read = size;
    status = ::RegQueryValueExW(static_cast<HKEY>(FHandle), wideName.c_str(), nullptr, &valueType,
                                data.empty() ? nullptr : data.data(), &read);
    // If the value grew between the two calls, say from 10 to 14 bytes, the second call reports
    // ERROR_MORE_DATA and the loop asks for the size again.
    if (status == ERROR_MORE_DATA) continue;  // it grew in between
    if (status != ERROR_SUCCESS) return static_cast<std::uint32_t>(status);
    // The read can return fewer bytes than first reported, so the buffer is cut to what was
    // written.
    data.resize(read);
    type = valueType;
    return 0;
  }
}

std::uint32_t RegistryKey::SetStringValue(std::u16string_view name,
                                          std::u16string_view text) const {
  // REG_SZ is stored with its terminating null: u"ab" takes (2 + 1) * 2 = 6 bytes, the last two
  // zero, and empty text becomes a lone 2-byte terminator.
  std::vector<std::uint8_t> data((text.size() + 1) * sizeof(char16_t), 0);
  if (!text.empty()) std::memcpy(data.data(), text.data(), text.size() * sizeof(char16_t));
  return SetValue(name, REG_SZ, data);
}

std::uint32_t RegistryKey::SetValue(std::u16string_view name, std::uint32_t type,
                                    const std::vector<std::uint8_t>& data) const {
  const std::wstring wideName = ToWide(name);
  return static_cast<std::uint32_t>(::RegSetValueExW(static_cast<HKEY>(FHandle), wideName.c_str(),
                                                     0, type, data.empty() ? nullptr : data.data(),
                                                     static_cast<DWORD>(data.size())));
}

std::uint32_t RegistryKey::DeleteValue(std::u16string_view name) const {
  const std::wstring wideName = ToWide(name);
  return static_cast<std::uint32_t>(
      ::RegDeleteValueW(static_cast<HKEY>(FHandle), wideName.c_str()));
}

std::uint32_t RegistryKey::SubkeyNames(std::vector<std::u16string>& names) const {
  names.clear();
  DWORD count = 0;
  DWORD longest = 0;
  // The longest name is counted without its terminator, hence the +1 for the buffer.
  LSTATUS status =
      ::RegQueryInfoKeyW(static_cast<HKEY>(FHandle), nullptr, nullptr, nullptr, &count, &longest,
                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (status != ERROR_SUCCESS) return static_cast<std::uint32_t>(status);
  std::wstring buffer(static_cast<std::size_t>(longest) + 1, L'\0');
  for (DWORD index = 0; index < count; ++index) {
    // The length is in-out: it goes in as the buffer's capacity in characters and comes back as
    // the name's length without terminator, so it is reset for each index.
    DWORD length = static_cast<DWORD>(buffer.size());
    status = ::RegEnumKeyExW(static_cast<HKEY>(FHandle), index, buffer.data(), &length, nullptr,
                             nullptr, nullptr, nullptr);
    // Keys removed since the count was taken end the list early instead of failing it.
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) return static_cast<std::uint32_t>(status);
    names.push_back(FromWide(std::wstring_view(buffer.data(), length)));
  }
  return 0;
}

std::uint32_t RegistryKey::Counts(std::uint32_t& subkeys, std::uint32_t& values) const {
  DWORD subkeyCount = 0;
  DWORD valueCount = 0;
  const LSTATUS status =
      ::RegQueryInfoKeyW(static_cast<HKEY>(FHandle), nullptr, nullptr, nullptr, &subkeyCount,
                         nullptr, nullptr, &valueCount, nullptr, nullptr, nullptr, nullptr);
  subkeys = subkeyCount;
  values = valueCount;
  return static_cast<std::uint32_t>(status);
}

std::uint32_t DeleteRegistryKeyOnly(RegistryRoot root, std::u16string_view path) {
  const std::wstring relative = RelativePath(path);
  // RegDeleteKeyW removes only a key without subkeys; for one with subkeys its error code is
  // returned and nothing is deleted.
  return static_cast<std::uint32_t>(::RegDeleteKeyW(RootHandle(root), relative.c_str()));
}

}  // namespace nx::platform
