#pragma once
// Registration as the browser's native-messaging host: the switches "install"
// and "uninstall", the manifest beside the executable, the registry key that
// names it and, where there is no registry, the manifests in the browsers'
// manifest directories.
#include <string_view>

#include "base/WideString.h"
#include "host/Json.h"
#include "platform/Registry.h"

namespace nx {

// Carries out a registration switch of the command line. Returns false when
// there is none; otherwise true, with the process's exit code: 0 on success,
// 1 when the registration failed. With both switches, only "install" runs.
bool HandleInstallSwitches(int& exitCode);

// Register and unregister. Any error ends the operation at once and gives
// false; nothing is reported, and steps already done stay done.
bool InstallNativeMsgHost();
bool UninstallNativeMsgHost();

// "com.orvane_password_manager".
WideString GetNativeMsgHostName();
// "\SOFTWARE\Google\Chrome\NativeMessagingHosts\" followed by the host name.
WideString GetNativeMsgHostRegKey();
// The executable's directory followed by "nxNMHost.json".
WideString GetNativeMsgHostManifestFileName();

// The manifest's object. `executablePath` is the "path" member: the
// executable's file name beside it, its absolute path anywhere else.
void BuildNativeMsgHostManifest(json::ObjectBuilder& manifest, std::u16string_view executablePath);

// Trims the text (characters below 33 at both ends). A non-empty text is
// written as REG_SZ unless the value already holds exactly it; the key is
// created when missing, and a key that can be neither opened nor created is
// skipped silently. An empty text deletes the value, if the key exists.
// Raises EHostError "Invalid data type for '<name>'" for a present value that
// is not a string, "Failed to get data for '<name>'" and "Failed to set data
// for '<name>'" for failed reads and writes.
void WriteRegistryString(platform::RegistryRoot root, std::u16string_view key,
                         std::u16string_view valueName, std::u16string_view text);

// Deletes a key with all its subkeys, if it exists. Failed deletions are not
// reported.
void DeleteRegistryKey(platform::RegistryRoot root, std::u16string_view key);

// The object indented (CRLF, three blanks per level) in UTF-8 without a
// byte-order mark, replacing the file.
void SaveJSONToFile(const json::ObjectBuilder& object, std::u16string_view fileName);
void SaveTextToFileUTF8(std::u16string_view fileName, std::u16string_view text);

// Deletes a file if it exists, read-only or not. When the deletion fails the
// file's attributes are restored and EOSError is raised.
void DeleteFileChecked(std::u16string_view fileName);

}  // namespace nx
