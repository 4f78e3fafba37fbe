#include "host/uNativeMsgInstaller.h"

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "base/CmdLineText.h"
#include "base/Utf8.h"
#include "host/uNativeMsgApplication.h"
#include "platform/FileOperations.h"
#include "platform/FileSystem.h"
#include "platform/NativeMessagingDirectories.h"
#include "platform/SystemError.h"
#include "support/OsError.h"
#include "support/uCmdLine.h"
#include "support/uProjectFilesLocation.h"

namespace nx {
namespace {

constexpr char16_t kHostNameText[] = u"com.Orvane Password Manager";
constexpr char16_t kRegistryKeyPrefix[] = u"\\SOFTWARE\\Google\\Chrome\\NativeMessagingHosts\\";
constexpr char16_t kManifestFileName[] = u"nxNMHost.json";
constexpr char16_t kDescription[] = u"Orvane Password Manager Autofill Engine NMH";
constexpr char16_t kAllowedOrigin[] = u"chrome-extension://hgkdpmoeabfcjlnihgkdpmoeabfcjlni/";

[[noreturn]] void RaiseRegistryError(const char* format, std::u16string_view valueName) {
  const Utf8Bytes name = WideToUtf8(valueName);
  std::string text(format);
  text.replace(text.find("%s"), 2, std::string(name.data(), name.size()));
  throw EHostError(text);
}

// The value's string; an absent value reads as the empty string.
WideString ReadRegistryString(const platform::RegistryKey& key, std::u16string_view valueName) {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  const std::uint32_t status = key.QueryValue(valueName, type, data);
  if (status == platform::kRegistryNotFound) return {};
  if (status != 0) RaiseRegistryError("Failed to get data for '%s'", valueName);
  if (type != platform::kRegistryString && type != platform::kRegistryExpandString) {
    RaiseRegistryError("Invalid data type for '%s'", valueName);
  }
  WideString text;
  for (std::size_t at = 0; at + 1 < data.size(); at += 2) {
    const char16_t unit = static_cast<char16_t>(data[at] | (data[at + 1] << 8));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

// The manifest's name in a browser's manifest directory.
WideString DirectoryManifestFileName(const std::u16string& directory) {
  WideString name(directory);
  name.push_back(platform::PathSeparator());
  name.append(GetNativeMsgHostName());
  name.append(u".json");
  return name;
}

// Where manifests are found in directories: one in each, naming the
// executable by its absolute path (the browsers refuse a relative one there).
// A directory that cannot be made or written is skipped, like a registry key
// that cannot be opened.
void InstallIntoManifestDirectories() {
  const std::vector<std::u16string> directories = platform::NativeMessagingHostDirectories();
  if (directories.empty()) return;
  json::ObjectBuilder manifest;
  BuildNativeMsgHostManifest(manifest, GetExeFileName());
  for (const std::u16string& directory : directories) {
    if (!platform::CreateDirectoryPath(directory)) continue;
    try {
      SaveJSONToFile(manifest, DirectoryManifestFileName(directory));
    } catch (const std::exception&) {
      // Skipped: the browser of this directory does not see the host.
    }
  }
}

void UninstallFromManifestDirectories() {
  for (const std::u16string& directory : platform::NativeMessagingHostDirectories()) {
    try {
      DeleteFileChecked(DirectoryManifestFileName(directory));
    } catch (const std::exception&) {
      // Skipped like a registry key that cannot be deleted.
    }
  }
}

}  // namespace

bool HandleInstallSwitches(int& exitCode) {
  if (HasCmdLineSwitch(u"install")) {
    exitCode = InstallNativeMsgHost() ? 0 : 1;
    return true;
  }
  if (HasCmdLineSwitch(u"uninstall")) {
    exitCode = UninstallNativeMsgHost() ? 0 : 1;
    return true;
  }
  return false;
}

namespace {

// Every path of the registration is built on the executable's own; without
// it a manifest would land in the current directory, naming nothing.
void RequireExecutablePath() {
  if (GetExeFileName().empty()) throw EHostError("The executable's path is unknown");
}

}  // namespace

bool InstallNativeMsgHost() {
  try {
    RequireExecutablePath();
    WriteRegistryString(platform::RegistryRoot::LocalMachine, GetNativeMsgHostRegKey(), u"",
                        GetNativeMsgHostManifestFileName());
    InstallIntoManifestDirectories();
    json::ObjectBuilder manifest;
    BuildNativeMsgHostManifest(manifest, ExtractFileName(GetExeFileName()));
    SaveJSONToFile(manifest, GetNativeMsgHostManifestFileName());
    return true;
  } catch (...) {
    return false;
  }
}

bool UninstallNativeMsgHost() {
  try {
    RequireExecutablePath();
    DeleteRegistryKey(platform::RegistryRoot::LocalMachine, GetNativeMsgHostRegKey());
    UninstallFromManifestDirectories();
    DeleteFileChecked(GetNativeMsgHostManifestFileName());
    return true;
  } catch (...) {
    return false;
  }
}

WideString GetNativeMsgHostName() {
  WideString name;
  for (const char16_t c : std::u16string_view(kHostNameText)) {
    if (c == u' ') {
      name.push_back(u'_');
    } else if (c >= u'A' && c <= u'Z') {
      name.push_back(static_cast<char16_t>(c - u'A' + u'a'));
    } else {
      name.push_back(c);
    }
  }
  return name;
}

WideString GetNativeMsgHostRegKey() {
  WideString key(kRegistryKeyPrefix);
  key.append(GetNativeMsgHostName());
  return key;
}

WideString GetNativeMsgHostManifestFileName() {
  WideString name = ExtractFilePath(GetExeFileName());
  name.append(kManifestFileName);
  return name;
}

void BuildNativeMsgHostManifest(json::ObjectBuilder& manifest, std::u16string_view executablePath) {
  const WideString name = GetNativeMsgHostName();
  const std::u16string_view origins[] = {kAllowedOrigin};
  manifest.Add(u"name", name.View())
      .Add(u"description", kDescription)
      .Add(u"path", executablePath)
      .Add(u"type", u"stdio")
      .AddStringArray(u"allowed_origins", origins, 1);
}

void WriteRegistryString(platform::RegistryRoot root, std::u16string_view key,
                         std::u16string_view valueName, std::u16string_view text) {
  const std::u16string_view trimmed = TrimControlAndSpace(text);
  platform::RegistryKey opened;
  if (trimmed.empty()) {
    if (opened.Open(root, key, false) == 0) opened.DeleteValue(valueName);
    return;
  }
  if (opened.Open(root, key, true) != 0) return;
  if (ReadRegistryString(opened, valueName).View() == trimmed) return;
  if (opened.SetStringValue(valueName, trimmed) != 0) {
    RaiseRegistryError("Failed to set data for '%s'", valueName);
  }
}

void DeleteRegistryKey(platform::RegistryRoot root, std::u16string_view key) {
  std::vector<std::u16string> subkeys;
  {
    platform::RegistryKey opened;
    if (opened.Open(root, key, false) != 0) return;
    opened.SubkeyNames(subkeys);
  }
  for (const std::u16string& subkey : subkeys) {
    std::u16string path(key);
    path.push_back(u'\\');
    path.append(subkey);
    DeleteRegistryKey(root, path);
  }
  platform::DeleteRegistryKeyOnly(root, key);
}

void SaveJSONToFile(const json::ObjectBuilder& object, std::u16string_view fileName) {
  SaveTextToFileUTF8(fileName, object.Indented().View());
}

void SaveTextToFileUTF8(std::u16string_view fileName, std::u16string_view text) {
  DeleteFileChecked(fileName);
  const Utf8Bytes bytes = WideToUtf8(text);
  const std::uint32_t status = platform::CreateFileWithContent(fileName, bytes.data(), bytes.size());
  if (status != 0) RaiseOSError(status);
}

void DeleteFileChecked(std::u16string_view fileName) {
  if (!platform::FileExists(fileName)) return;
  const std::uint32_t attributes = platform::FileAttributes(fileName);
  platform::SetFileAttributesNormal(fileName);
  if (platform::RemoveFile(fileName)) return;
  const std::uint32_t error = platform::LastSystemError();
  if (attributes != platform::kNoFileAttributes) platform::SetFileAttributesOf(fileName, attributes);
  RaiseOSError(error);
}

}  // namespace nx
