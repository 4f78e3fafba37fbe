#include "host/uNativeMsgInstaller.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/CmdLineText.h"
#include "base/Utf8.h"
#include "host/Version.h"
#include "host/uNativeMsgApplication.h"
#include "platform/FileOperations.h"
#include "platform/FileSystem.h"
#include "platform/Io.h"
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
constexpr std::size_t kExtensionIdLength = 32;
// A manifest is a few hundred bytes; anything far larger is not one of ours.
constexpr std::size_t kMaxManifestSize = 64 * 1024;

constexpr char16_t kHelpText[] =
    u"nxNMHost: the password manager's native-messaging host. A browser starts it\n"
    u"for the password manager's extension; a person uses these switches:\n"
    u"\n"
    u"  -install [-extension=ID ...]  register with the browsers of this user (of every\n"
    u"                                user when run as root or administrator); each\n"
    u"                                -extension=ID also allows that extension\n"
    u"  -uninstall                    remove what -install wrote\n"
    u"  -status                       show each browser's registration and whether the\n"
    u"                                password manager runs (exit 0 when registered)\n"
    u"  -version                      the version and the commit it was built from\n"
    u"  -help, -h, /?                 this text\n"
    u"\n"
    u"Switches start with \"-\" or \"/\"; letter case does not matter.\n";

// --- what a person at a terminal is told ------------------------------------------

void WriteLine(platform::FileHandle handle, std::u16string_view text) {
  if (handle == platform::kInvalidFileHandle) return;
  std::string bytes = WideToUtf8String(text);
  bytes.push_back('\n');
  // Nothing else can be told when the terminal itself is gone.
  (void)platform::WriteAll(handle, bytes.data(), bytes.size());
}

void Say(std::u16string_view line) { WriteLine(platform::TerminalHandle(false), line); }

void Warn(std::u16string_view line) {
  WideString text(u"nxNMHost: ");
  text.append(line);
  WriteLine(platform::TerminalHandle(true), text.View());
}

// A registration step that failed: the one line that names it.
class ERegistrationFailed : public std::runtime_error {
 public:
  explicit ERegistrationFailed(WideString line)
      : std::runtime_error("registration failed"), FLine(std::move(line)) {}
  const WideString& Line() const noexcept { return FLine; }

 private:
  WideString FLine;
};

[[noreturn]] void Fail(std::u16string_view doing, std::u16string_view what,
                       std::u16string_view reason) {
  WideString line(u"cannot ");
  line.append(doing);
  line.push_back(u' ');
  line.append(what);
  line.append(u": ");
  line.append(reason);
  throw ERegistrationFailed(std::move(line));
}

// Runs one step; an error it raises becomes the line that names `what`.
template <typename Step>
void Attempt(std::u16string_view doing, std::u16string_view what, Step&& step) {
  try {
    step();
  } catch (const ERegistrationFailed&) {
    throw;
  } catch (const EOSError& error) {
    Fail(doing, what, platform::SystemErrorMessage(error.ErrorCode()));
  } catch (const std::exception& error) {
    Fail(doing, what, Utf8ToWide(error.what()).View());
  }
}

WideString Joined(std::initializer_list<std::u16string_view> parts) {
  WideString text;
  for (const std::u16string_view part : parts) text.append(part);
  return text;
}

// --- registry ----------------------------------------------------------------------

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
  return WideString(platform::RegistryStringData(data));
}

struct RegistryPlace {
  platform::RegistryRoot root;
  const char16_t* rootName;
};

constexpr RegistryPlace kMachineKey{platform::RegistryRoot::LocalMachine, u"HKEY_LOCAL_MACHINE"};
constexpr RegistryPlace kUserKey{platform::RegistryRoot::CurrentUser, u"HKEY_CURRENT_USER"};

WideString RegistryKeyName(const RegistryPlace& place) {
  return Joined({place.rootName, GetNativeMsgHostRegKey().View()});
}

bool RegistryKeyExists(const RegistryPlace& place) {
  platform::RegistryKey key;
  return key.Open(place.root, GetNativeMsgHostRegKey().View(), false) == 0;
}

// The manifest a registry key names; empty when there is none.
WideString RegisteredManifest(const RegistryPlace& place) {
  platform::RegistryKey key;
  if (key.Open(place.root, GetNativeMsgHostRegKey().View(), false) != 0) return {};
  try {
    return ReadRegistryString(key, u"");
  } catch (const EHostError&) {
    return {};
  }
}

// --- manifests in the browsers' directories -----------------------------------------

WideString DirectoryManifestFileName(std::u16string_view directory) {
  WideString name(directory);
  name.push_back(platform::PathSeparator());
  name.append(GetNativeMsgHostName());
  name.append(u".json");
  return name;
}

// Removes the directories made for a manifest, from `directory` up to `base`
// (never `base` itself), as long as each is empty: another host's manifest,
// or the browser's own files, keep them.
void RemoveEmptyDirectoriesUpTo(std::u16string directory, const std::u16string& base) {
  while (directory.size() > base.size() && directory.starts_with(base) &&
         directory[base.size()] == platform::PathSeparator()) {
    if (!platform::RemoveEmptyDirectory(directory)) return;
    directory.resize(directory.find_last_of(platform::PathSeparator()));
  }
}

void RequireExecutablePath() {
  // Every path of the registration is built on the executable's own; without
  // it a manifest would land in the current directory, naming nothing.
  if (GetExeFileName().empty()) {
    Fail(u"register", u"this executable", u"its own path is unknown");
  }
}

void RequireExtensionIds(const RegistrationOptions& options) {
  for (const WideString& id : options.extensionIds) {
    if (!IsExtensionId(id.View())) {
      Fail(u"allow", Joined({u"the extension \"", id.View(), u"\""}).View(),
           u"an extension id is 32 letters from a to p, as the browser's extensions page shows it");
    }
  }
}

// --- the manifest as a browser reads it (for "status") ------------------------------

struct ManifestFacts {
  bool readable = false;
  WideString executable;  // "path", resolved against the manifest's directory
  std::vector<WideString> origins;
};

ManifestFacts ReadManifest(std::u16string_view fileName) {
  ManifestFacts facts;
  std::string bytes;
  if (platform::ReadSmallFile(fileName, kMaxManifestSize, bytes) != 0) return facts;
  SecureBytes text(bytes);
  json::MessageDocument document;
  if (!json::ParseInPlace(text, document) || !document.IsObject()) return facts;
  facts.readable = true;
  facts.executable = json::ReadString(document, "path");
  if (!facts.executable.empty() && ExtractFilePath(facts.executable.View()).empty()) {
    WideString resolved = ExtractFilePath(fileName);
    resolved.append(facts.executable.View());
    facts.executable = std::move(resolved);
  }
  // Looked up by name rather than by iterator: clang's C++20 rules find
  // RapidJSON's iterator comparison ambiguous.
  if (document.HasMember("allowed_origins") && document["allowed_origins"].IsArray()) {
    for (const auto& origin : document["allowed_origins"].GetArray()) {
      if (origin.IsString())
        facts.origins.push_back(Utf8ToWide({origin.GetString(), origin.GetStringLength()}));
    }
  }
  return facts;
}

// One line of "status"; true when the registration names this executable.
bool DescribeRegistration(std::u16string_view browser, std::u16string_view manifest) {
  WideString line(browser);
  line.append(u": ");
  if (manifest.empty() || !platform::FileExists(manifest)) {
    line.append(u"not registered");
    Say(line.View());
    return false;
  }
  const ManifestFacts facts = ReadManifest(manifest);
  if (!facts.readable) {
    line.append(
        Joined({u"registered by ", manifest, u", which is no manifest a browser can read"}).View());
    Say(line.View());
    return false;
  }
  const bool ours = facts.executable.View() == GetExeFileName().View();
  line.append(Joined({u"registered by ", manifest}).View());
  line.append(ours ? u", for this executable"
                   : Joined({u", for another executable: ", facts.executable.View()}).View());
  line.append(u"; allows ");
  for (std::size_t i = 0; i < facts.origins.size(); ++i) {
    if (i > 0) line.append(u", ");
    line.append(facts.origins[i].View());
  }
  if (facts.origins.empty()) line.append(u"no extension");
  Say(line.View());
  return ours;
}

}  // namespace

RegistrationOptions RegistrationOptionsFromCommandLine() {
  RegistrationOptions options;
  options.extensionIds = CmdLineSwitchValues(u"extension");
  std::vector<WideString> roots = CmdLineSwitchValues(u"test-root");
  if (!roots.empty()) options.systemRoot = std::move(roots.back());
  return options;
}

bool HandleInstallSwitches(int& exitCode) {
  for (const char16_t* help : {u"help", u"-help", u"h", u"?"}) {
    if (HasCmdLineParameterSwitch(help)) {
      std::u16string_view text(kHelpText);
      text.remove_suffix(1);  // Say ends the line
      Say(text);
      exitCode = 0;
      return true;
    }
  }
  if (HasCmdLineParameterSwitch(u"version")) {
    Say(VersionLine().View());
    exitCode = 0;
    return true;
  }
  if (HasCmdLineSwitch(u"install")) {
    exitCode = InstallNativeMsgHost(RegistrationOptionsFromCommandLine()) ? 0 : 1;
    return true;
  }
  if (HasCmdLineSwitch(u"uninstall")) {
    exitCode = UninstallNativeMsgHost(RegistrationOptionsFromCommandLine()) ? 0 : 1;
    return true;
  }
  return false;
}

bool HandleStatusSwitch(int& exitCode, const std::function<WideString()>& passwordManagerState) {
  if (!HasCmdLineParameterSwitch(u"status")) return false;
  exitCode = 1;
  try {
    bool ours = false;
    if (platform::RegistryAvailable()) {
      for (const RegistryPlace& place : {kMachineKey, kUserKey}) {
        const WideString browser =
            Joined({u"Chromium-family browsers (", RegistryKeyName(place).View(), u")"});
        ours = DescribeRegistration(browser.View(), RegisteredManifest(place).View()) || ours;
      }
    }
    const platform::ManifestLocations locations =
        platform::NativeMessagingLocations(RegistrationOptionsFromCommandLine().systemRoot.View());
    for (const platform::ManifestDirectory& place : locations.directories) {
      const WideString manifest = DirectoryManifestFileName(place.directory);
      if (!place.browserFound && !platform::FileExists(manifest.View())) continue;
      ours = DescribeRegistration(place.browser, manifest.View()) || ours;
    }
    for (const platform::UnservedBrowser& browser : locations.unserved) {
      Say(Joined({browser.browser, u": not served: ", browser.advice}).View());
    }
    if (!locations.problem.empty())
      Say(Joined({u"Per-user browsers: unknown: ", locations.problem}).View());
    Say(Joined({u"Password manager: ", passwordManagerState().View()}).View());
    exitCode = ours ? 0 : 1;
  } catch (const std::exception& error) {
    Warn(Joined({u"cannot tell the status: ", Utf8ToWide(error.what()).View()}).View());
  }
  return true;
}

namespace {

// HKEY_LOCAL_MACHINE, which every user's browser reads; without the rights
// for it, the current user's key, which Chrome reads first.
void RegisterInRegistry() {
  const WideString manifest = GetNativeMsgHostManifestFileName();
  const WideString key = GetNativeMsgHostRegKey();
  bool registered = false;
  Attempt(u"register in", RegistryKeyName(kMachineKey).View(), [&] {
    registered = WriteRegistryString(kMachineKey.root, key.View(), u"", manifest.View());
  });
  if (registered) {
    Say(Joined({u"Registered in ", RegistryKeyName(kMachineKey).View()}).View());
    return;
  }
  Attempt(u"register in", RegistryKeyName(kUserKey).View(), [&] {
    registered = WriteRegistryString(kUserKey.root, key.View(), u"", manifest.View());
  });
  if (!registered) {
    Fail(u"register in", RegistryKeyName(kMachineKey).View(),
         u"neither it nor the same key under HKEY_CURRENT_USER can be opened or created");
  }
  Say(Joined({u"Registered for this user only in ", RegistryKeyName(kUserKey).View(), u" (",
              RegistryKeyName(kMachineKey).View(), u" needs administrator rights)"})
          .View());
}

// The manifest in each directory of a browser that is there, naming the
// executable by its absolute path (the browsers refuse a relative one there).
void InstallIntoManifestDirectories(const RegistrationOptions& options) {
  const platform::ManifestLocations locations =
      platform::NativeMessagingLocations(options.systemRoot.View());
  if (!locations.problem.empty())
    Fail(u"register", u"with this user's browsers", locations.problem);
  json::ObjectBuilder manifest;
  BuildNativeMsgHostManifest(manifest, GetExeFileName().View(), options.extensionIds);
  for (const platform::ManifestDirectory& place : locations.directories) {
    if (!place.browserFound) continue;
    if (const platform::ErrorOr<void> made = platform::CreateDirectoryPath(place.directory);
        made.IsError()) {
      Fail(u"create", place.directory, platform::DescribeSystemError(made.Error()));
    }
    const WideString file = DirectoryManifestFileName(place.directory);
    Attempt(u"write", file.View(), [&] { SaveJSONToFile(manifest, file.View()); });
    Say(Joined({u"Registered for ", place.browser, u": ", file.View()}).View());
  }
  for (const platform::UnservedBrowser& browser : locations.unserved) {
    Warn(Joined({u"not registered for ", browser.browser, u": ", browser.advice}).View());
  }
}

// Runs a registration, turning its first failure into the one line on
// standard error.
template <typename Body>
bool RunRegistration(Body&& body) {
  try {
    body();
    return true;
  } catch (const ERegistrationFailed& failure) {
    Warn(failure.Line().View());
  } catch (const std::exception& error) {
    Warn(Joined({u"registration failed: ", Utf8ToWide(error.what()).View()}).View());
  } catch (...) {
    Warn(u"registration failed");
  }
  return false;
}

}  // namespace

bool InstallNativeMsgHost(const RegistrationOptions& options) {
  return RunRegistration([&] {
    RequireExecutablePath();
    RequireExtensionIds(options);
    // The manifest beside the executable exists for the registry value that
    // names it; where no registry is read, no browser looks there.
    if (platform::RegistryAvailable()) {
      RegisterInRegistry();
      json::ObjectBuilder manifest;
      BuildNativeMsgHostManifest(manifest, ExtractFileName(GetExeFileName().View()).View(),
                                 options.extensionIds);
      const WideString file = GetNativeMsgHostManifestFileName();
      Attempt(u"write", file.View(), [&] { SaveJSONToFile(manifest, file.View()); });
      Say(Joined({u"Wrote ", file.View()}).View());
    }
    InstallIntoManifestDirectories(options);
  });
}

bool UninstallNativeMsgHost(const RegistrationOptions& options) {
  return RunRegistration([&] {
    RequireExecutablePath();
    int removed = 0;
    if (platform::RegistryAvailable()) {
      for (const RegistryPlace& place : {kMachineKey, kUserKey}) {
        if (!RegistryKeyExists(place)) continue;
        DeleteRegistryKey(place.root, GetNativeMsgHostRegKey().View());
        if (RegistryKeyExists(place)) {
          Fail(u"remove", RegistryKeyName(place).View(),
               u"the key cannot be deleted (administrator rights?)");
        }
        Say(Joined({u"Removed ", RegistryKeyName(place).View()}).View());
        ++removed;
      }
    }
    // Earlier versions wrote it on every system: it goes wherever it is.
    const WideString besideExecutable = GetNativeMsgHostManifestFileName();
    if (platform::FileExists(besideExecutable.View())) {
      Attempt(u"remove", besideExecutable.View(),
              [&] { DeleteFileChecked(besideExecutable.View()); });
      Say(Joined({u"Removed ", besideExecutable.View()}).View());
      ++removed;
    }
    const platform::ManifestLocations locations =
        platform::NativeMessagingLocations(options.systemRoot.View());
    for (const platform::ManifestDirectory& place : locations.directories) {
      const WideString file = DirectoryManifestFileName(place.directory);
      if (!platform::FileExists(file.View())) continue;
      Attempt(u"remove", file.View(), [&] { DeleteFileChecked(file.View()); });
      RemoveEmptyDirectoriesUpTo(place.directory, place.base);
      Say(Joined({u"Removed for ", place.browser, u": ", file.View()}).View());
      ++removed;
    }
    if (removed == 0) Say(u"Nothing to remove: the host was not registered");
  });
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
  WideString name = ExtractFilePath(GetExeFileName().View());
  name.append(kManifestFileName);
  return name;
}

bool IsExtensionId(std::u16string_view text) {
  if (text.size() != kExtensionIdLength) return false;
  for (const char16_t c : text) {
    if (c < u'a' || c > u'p') return false;
  }
  return true;
}

void BuildNativeMsgHostManifest(json::ObjectBuilder& manifest, std::u16string_view executablePath,
                                const std::vector<WideString>& extensionIds) {
  const WideString name = GetNativeMsgHostName();
  std::vector<WideString> originTexts;
  originTexts.emplace_back(kAllowedOrigin);
  for (const WideString& id : extensionIds) {
    WideString origin = Joined({u"chrome-extension://", id.View(), u"/"});
    bool known = false;
    for (const WideString& existing : originTexts)
      known = known || existing.View() == origin.View();
    if (!known) originTexts.push_back(std::move(origin));
  }
  std::vector<std::u16string_view> origins;
  for (const WideString& origin : originTexts) origins.push_back(origin.View());
  manifest.Add(u"name", name.View())
      .Add(u"description", kDescription)
      .Add(u"path", executablePath)
      .Add(u"type", u"stdio")
      .AddStringArray(u"allowed_origins", origins.data(), origins.size());
}

bool WriteRegistryString(platform::RegistryRoot root, std::u16string_view key,
                         std::u16string_view valueName, std::u16string_view text) {
  const std::u16string_view trimmed = TrimControlAndSpace(text);
  platform::RegistryKey opened;
  if (trimmed.empty()) {
    if (opened.Open(root, key, false) == 0) opened.DeleteValue(valueName);
    return true;
  }
  if (opened.Open(root, key, true) != 0) return false;
  if (ReadRegistryString(opened, valueName).View() == trimmed) return true;
  if (opened.SetStringValue(valueName, trimmed) != 0) {
    RaiseRegistryError("Failed to set data for '%s'", valueName);
  }
  return true;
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
  const platform::ErrorOr<void> written =
      platform::CreateFileWithContent(fileName, bytes.data(), bytes.size());
  if (written.IsError()) RaiseOSError(written.Error());
}

void DeleteFileChecked(std::u16string_view fileName) {
  if (!platform::FileExists(fileName)) return;
  const std::uint32_t attributes = platform::FileAttributes(fileName);
  platform::SetFileAttributesNormal(fileName);
  const platform::ErrorOr<void> removed = platform::RemoveFile(fileName);
  if (!removed.IsError()) return;
  if (attributes != platform::kNoFileAttributes)
    platform::SetFileAttributesOf(fileName, attributes);
  RaiseOSError(removed.Error());
}

}  // namespace nx
