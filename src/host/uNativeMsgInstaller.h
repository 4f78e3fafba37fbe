#pragma once
// Registration as the browser's native-messaging host: the switches "install"
// and "uninstall", the manifest beside the executable, the registry key that
// names it and, where there is no registry, the manifests in the browsers'
// manifest directories; "status" and "help" for a person at a terminal.
#include <functional>
#include <string_view>
#include <vector>

#include "base/WideString.h"
#include "host/Json.h"
#include "platform/Registry.h"

namespace nx {

// What a registration is asked to do beyond the fixed manifest.
struct RegistrationOptions {
  // Extensions the manifests allow besides the product's own
  // ("-extension=<id>", any number): a Chromium extension id goes into the
  // Chromium family's manifests, a Firefox add-on id into Firefox's.
  std::vector<WideString> extensionIds;
  // For tests only ("-test-root=<dir>"): put in front of every system-wide
  // directory, so that a test run as root writes into a temporary tree.
  WideString systemRoot;
};

// What a run of the host is for, as its command line says.
enum class HostCommand { Serve, Usage, Help, Version, Install, Uninstall, Status };

struct ParsedCommandLine {
  HostCommand command = HostCommand::Serve;
  // For Usage: the parameter that is neither a browser's nor a known switch;
  // empty when a person ran the host without any.
  WideString rejected;
  RegistrationOptions options;
};

// Reads the parameters (without the program's name). What a browser passes
// serves it: the calling extension's origin ("chrome-extension://ID/"), on
// Windows with "--parent-window=N", or Firefox's manifest path and extension
// id; so does no parameter at all, unless `inputIsTerminal`. Anything else
// is a person's: the switches "-x" and "--x" (and "/x" where
// `slashSwitches`): help (h, ?), version, install, uninstall, status, with
// extension=ID and test-root=DIR beside install, uninstall and status. Any
// other parameter, a bare word included, asks for the usage (exit code 2).
// Help comes before version, version before install, install before
// uninstall, uninstall before status.
ParsedCommandLine ParseHostCommandLine(const std::vector<WideString>& parameters,
                                       bool slashSwitches, bool inputIsTerminal);

// The process's own command line by those rules.
ParsedCommandLine ParseProcessCommandLine();

// The options of the process's command line.
RegistrationOptions RegistrationOptionsFromCommandLine();

// Carries out what needs none of the host's runtime objects: the usage for a
// command line that is no browser's and no known switch (exit code 2),
// "help", "version", "install" and "uninstall". Returns false when the run
// is for a browser or for "status"; otherwise true, with the process's exit
// code: 0 on success, 1 on failure.
bool HandleInstallSwitches(int& exitCode);

// Carries out "status": one line per browser place and one for the password
// manager, whose state `passwordManagerState` tells ("running, unlocked"),
// on standard output. Exit code 0 when at least one browser is registered to
// this executable, 1 otherwise.
bool HandleStatusSwitch(int& exitCode, const std::function<WideString()>& passwordManagerState);

// Register and unregister. Each place written or removed is named on
// standard output, one line each. The first error ends the operation: it is
// named on standard error in one line (the path or key and the reason) and
// gives false; steps already done stay done.
//
// Installing keeps the extensions the manifests it replaces allowed, writes
// each file and directory readable by everyone, and, run for every user,
// refuses an executable that other users cannot reach. On Windows the
// manifest is written before the registry key that names it. Uninstalling
// removes only the manifests and keys that name this executable, and only
// the directories and parent keys that an installation made (it records
// them: beside each manifest in ".<host name>.made", in the key's value
// "CreatedParentKeys"), each only when empty.
bool InstallNativeMsgHost(const RegistrationOptions& options);
bool UninstallNativeMsgHost(const RegistrationOptions& options);

// "com.orvane_password_manager".
WideString GetNativeMsgHostName();
// "\SOFTWARE\Google\Chrome\NativeMessagingHosts\" followed by the host name.
WideString GetNativeMsgHostRegKey();
// The executable's directory followed by "nxNMHost.json".
WideString GetNativeMsgHostManifestFileName();
// Firefox's: "\SOFTWARE\Mozilla\NativeMessagingHosts\" followed by the host
// name, which names "nxNMHost.firefox.json" in the executable's directory
// (Firefox refuses a manifest that also names Chromium's origins).
WideString GetNativeMsgHostFirefoxRegKey();
WideString GetNativeMsgHostFirefoxManifestFileName();

// The add-on id of the bundled extension's Firefox build, which Firefox's
// manifests always allow (cmake/FirefoxExtension.cmake gives it the same).
inline constexpr char16_t kFirefoxExtensionId[] = u"nxnmhost@nxnmhost.invalid";

// Whether a text is an extension identifier: 32 letters from "a" to "p".
bool IsExtensionId(std::u16string_view text);
// Whether a text is a Firefox add-on id: "{" GUID "}", or "name@domain" of
// letters, digits, "-", "." and "_" (the name may be empty); at most 255
// characters. No text is both kinds.
bool IsFirefoxExtensionId(std::u16string_view text);

// The manifest's object. `executablePath` is the "path" member: the
// executable's file name beside it, its absolute path anywhere else. The
// allowed origins are the product's extension and then each of `extensionIds`.
void BuildNativeMsgHostManifest(json::ObjectBuilder& manifest, std::u16string_view executablePath,
                                const std::vector<WideString>& extensionIds = {});
// Firefox's manifest: the same but for "allowed_extensions", the bundled
// extension's Firefox id and then each of `firefoxIds`, in place of
// "allowed_origins".
void BuildFirefoxManifest(json::ObjectBuilder& manifest, std::u16string_view executablePath,
                          const std::vector<WideString>& firefoxIds = {});

// Trims the text (characters below 33 at both ends). A non-empty text is
// written as REG_SZ unless the value already holds exactly it; the key is
// created when missing. Returns false, having done nothing, when the key can
// be neither opened nor created. An empty text deletes the value, if the key
// exists. Raises EHostError "Invalid data type for '<name>'" for a present
// value that is not a string, "Failed to get data for '<name>'" and "Failed to
// set data for '<name>'" for failed reads and writes.
bool WriteRegistryString(platform::RegistryRoot root, std::u16string_view key,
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
