#include "host/uNativeMsgInstaller.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/CmdLineText.h"
#include "base/Utf8.h"
#include "host/Version.h"
#include "host/uNativeMsgApplication.h"
#include "platform/CommandLine.h"
#include "platform/FileOperations.h"
#include "platform/FileSystem.h"
#include "platform/Io.h"
#include "platform/NativeMessagingDirectories.h"
#include "platform/PublicFiles.h"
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
constexpr char16_t kFirefoxRegistryKeyPrefix[] = u"\\SOFTWARE\\Mozilla\\NativeMessagingHosts\\";
constexpr char16_t kFirefoxManifestFileName[] = u"nxNMHost.firefox.json";
constexpr std::size_t kMaxFirefoxIdLength = 255;
// A manifest is a few hundred bytes; anything far larger is not one of ours.
constexpr std::size_t kMaxManifestSize = 64 * 1024;

// Directories an installation made for a manifest, innermost first, one a
// line: kept beside the manifest so that uninstalling removes those and no
// other.
constexpr char16_t kMadeRecordSuffix[] = u".made";
constexpr std::size_t kMaxMadeRecordSize = 16 * 1024;
// Parent keys of the registration's key that an installation made, counted
// from the innermost (NativeMessagingHosts, Chrome, Google).
constexpr char16_t kCreatedParentKeysValue[] = u"CreatedParentKeys";
constexpr std::uint32_t kMaxCreatedParentKeys = 3;
// Extensions a registration allows at most, old and new together.
constexpr std::size_t kMaxExtensions = 64;

constexpr char16_t kHelpText[] =
    u"nxNMHost: the password manager's native-messaging host. A browser starts it\n"
    u"for the password manager's extension; a person uses these switches:\n"
    u"\n"
    u"  -install [-extension=ID ...]  register with the browsers of this user, the\n"
    u"                                Chromium family and Firefox (of every user when\n"
    u"                                run as root or administrator); each\n"
    u"                                -extension=ID also allows that extension (a\n"
    u"                                Chromium extension id or a Firefox add-on id),\n"
    u"                                and the extensions allowed before stay allowed\n"
    u"  -uninstall                    remove what -install wrote\n"
    u"  -status                       show each browser's registration, this user's\n"
    u"                                and every user's, and whether the password\n"
    u"                                manager runs (exit 0 when registered)\n"
    u"  -version                      the version and the commit it was built from\n"
    u"  -help, -h, -?                 this text\n"
    u"\n"
    u"Switches start with \"-\" or \"--\" (on Windows also \"/\"); letter case does\n"
    u"not matter. Anything else is refused with this text and exit code 2.\n";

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

// A browser family's registration in the registry: its key, and the manifest
// beside the executable that the key names.
struct RegistryRegistration {
  WideString browsers;
  WideString key;
  WideString manifest;
  bool firefox;
};

// This host's key and manifest for each family the system's browsers find
// through the registry; none where no browser reads one.
std::vector<RegistryRegistration> RegistryRegistrations(
    const platform::ManifestLocations& locations) {
  std::vector<RegistryRegistration> registrations;
  for (const platform::ManifestRegistryKey& family : locations.registryKeys) {
    if (family.firefox) {
      registrations.push_back({WideString(family.browsers), GetNativeMsgHostFirefoxRegKey(),
                               GetNativeMsgHostFirefoxManifestFileName(), true});
    } else {
      registrations.push_back({WideString(family.browsers), GetNativeMsgHostRegKey(),
                               GetNativeMsgHostManifestFileName(), false});
    }
  }
  return registrations;
}

WideString RegistryKeyName(const RegistryPlace& place, std::u16string_view key) {
  return Joined({place.rootName, key});
}

bool RegistryKeyExists(const RegistryPlace& place, std::u16string_view key) {
  platform::RegistryKey opened;
  return opened.Open(place.root, key, false) == 0;
}

// The manifest a registry key names; empty when there is none.
WideString RegisteredManifest(const RegistryPlace& place, std::u16string_view keyPath) {
  platform::RegistryKey key;
  if (key.Open(place.root, keyPath, false) != 0) return {};
  try {
    return ReadRegistryString(key, u"");
  } catch (const EHostError&) {
    return {};
  }
}

// --- what a browser passes its host --------------------------------------------------

bool StartsWithFolded(std::u16string_view text, std::u16string_view start) {
  if (text.size() < start.size()) return false;
  for (std::size_t i = 0; i < start.size(); ++i) {
    char16_t c = text[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != start[i]) return false;
  }
  return true;
}

bool IsBrowserArguments(const std::vector<WideString>& parameters) {
  // A Chromium-family browser: the calling extension's origin, and on
  // Windows the window the call came from, in whichever order.
  for (const WideString& parameter : parameters) {
    if (StartsWithFolded(parameter.View(), u"chrome-extension://") ||
        StartsWithFolded(parameter.View(), u"--parent-window=")) {
      return true;
    }
  }
  // Firefox: the full path of the manifest it read, then the extension's id.
  const std::u16string_view first = parameters.front().View();
  const bool path = first.find_first_of(u"/\\") != std::u16string_view::npos;
  return parameters.size() <= 2 && path && first.size() > 5 &&
         StartsWithFolded(first.substr(first.size() - 5), u".json");
}

// --- manifests in the browsers' directories -----------------------------------------

WideString DirectoryManifestFileName(std::u16string_view directory) {
  WideString name(directory);
  name.push_back(platform::PathSeparator());
  name.append(GetNativeMsgHostName());
  name.append(u".json");
  return name;
}

WideString MadeRecordFileName(std::u16string_view directory) {
  WideString name(directory);
  name.push_back(platform::PathSeparator());
  name.push_back(u'.');
  name.append(GetNativeMsgHostName());
  name.append(kMadeRecordSuffix);
  return name;
}

// Whether `ancestor` is `path` or a directory above it.
bool IsAtOrAbove(std::u16string_view ancestor, std::u16string_view path) {
  if (ancestor.empty() || !path.starts_with(ancestor)) return false;
  return path.size() == ancestor.size() || path[ancestor.size()] == platform::PathSeparator();
}

// The directories recorded as made for the manifest in `directory`,
// innermost first; only `directory` and those above it count.
std::vector<std::u16string> ReadMadeRecord(std::u16string_view directory) {
  std::vector<std::u16string> made;
  std::string bytes;
  if (platform::ReadSmallFile(MadeRecordFileName(directory).View(), kMaxMadeRecordSize, bytes) != 0)
    return made;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    const WideString line = Utf8ToWide(std::string_view(bytes).substr(start, end - start));
    if (line.View().size() > 1 && IsAtOrAbove(line.View(), directory))
      made.emplace_back(line.View());
    start = end + 1;
  }
  return made;
}

// Adds the directories just made to the record beside the manifest.
void RecordMadeDirectories(std::u16string_view directory,
                           const std::vector<std::u16string>& justMade) {
  std::vector<std::u16string> made = ReadMadeRecord(directory);
  for (const std::u16string& entry : justMade) {
    bool known = false;
    for (const std::u16string& existing : made) known = known || existing == entry;
    if (!known) made.push_back(entry);
  }
  if (made.empty()) return;
  // Innermost first, whatever order the runs that made them came in.
  std::sort(made.begin(), made.end(),
            [](const std::u16string& a, const std::u16string& b) { return a.size() > b.size(); });
  WideString text;
  for (const std::u16string& entry : made) {
    text.append(entry);
    text.push_back(u'\n');
  }
  const WideString file = MadeRecordFileName(directory);
  Attempt(u"write", file.View(), [&] { SaveTextToFileUTF8(file.View(), text.View()); });
}

// Removes the record beside a manifest; returns the directories it named.
std::vector<std::u16string> TakeMadeRecord(std::u16string_view directory) {
  std::vector<std::u16string> made = ReadMadeRecord(directory);
  const WideString record = MadeRecordFileName(directory);
  if (platform::FileExists(record.View()))
    Attempt(u"remove", record.View(), [&] { DeleteFileChecked(record.View()); });
  return made;
}

// Removes each directory that is empty, the deepest first, so that one that
// held only others made for manifests goes too: another host's manifest, or
// the browser's own files, keep theirs.
void RemoveEmptyDirectoriesInnermostFirst(std::vector<std::u16string> directories) {
  std::sort(directories.begin(), directories.end(),
            [](const std::u16string& a, const std::u16string& b) { return a.size() > b.size(); });
  directories.erase(std::unique(directories.begin(), directories.end()), directories.end());
  for (const std::u16string& directory : directories) platform::RemoveEmptyDirectory(directory);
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
    if (!IsExtensionId(id.View()) && !IsFirefoxExtensionId(id.View())) {
      Fail(
          u"allow", Joined({u"the extension \"", id.View(), u"\""}).View(),
          u"an extension id is 32 letters from a to p, as a Chromium browser's extensions page "
          u"shows it, or a Firefox add-on id (name@domain or {GUID}), as about:debugging shows it");
    }
  }
}

// --- the manifest as a browser reads it ----------------------------------------------

struct ManifestFacts {
  bool readable = false;
  WideString executable;  // "path", resolved against the manifest's directory
  std::vector<WideString> origins;
  std::vector<WideString> extensions;  // Firefox's "allowed_extensions"
};

// The strings of an array member, at most kMaxExtensions.
void ReadStrings(const json::MessageDocument& document, const char* member,
                 std::vector<WideString>& strings) {
  // Looked up by name rather than by iterator: clang's C++20 rules find
  // RapidJSON's iterator comparison ambiguous.
  if (!document.HasMember(member) || !document[member].IsArray()) return;
  for (const auto& item : document[member].GetArray()) {
    if (strings.size() == kMaxExtensions) break;
    if (item.IsString()) strings.push_back(Utf8ToWide({item.GetString(), item.GetStringLength()}));
  }
}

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
  ReadStrings(document, "allowed_origins", facts.origins);
  ReadStrings(document, "allowed_extensions", facts.extensions);
  return facts;
}

bool NamesThisExecutable(const ManifestFacts& facts) {
  return facts.readable && platform::SamePathText(facts.executable.View(), GetExeFileName().View());
}

// The extension an origin names, when it is an extension's origin.
WideString ExtensionIdOfOrigin(std::u16string_view origin) {
  constexpr std::u16string_view prefix = u"chrome-extension://";
  if (!origin.starts_with(prefix) || !origin.ends_with(u"/")) return {};
  const std::u16string_view id = origin.substr(prefix.size(), origin.size() - prefix.size() - 1);
  return IsExtensionId(id) ? WideString(id) : WideString();
}

// The extensions the manifests in `files` allow, then those of the command
// line, each once, the product's own left out (the manifest names it first):
// Chromium's extension ids, or with `firefox` Firefox's add-on ids.
std::vector<WideString> ExtensionsToAllow(const std::vector<WideString>& files,
                                          const RegistrationOptions& options, bool firefox) {
  const WideString own =
      firefox ? WideString(kFirefoxExtensionId) : ExtensionIdOfOrigin(kAllowedOrigin);
  std::vector<WideString> ids;
  const auto add = [&](WideString id) {
    if (id.empty() || id.View() == own.View() || ids.size() == kMaxExtensions) return;
    for (const WideString& known : ids) {
      if (known.View() == id.View()) return;
    }
    ids.push_back(std::move(id));
  };
  for (const WideString& file : files) {
    const ManifestFacts facts = ReadManifest(file.View());
    if (firefox) {
      for (const WideString& id : facts.extensions) {
        if (IsFirefoxExtensionId(id.View())) add(id);
      }
    } else {
      for (const WideString& origin : facts.origins) add(ExtensionIdOfOrigin(origin.View()));
    }
  }
  for (const WideString& id : options.extensionIds) {
    if (firefox ? IsFirefoxExtensionId(id.View()) : IsExtensionId(id.View())) add(id);
  }
  return ids;
}

// One line of "status"; true when the registration names this executable.
bool DescribeRegistration(std::u16string_view browser, std::u16string_view manifest) {
  WideString line(browser);
  line.append(u": ");
  if (manifest.empty() || !platform::FileExists(manifest)) {
    line.append(u"not registered");
    if (!manifest.empty()) line.append(Joined({u" (no ", manifest, u")"}).View());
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
  const bool ours = NamesThisExecutable(facts);
  line.append(Joined({u"registered by ", manifest}).View());
  line.append(ours ? u", for this executable"
                   : Joined({u", for another executable: ", facts.executable.View()}).View());
  line.append(u"; allows ");
  bool first = true;
  for (const std::vector<WideString>* allowed : {&facts.origins, &facts.extensions}) {
    for (const WideString& extension : *allowed) {
      if (!first) line.append(u", ");
      line.append(extension.View());
      first = false;
    }
  }
  if (first) line.append(u"no extension");
  Say(line.View());
  return ours;
}

}  // namespace

ParsedCommandLine ParseHostCommandLine(const std::vector<WideString>& parameters,
                                       bool slashSwitches, bool inputIsTerminal) {
  ParsedCommandLine parsed;
  if (parameters.empty()) {
    // A browser always connects a pipe; a person at a terminal would get a
    // binary frame and a host waiting for one.
    if (inputIsTerminal) parsed.command = HostCommand::Usage;
    return parsed;
  }
  if (IsBrowserArguments(parameters)) return parsed;
  bool help = false, version = false, install = false, uninstall = false, status = false;
  bool modifier = false;
  for (const WideString& parameter : parameters) {
    const std::optional<TCmdLineSwitch> option = PersonSwitch(parameter.View(), slashSwitches);
    const std::u16string_view name = option ? option->Name.View() : std::u16string_view();
    if (name == u"help" || name == u"h" || name == u"?") {
      help = true;
    } else if (name == u"version") {
      version = true;
    } else if (name == u"install") {
      install = true;
    } else if (name == u"uninstall") {
      uninstall = true;
    } else if (name == u"status") {
      status = true;
    } else if (name == u"extension") {
      parsed.options.extensionIds.push_back(option->Value);
      modifier = true;
    } else if (name == u"test-root") {
      parsed.options.systemRoot = option->Value;
      modifier = true;
    } else {
      parsed.command = HostCommand::Usage;
      parsed.rejected = parameter;
      return parsed;
    }
  }
  if (help) {
    parsed.command = HostCommand::Help;
  } else if (version) {
    parsed.command = HostCommand::Version;
  } else if (install) {
    parsed.command = HostCommand::Install;
  } else if (uninstall) {
    parsed.command = HostCommand::Uninstall;
  } else if (status) {
    parsed.command = HostCommand::Status;
  } else {
    // "-extension=ID" alone asks for nothing.
    parsed.command = HostCommand::Usage;
    if (modifier) parsed.rejected = parameters.front();
  }
  return parsed;
}

ParsedCommandLine ParseProcessCommandLine() {
  const platform::CommandLine line = platform::ProcessCommandLine();
  const std::vector<WideString> parameters = CmdLineParametersIn(
      line.text, ExtractFileName(GetExeFileName().View()).View(), line.slashStartsSwitches);
  // The terminal is asked about only when it matters.
  return ParseHostCommandLine(parameters, line.slashStartsSwitches,
                              parameters.empty() && platform::StandardInputIsTerminal());
}

RegistrationOptions RegistrationOptionsFromCommandLine() {
  return ParseProcessCommandLine().options;
}

bool HandleInstallSwitches(int& exitCode) {
  const ParsedCommandLine parsed = ParseProcessCommandLine();
  switch (parsed.command) {
    case HostCommand::Serve:
    case HostCommand::Status:
      // The caller's exit code stays as it is.
      return false;
    case HostCommand::Usage: {
      if (parsed.rejected.empty()) {
        Warn(
            u"a browser starts this program for its extension; to use it yourself, run it "
            u"with one of these switches:");
      } else {
        Warn(
            Joined({u"unknown argument \"", parsed.rejected.View(), u"\"; these are the switches:"})
                .View());
      }
      std::u16string_view text(kHelpText);
      text.remove_suffix(1);  // WriteLine ends the line
      WriteLine(platform::TerminalHandle(true), text);
      exitCode = 2;
      return true;
    }
    case HostCommand::Help: {
      std::u16string_view text(kHelpText);
      text.remove_suffix(1);  // Say ends the line
      Say(text);
      exitCode = 0;
      return true;
    }
    case HostCommand::Version:
      Say(VersionLine().View());
      exitCode = 0;
      return true;
    case HostCommand::Install:
      exitCode = InstallNativeMsgHost(parsed.options) ? 0 : 1;
      return true;
    case HostCommand::Uninstall:
      exitCode = UninstallNativeMsgHost(parsed.options) ? 0 : 1;
      return true;
  }
  return false;
}

bool HandleStatusSwitch(int& exitCode, const std::function<WideString()>& passwordManagerState) {
  const ParsedCommandLine parsed = ParseProcessCommandLine();
  if (parsed.command != HostCommand::Status) return false;
  exitCode = 1;
  try {
    bool ours = false;
    const platform::ManifestLocations locations = platform::NativeMessagingLocations(
        parsed.options.systemRoot.View(), platform::ManifestScope::Read);
    for (const RegistryRegistration& registration : RegistryRegistrations(locations)) {
      for (const RegistryPlace& place : {kMachineKey, kUserKey}) {
        const WideString browser =
            Joined({registration.browsers.View(), u" (",
                    RegistryKeyName(place, registration.key.View()).View(), u")"});
        ours = DescribeRegistration(browser.View(),
                                    RegisteredManifest(place, registration.key.View()).View()) ||
               ours;
      }
    }
    bool onlySystemWide = true;
    for (const platform::ManifestDirectory& place : locations.directories)
      onlySystemWide = onlySystemWide && place.systemWide;
    for (const platform::ManifestDirectory& place : locations.directories) {
      const WideString manifest = DirectoryManifestFileName(place.directory);
      // This user's browsers that are there, and whatever is registered for
      // every user (all of those for the superuser, who registers there).
      const bool shown = place.systemWide ? onlySystemWide : place.browserFound;
      if (!shown && !platform::FileExists(manifest.View())) continue;
      const WideString browser =
          Joined({place.browser, place.systemWide ? u" (every user)" : u" (this user)"});
      ours = DescribeRegistration(browser.View(), manifest.View()) || ours;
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

// A registration key's parents, innermost first, below the top key
// (SOFTWARE), which is never counted.
std::vector<WideString> ParentKeys(std::u16string_view registrationKey) {
  std::vector<WideString> parents;
  WideString key(registrationKey);
  for (std::uint32_t level = 0; level < kMaxCreatedParentKeys; ++level) {
    const std::size_t separator = key.View().find_last_of(u'\\');
    if (separator == std::u16string_view::npos || separator == 0) break;
    key = WideString(key.View().substr(0, separator));
    if (key.View().find_last_of(u'\\') == 0) break;
    parents.push_back(key);
  }
  return parents;
}

// How many of the parents, from the innermost up, do not exist.
std::uint32_t MissingParentKeys(platform::RegistryRoot root, std::u16string_view registrationKey) {
  std::uint32_t missing = 0;
  for (const WideString& parent : ParentKeys(registrationKey)) {
    platform::RegistryKey key;
    if (key.Open(root, parent.View(), false) == 0) break;
    ++missing;
  }
  return missing;
}

// Writes the key (and its value) at one place; false when the key can be
// neither opened nor created there. A key made anew records how many of its
// parents it made with it.
bool RegisterAt(const RegistryPlace& place, std::u16string_view key, std::u16string_view manifest) {
  const bool existed = RegistryKeyExists(place, key);
  const std::uint32_t missingParents = existed ? 0 : MissingParentKeys(place.root, key);
  bool registered = false;
  Attempt(u"register in", RegistryKeyName(place, key).View(),
          [&] { registered = WriteRegistryString(place.root, key, u"", manifest); });
  if (!registered || existed || missingParents == 0) return registered;
  platform::RegistryKey opened;
  const std::vector<std::uint8_t> count = {static_cast<std::uint8_t>(missingParents), 0, 0, 0};
  if (opened.Open(place.root, key, false) != 0 ||
      opened.SetValue(kCreatedParentKeysValue, platform::kRegistryDword, count) != 0) {
    Fail(u"register in", RegistryKeyName(place, key).View(),
         u"the record of the keys it made cannot be written");
  }
  return true;
}

// A value already in the machine's key that is no string fails the
// installation before anything is written.
void CheckMachineKeyValue(std::u16string_view keyPath) {
  platform::RegistryKey key;
  if (key.Open(kMachineKey.root, keyPath, false) != 0) return;
  Attempt(u"register in", RegistryKeyName(kMachineKey, keyPath).View(),
          [&] { (void)ReadRegistryString(key, u""); });
}

// HKEY_LOCAL_MACHINE, which every user's browser reads; without the rights
// for it, the current user's key, which Chrome and Firefox read first.
void RegisterInRegistry(const RegistryRegistration& registration) {
  const std::u16string_view key = registration.key.View();
  const std::u16string_view manifest = registration.manifest.View();
  if (RegisterAt(kMachineKey, key, manifest)) {
    Say(Joined({u"Registered in ", RegistryKeyName(kMachineKey, key).View()}).View());
    return;
  }
  if (!RegisterAt(kUserKey, key, manifest)) {
    Fail(u"register in", RegistryKeyName(kMachineKey, key).View(),
         u"neither it nor the same key under HKEY_CURRENT_USER can be opened or created");
  }
  Say(Joined({u"Registered for this user only in ", RegistryKeyName(kUserKey, key).View(), u" (",
              RegistryKeyName(kMachineKey, key).View(), u" needs administrator rights)"})
          .View());
}

// Removes the key at one place when it names this executable's manifest (or
// none), and then the parents it made, each while it is empty.
void UnregisterAt(const RegistryPlace& place, const RegistryRegistration& registration,
                  int& removed, int& left) {
  const std::u16string_view keyPath = registration.key.View();
  if (!RegistryKeyExists(place, keyPath)) return;
  const WideString named = RegisteredManifest(place, keyPath);
  if (!named.empty() && !platform::SamePathText(named.View(), registration.manifest.View())) {
    Say(Joined({u"Left ", RegistryKeyName(place, keyPath).View(), u": it names another manifest, ",
                named.View()})
            .View());
    ++left;
    return;
  }
  std::uint32_t madeParents = 0;
  {
    platform::RegistryKey key;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    if (key.Open(place.root, keyPath, false) == 0 &&
        key.QueryValue(kCreatedParentKeysValue, type, data) == 0 &&
        type == platform::kRegistryDword && data.size() == 4) {
      madeParents = std::min<std::uint32_t>(data[0], kMaxCreatedParentKeys);
    }
  }
  DeleteRegistryKey(place.root, keyPath);
  if (RegistryKeyExists(place, keyPath)) {
    Fail(u"remove", RegistryKeyName(place, keyPath).View(),
         u"the key cannot be deleted (administrator rights?)");
  }
  Say(Joined({u"Removed ", RegistryKeyName(place, keyPath).View()}).View());
  ++removed;
  const std::vector<WideString> parents = ParentKeys(keyPath);
  for (std::uint32_t level = 0; level < madeParents && level < parents.size(); ++level) {
    platform::RegistryKey parent;
    std::uint32_t subkeys = 0, values = 0;
    if (parent.Open(place.root, parents[level].View(), false) != 0 ||
        parent.Counts(subkeys, values) != 0 || subkeys != 0 || values != 0) {
      return;
    }
    parent = platform::RegistryKey();
    if (platform::DeleteRegistryKeyOnly(place.root, parents[level].View()) != 0) return;
  }
}

// Refuses an executable that the browsers of other users could not start.
void RequireReachableByEveryone(std::u16string_view file, bool executable) {
  std::u16string reason;
  const std::u16string place = platform::PlaceOthersCannotReach(file, executable, reason);
  if (place.empty()) return;
  Fail(u"register for every user", file,
       Joined({place, u": ", reason,
               executable ? u"; put the program where every user can run it (/usr/local/bin, "
                            u"/opt) and register it from there"
                          : u"; let every user read it"})
           .View());
}

// The manifest in each directory of a browser that is there, naming the
// executable by its absolute path (the browsers refuse a relative one there):
// Firefox's own where Firefox reads.
void InstallIntoManifestDirectories(const platform::ManifestLocations& locations,
                                    const std::vector<WideString>& extensions,
                                    const std::vector<WideString>& firefoxExtensions) {
  if (!locations.problem.empty())
    Fail(u"register", u"with this user's browsers", locations.problem);
  json::ObjectBuilder chromiumManifest;
  BuildNativeMsgHostManifest(chromiumManifest, GetExeFileName().View(), extensions);
  json::ObjectBuilder firefoxManifest;
  BuildFirefoxManifest(firefoxManifest, GetExeFileName().View(), firefoxExtensions);
  for (const platform::ManifestDirectory& place : locations.directories) {
    if (!place.browserFound) continue;
    std::vector<std::u16string> made;
    const platform::ErrorOr<void> created =
        platform::CreatePublicDirectoryPath(place.directory, made);
    if (created.IsError()) {
      // Nothing is left of a directory path that could not be made whole.
      for (const std::u16string& directory : made) platform::RemoveEmptyDirectory(directory);
      Fail(u"create", place.directory, platform::DescribeSystemError(created.Error()));
    }
    if (!made.empty()) RecordMadeDirectories(place.directory, made);
    const WideString file = DirectoryManifestFileName(place.directory);
    const json::ObjectBuilder& manifest = place.firefox ? firefoxManifest : chromiumManifest;
    Attempt(u"write", file.View(), [&] { SaveJSONToFile(manifest, file.View()); });
    if (place.systemWide) RequireReachableByEveryone(file.View(), false);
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
    const platform::ManifestLocations locations =
        platform::NativeMessagingLocations(options.systemRoot.View());
    bool everyUser = false;
    std::vector<WideString> files;
    for (const platform::ManifestDirectory& place : locations.directories) {
      if (!place.browserFound) continue;
      everyUser = everyUser || place.systemWide;
      files.push_back(DirectoryManifestFileName(place.directory));
    }
    const std::vector<RegistryRegistration> registrations = RegistryRegistrations(locations);
    for (const RegistryRegistration& registration : registrations)
      files.push_back(registration.manifest);
    if (everyUser) RequireReachableByEveryone(GetExeFileName().View(), true);
    const std::vector<WideString> extensions = ExtensionsToAllow(files, options, false);
    const std::vector<WideString> firefoxExtensions = ExtensionsToAllow(files, options, true);
    // A manifest beside the executable exists for the registry value that
    // names it, which is written only once the manifest is there; where no
    // registry is read, no browser looks there.
    for (const RegistryRegistration& registration : registrations)
      CheckMachineKeyValue(registration.key.View());
    const WideString executable = ExtractFileName(GetExeFileName().View());
    for (const RegistryRegistration& registration : registrations) {
      json::ObjectBuilder manifest;
      if (registration.firefox) {
        BuildFirefoxManifest(manifest, executable.View(), firefoxExtensions);
      } else {
        BuildNativeMsgHostManifest(manifest, executable.View(), extensions);
      }
      const WideString& file = registration.manifest;
      Attempt(u"write", file.View(), [&] { SaveJSONToFile(manifest, file.View()); });
      Say(Joined({u"Wrote ", file.View()}).View());
      RegisterInRegistry(registration);
    }
    InstallIntoManifestDirectories(locations, extensions, firefoxExtensions);
  });
}

bool UninstallNativeMsgHost(const RegistrationOptions& options) {
  return RunRegistration([&] {
    RequireExecutablePath();
    int removed = 0;
    int left = 0;
    const platform::ManifestLocations locations =
        platform::NativeMessagingLocations(options.systemRoot.View());
    for (const RegistryRegistration& registration : RegistryRegistrations(locations)) {
      for (const RegistryPlace& place : {kMachineKey, kUserKey})
        UnregisterAt(place, registration, removed, left);
    }
    // A manifest goes only when it names this executable: another program's,
    // or one no browser can read, stays, and the output says so.
    const auto removeIfOurs = [&](const WideString& file, std::u16string_view browser) {
      if (!platform::FileExists(file.View())) return false;
      const ManifestFacts facts = ReadManifest(file.View());
      if (!NamesThisExecutable(facts)) {
        Say(Joined({u"Left ", file.View(),
                    facts.readable
                        ? Joined({u": it names another program, ", facts.executable.View()}).View()
                        : u": it is no manifest a browser can read"})
                .View());
        ++left;
        return false;
      }
      Attempt(u"remove", file.View(), [&] { DeleteFileChecked(file.View()); });
      Say(browser.empty() ? Joined({u"Removed ", file.View()}).View()
                          : Joined({u"Removed for ", browser, u": ", file.View()}).View());
      ++removed;
      return true;
    };
    // Earlier versions wrote it on every system: it goes wherever it is.
    removeIfOurs(GetNativeMsgHostManifestFileName(), u"");
    removeIfOurs(GetNativeMsgHostFirefoxManifestFileName(), u"");
    std::vector<std::u16string> made;
    for (const platform::ManifestDirectory& place : locations.directories) {
      if (!removeIfOurs(DirectoryManifestFileName(place.directory), place.browser)) continue;
      for (std::u16string& directory : TakeMadeRecord(place.directory))
        made.push_back(std::move(directory));
    }
    // Once every manifest is gone: a directory above several (/etc/opt) is
    // empty only then.
    RemoveEmptyDirectoriesInnermostFirst(std::move(made));
    if (removed == 0 && left == 0) Say(u"Nothing to remove: the host was not registered");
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

WideString GetNativeMsgHostFirefoxRegKey() {
  WideString key(kFirefoxRegistryKeyPrefix);
  key.append(GetNativeMsgHostName());
  return key;
}

WideString GetNativeMsgHostFirefoxManifestFileName() {
  WideString name = ExtractFilePath(GetExeFileName().View());
  name.append(kFirefoxManifestFileName);
  return name;
}

bool IsExtensionId(std::u16string_view text) {
  if (text.size() != kExtensionIdLength) return false;
  for (const char16_t c : text) {
    if (c < u'a' || c > u'p') return false;
  }
  return true;
}

bool IsFirefoxExtensionId(std::u16string_view text) {
  if (text.empty() || text.size() > kMaxFirefoxIdLength) return false;
  const auto isHex = [](char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
  };
  if (text.front() == u'{') {
    // {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}
    constexpr std::u16string_view kShape = u"{........-....-....-....-............}";
    if (text.size() != kShape.size()) return false;
    for (std::size_t i = 0; i < kShape.size(); ++i) {
      if (kShape[i] == u'.' ? !isHex(text[i]) : text[i] != kShape[i]) return false;
    }
    return true;
  }
  const std::size_t at = text.find(u'@');
  if (at == std::u16string_view::npos || at + 1 == text.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                         (c >= u'0' && c <= u'9') || c == u'-' || c == u'.' || c == u'_';
    if (!allowed && i != at) return false;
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

void BuildFirefoxManifest(json::ObjectBuilder& manifest, std::u16string_view executablePath,
                          const std::vector<WideString>& firefoxIds) {
  const WideString name = GetNativeMsgHostName();
  std::vector<std::u16string_view> ids = {kFirefoxExtensionId};
  for (const WideString& id : firefoxIds) {
    if (std::find(ids.begin(), ids.end(), id.View()) == ids.end()) ids.push_back(id.View());
  }
  manifest.Add(u"name", name.View())
      .Add(u"description", kDescription)
      .Add(u"path", executablePath)
      .Add(u"type", u"stdio")
      .AddStringArray(u"allowed_extensions", ids.data(), ids.size());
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
  // Browsers read it as their own users.
  const platform::ErrorOr<void> written =
      platform::CreatePublicFile(fileName, bytes.data(), bytes.size());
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
