// Registration as the browser's native-messaging host: the routines, and the
// real executable run with "install" and "uninstall" in a temporary tree.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "Environment.h"
#include "RegistryFixtures.h"
#include "UniqueName.h"
#include "base/TextCase.h"
#include "host/ProjectVersion.h"
#include "base/Utf8.h"
#include "host/uNativeMsgApplication.h"
#include "host/uNativeMsgInstaller.h"
#include "platform/CommandLine.h"
#include "platform/FileOperations.h"
#include "platform/FileSystem.h"
#include "platform/NativeMessagingDirectories.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "support/OsError.h"

namespace nx::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::RegistryKey;
using platform::RegistryRoot;

// Whether this system's browsers find the manifest through registry keys
// (Windows) rather than in directories (POSIX).
bool RegistryNamesManifests() {
  return !platform::NativeMessagingLocations(u"", platform::ManifestScope::Read)
              .registryKeys.empty();
}

constexpr auto kExitWait = 30s;
constexpr char kHostName[] = "com.orvane_password_manager";
constexpr char16_t kRegistryKey[] =
    u"\\SOFTWARE\\Google\\Chrome\\NativeMessagingHosts\\com.orvane_password_manager";
constexpr char16_t kFirefoxRegistryKey[] =
    u"\\SOFTWARE\\Mozilla\\NativeMessagingHosts\\com.orvane_password_manager";
// The add-on id of the bundled extension's Firefox build.
constexpr char kFirefoxId[] = "nxnmhost@nxnmhost.invalid";

std::u16string Wide(const fs::path& path) {
  const WideString wide = Utf8ToWide(path.string());
  return std::u16string(wide.View());
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << bytes;
}

void MakeReadOnly(const fs::path& path) {
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

bool IsReadOnly(const fs::path& path) {
  return (fs::status(path).permissions() & fs::perms::owner_write) == fs::perms::none;
}

// The manifest exactly as the host writes it: UTF-8 without byte-order mark,
// CRLF, three blanks per level, no line break after the closing brace.
std::string ExpectedManifest(const std::string& path) {
  return "{\r\n"
         "   \"name\": \"com.orvane_password_manager\",\r\n"
         "   \"description\": \"Orvane Password Manager Autofill Engine NMH\",\r\n"
         "   \"path\": \"" +
         path +
         "\",\r\n"
         "   \"type\": \"stdio\",\r\n"
         "   \"allowed_origins\": [\r\n"
         "      \"chrome-extension://hgkdpmoeabfcjlnihgkdpmoeabfcjlni/\"\r\n"
         "   ]\r\n"
         "}";
}

// Firefox's manifest as the host writes it: its own, which names the
// extensions by add-on id (Firefox refuses a manifest that also holds
// "allowed_origins").
std::string ExpectedFirefoxManifest(const std::string& path,
                                    const std::vector<std::string>& ids = {kFirefoxId}) {
  std::string allowed;
  for (const std::string& id : ids) {
    allowed += (allowed.empty() ? "" : ",\r\n") + std::string("      \"") + id + "\"";
  }
  return "{\r\n"
         "   \"name\": \"com.orvane_password_manager\",\r\n"
         "   \"description\": \"Orvane Password Manager Autofill Engine NMH\",\r\n"
         "   \"path\": \"" +
         path +
         "\",\r\n"
         "   \"type\": \"stdio\",\r\n"
         "   \"allowed_extensions\": [\r\n" +
         allowed +
         "\r\n"
         "   ]\r\n"
         "}";
}

// What Chromium checks before it starts a host: the file is a JSON object
// whose "name" is dot-separated runs of [a-z0-9_] (and the file is named after
// it), whose "path" is absolute where the manifest lies in a manifest
// directory, whose "type" is "stdio", and whose "allowed_origins" are exact
// extension origins.
void ExpectBrowserAcceptsManifest(const std::string& text, bool absolutePath) {
  rapidjson::Document document;
  document.Parse(text.data(), text.size());
  ASSERT_FALSE(document.HasParseError()) << text;
  ASSERT_TRUE(document.IsObject());
  ASSERT_TRUE(document.HasMember("name") && document["name"].IsString());
  EXPECT_TRUE(
      std::regex_match(document["name"].GetString(), std::regex("[a-z0-9_]+(\\.[a-z0-9_]+)*")));
  ASSERT_TRUE(document.HasMember("description") && document["description"].IsString());
  EXPECT_NE(document["description"].GetStringLength(), 0u);
  ASSERT_TRUE(document.HasMember("path") && document["path"].IsString());
  const std::string path = document["path"].GetString();
  EXPECT_FALSE(path.empty());
  if (absolutePath) {
    EXPECT_EQ(path.front(), '/') << path;
  }
  ASSERT_TRUE(document.HasMember("type") && document["type"].IsString());
  EXPECT_STREQ(document["type"].GetString(), "stdio");
  ASSERT_TRUE(document.HasMember("allowed_origins") && document["allowed_origins"].IsArray());
  const auto& origins = document["allowed_origins"];
  ASSERT_GE(origins.Size(), 1u);
  for (const auto& origin : origins.GetArray()) {
    ASSERT_TRUE(origin.IsString());
    EXPECT_TRUE(std::regex_match(origin.GetString(), std::regex("chrome-extension://[a-p]{32}/")))
        << origin.GetString();
  }
}

// The default value of a registration key; nullopt when the key is absent.
std::optional<std::u16string> RegisteredManifestPath(std::uint32_t* type = nullptr,
                                                     const char16_t* keyPath = kRegistryKey) {
  RegistryKey key;
  if (key.Open(RegistryRoot::LocalMachine, keyPath, false) != 0) return std::nullopt;
  std::uint32_t valueType = 0;
  std::vector<std::uint8_t> data;
  if (key.QueryValue(u"", valueType, data) != 0) return u"<no default value>";
  if (type != nullptr) *type = valueType;
  // The stored text carries its terminating zero.
  std::u16string text;
  for (std::size_t at = 0; at + 1 < data.size(); at += 2) {
    const auto unit = static_cast<char16_t>(data[at] | (data[at + 1] << 8));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

// --- the fixed names -------------------------------------------------------

TEST(NativeMsgInstaller, HostNameKeyAndManifestName) {
  EXPECT_EQ(WideToUtf8String(GetNativeMsgHostName().View()), kHostName);
  EXPECT_EQ(GetNativeMsgHostRegKey().View(), kRegistryKey);
  const fs::path self(WideToUtf8String(platform::ExecutablePath()));
  EXPECT_EQ(Wide(self.parent_path() / "nxNMHost.json"), GetNativeMsgHostManifestFileName().View());
}

TEST(NativeMsgInstaller, ManifestIsTheIndentedObjectTheBrowserAccepts) {
  json::ObjectBuilder manifest;
  BuildNativeMsgHostManifest(manifest, u"/opt/orvane/nxNMHost");
  const std::string text = WideToUtf8String(manifest.Indented().View());
  EXPECT_EQ(text, ExpectedManifest("/opt/orvane/nxNMHost"));
  ExpectBrowserAcceptsManifest(text, true);
}

// --- file routines -----------------------------------------------------------

class TempTree : public ::testing::Test {
 protected:
  void SetUp() override {
    FRoot = fs::temp_directory_path() / UniqueName("nxreg-");
    fs::create_directories(FRoot);
  }
  void TearDown() override {
    std::error_code ignored;
    // Read-only entries would stop the removal on Windows.
    for (auto it = fs::recursive_directory_iterator(FRoot, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(FRoot, ignored);
  }
  fs::path FRoot;
};

using FileRoutines = TempTree;

TEST_F(FileRoutines, SaveReplacesAReadOnlyFileWithTheUtf8Bytes) {
  const fs::path file = FRoot / "manifest.json";
  WriteBytes(file, "old content that is longer than the new one");
  MakeReadOnly(file);
  SaveTextToFileUTF8(Wide(file), u"caf\u00e9 \u4e2d\r\n");
  EXPECT_EQ(ReadBytes(file), "caf\xc3\xa9 \xe4\xb8\xad\r\n");  // no byte-order mark
  EXPECT_FALSE(IsReadOnly(file));
}

// A manifest is written into directories that others may write (beside the
// executable, a user's configuration): a link planted under its name must be
// replaced, never written or re-moded through.
TEST_F(FileRoutines, SaveReplacesALinkInsteadOfWritingThroughIt) {
  const fs::path target = FRoot / "precious";
  WriteBytes(target, "precious content");
  fs::permissions(target, fs::perms::owner_read, fs::perm_options::replace);
  const auto originalPermissions = fs::status(target).permissions();
  // A hard link shares its file's attributes on Windows, where the read-only
  // one must be cleared to delete the name: only the content is compared there.
  struct Link {
    const char* name;
    void (*make)(const fs::path&, const fs::path&);
    bool modeKept;
  };
  const Link links[] = {
      {"symbolic", [](const fs::path& to, const fs::path& at) { fs::create_symlink(to, at); },
       true},
      {"hard", [](const fs::path& to, const fs::path& at) { fs::create_hard_link(to, at); }, false},
  };
  int made = 0;
  for (const Link& link : links) {
    SCOPED_TRACE(link.name);
    const fs::path manifest = FRoot / (std::string(link.name) + ".json");
    try {
      link.make(target, manifest);
    } catch (const fs::filesystem_error&) {
      continue;  // the system or the user may not make this kind of link
    }
    ++made;
    SaveTextToFileUTF8(Wide(manifest), u"{}");
    EXPECT_EQ(ReadBytes(manifest), "{}");
    EXPECT_FALSE(fs::is_symlink(manifest));
    EXPECT_EQ(ReadBytes(target), "precious content");
    if (link.modeKept) {
      EXPECT_EQ(fs::status(target).permissions(), originalPermissions);
    }
    fs::permissions(target, fs::perms::owner_read, fs::perm_options::replace);
  }
  if (made == 0) GTEST_SKIP() << "no links can be made here";
}

TEST_F(FileRoutines, DeleteFileCheckedRemovesReadOnlyFilesAndIgnoresMissingOnes) {
  const fs::path file = FRoot / "a.json";
  WriteBytes(file, "x");
  MakeReadOnly(file);
  DeleteFileChecked(Wide(file));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_NO_THROW(DeleteFileChecked(Wide(file)));
  // A directory of that name is no file: left alone.
  fs::create_directory(FRoot / "dir.json");
  EXPECT_NO_THROW(DeleteFileChecked(Wide(FRoot / "dir.json")));
  EXPECT_TRUE(fs::is_directory(FRoot / "dir.json"));
}

TEST_F(FileRoutines, AFailedDeletionRaisesAndRestoresTheAttributes) {
  const fs::path dir = FRoot / "locked";
  fs::create_directory(dir);
  const fs::path file = dir / "a.json";
  WriteBytes(file, "x");
  MakeReadOnly(file);
  // Windows refuses to delete a file that is open without delete sharing;
  // POSIX refuses to unlink from a directory without write permission, unless
  // the caller is the superuser, who cannot be refused.
  std::ifstream holder(file, std::ios::binary);
  fs::permissions(dir, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  bool raised = false;
  try {
    DeleteFileChecked(Wide(file));
  } catch (const EOSError& error) {
    raised = true;
    EXPECT_NE(error.ErrorCode(), 0u);
  }
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
  if (!fs::exists(file)) GTEST_SKIP() << "this user cannot be refused a deletion";
  EXPECT_TRUE(raised);
  EXPECT_TRUE(IsReadOnly(file));
}

TEST_F(FileRoutines, ManifestLocationsFollowTheRootOrTheHome) {
  ScopedEnvironment home("HOME", (FRoot / "home").string());
  ScopedEnvironment noXdgConfig("XDG_CONFIG_HOME", std::nullopt);
  const std::string sys = (FRoot / "sys").string(),
                    configHome = (FRoot / "home").string() + "/.config";
  const auto found = [&] {
    std::vector<std::string> directories;
    for (const auto& place : platform::NativeMessagingLocations(Wide(FRoot / "sys")).directories) {
      if (place.browserFound) directories.push_back(WideToUtf8String(place.directory));
    }
    return directories;
  };
  std::vector<std::string> directories = found();
  if (directories.empty()) GTEST_SKIP() << "the registry names the manifest here";
  if (directories[0].rfind(sys, 0) == 0) {
    // The superuser: every browser's system-wide directory, below the root.
    const std::vector<std::string> perMachine = {sys + "/etc/opt/chrome/native-messaging-hosts",
                                                 sys + "/etc/chromium/native-messaging-hosts",
                                                 sys + "/etc/opt/brave/native-messaging-hosts",
                                                 sys + "/etc/opt/vivaldi/native-messaging-hosts",
                                                 sys + "/etc/opt/edge/native-messaging-hosts",
                                                 sys + "/usr/lib/mozilla/native-messaging-hosts"};
    EXPECT_EQ(directories, perMachine);
    return;
  }
  // Anyone else: Chrome and Chromium always, the others once their own
  // configuration directory exists.
  // Firefox's always, in the home whatever XDG_CONFIG_HOME says.
  const std::string firefox = (FRoot / "home").string() + "/.mozilla/native-messaging-hosts";
  EXPECT_EQ(directories,
            (std::vector<std::string>{configHome + "/google-chrome/NativeMessagingHosts",
                                      configHome + "/chromium/NativeMessagingHosts", firefox}));
  fs::create_directories(configHome + "/BraveSoftware/Brave-Browser");
  fs::create_directories(configHome + "/microsoft-edge-dev");
  directories = found();
  ASSERT_EQ(directories.size(), 5u);
  EXPECT_EQ(directories[2], configHome + "/BraveSoftware/Brave-Browser/NativeMessagingHosts");
  EXPECT_EQ(directories[3], configHome + "/microsoft-edge-dev/NativeMessagingHosts");
  ScopedEnvironment xdg("XDG_CONFIG_HOME", (FRoot / "xdg").string());
  EXPECT_EQ(found()[1], (FRoot / "xdg").string() + "/chromium/NativeMessagingHosts");
  EXPECT_EQ(found().back(), firefox);
}

TEST(NativeMsgInstaller, ExtensionIdsAreThirtyTwoLettersFromAToP) {
  EXPECT_TRUE(IsExtensionId(u"hgkdpmoeabfcjlnihgkdpmoeabfcjlni"));
  for (const char16_t* bad :
       {u"", u"hgkdpmoeabfcjlnihgkdpmoeabfcjln", u"hgkdpmoeabfcjlnihgkdpmoeabfcjlniq",
        u"HGKDPMOEABFCJLNIHGKDPMOEABFCJLNI", u"hgkdpmoeabfcjlnihgkdpmoeabfcjlnz",
        u"chrome-extension://hgkdpmoeabfcjl/"}) {
    EXPECT_FALSE(IsExtensionId(bad)) << WideToUtf8String(bad);
  }
}

// Firefox's add-on ids: an email-like name or a GUID in braces; never a
// Chromium id, so that -extension= can tell them apart.
TEST(NativeMsgInstaller, FirefoxAddOnIdsAreANameAtADomainOrABracedGuid) {
  const std::pair<const char16_t*, bool> cases[] = {
      {u"nxnmhost@nxnmhost.invalid", true},
      {u"keepassxc-browser@keepassxc.org", true},
      {u"@browserpass", true},
      {u"{12345678-9abc-DEF0-1234-56789abcdef0}", true},
      {u"", false},
      {u"nxnmhost", false},
      {u"nxnmhost@", false},
      {u"a@b@c", false},
      {u"a b@example.org", false},
      {u"a@example.org/", false},
      {u"\"a\"@example.org", false},
      {u"{12345678-9abc-def0-1234-56789abcdef0", false},
      {u"{12345678-9abc-def0-1234-56789abcdefg}", false},
      {u"{123456789abcdef0123456789abcdef01234}", false},
      {u"hgkdpmoeabfcjlnihgkdpmoeabfcjlni", false},
  };
  for (const auto& [id, expected] : cases) {
    EXPECT_EQ(IsFirefoxExtensionId(id), expected) << WideToUtf8String(id);
    EXPECT_FALSE(IsFirefoxExtensionId(id) && IsExtensionId(id)) << WideToUtf8String(id);
  }
  // Bounded: 255 characters at most.
  const std::u16string longest = std::u16string(251, u'a') + u"@b.c";
  EXPECT_TRUE(IsFirefoxExtensionId(longest));
  EXPECT_FALSE(IsFirefoxExtensionId(u"a" + longest));
}

TEST(NativeMsgInstaller, FirefoxManifestAllowsTheBundledExtensionFirstAndNoOrigin) {
  json::ObjectBuilder manifest;
  BuildFirefoxManifest(manifest, u"/opt/orvane/nxNMHost",
                       {WideString(u"other@example.org"), WideString(kFirefoxExtensionId),
                        WideString(u"other@example.org")});
  EXPECT_EQ(WideToUtf8String(manifest.Indented().View()),
            ExpectedFirefoxManifest("/opt/orvane/nxNMHost", {kFirefoxId, "other@example.org"}));
  EXPECT_EQ(WideToUtf8String(kFirefoxExtensionId), kFirefoxId);
}

TEST(NativeMsgInstaller, ExtensionsAreAllowedAfterTheProductsOwnOrigin) {
  json::ObjectBuilder manifest;
  BuildNativeMsgHostManifest(manifest, u"/opt/orvane/nxNMHost",
                             {WideString(u"abcdefghijklmnopabcdefghijklmnop"),
                              WideString(u"hgkdpmoeabfcjlnihgkdpmoeabfcjlni"),
                              WideString(u"abcdefghijklmnopabcdefghijklmnop")});
  const std::string text = WideToUtf8String(manifest.Indented().View());
  // Each origin once, the product's first.
  EXPECT_NE(text.find("\"allowed_origins\": [\r\n"
                      "      \"chrome-extension://hgkdpmoeabfcjlnihgkdpmoeabfcjlni/\",\r\n"
                      "      \"chrome-extension://abcdefghijklmnopabcdefghijklmnop/\"\r\n"
                      "   ]"),
            std::string::npos)
      << text;
}

// --- the command line ------------------------------------------------------------

struct CommandLineCase {
  std::vector<const char16_t*> parameters;
  bool slashSwitches;
  bool terminal;
  HostCommand command;
  const char16_t* rejected = u"";
};

std::vector<WideString> WideStrings(const std::vector<const char16_t*>& texts) {
  std::vector<WideString> strings;
  for (const char16_t* text : texts) strings.emplace_back(text);
  return strings;
}

TEST(NativeMsgInstaller, WhatABrowserPassesServesItAndAnythingElseIsAPersonsSwitch) {
  using enum HostCommand;
  const CommandLineCase cases[] = {
      // What browsers pass.
      {{}, false, false, Serve},
      {{u"chrome-extension://hgkdpmoeabfcjlnihgkdpmoeabfcjlni/"}, false, true, Serve},
      {{u"chrome-extension://hgkdpmoeabfcjlnihgkdpmoeabfcjlni/", u"--parent-window=0"},
       true,
       false,
       Serve},
      {{u"--parent-window=4242", u"chrome-extension://hgkdpmoeabfcjlnihgkdpmoeabfcjlni/"},
       true,
       false,
       Serve},
      {{u"/home/u/.mozilla/native-messaging-hosts/com.orvane_password_manager.json",
        u"autofill@orvane.example"},
       false,
       false,
       Serve},
      {{u"C:\\Users\\u\\AppData\\nxNMHost.json", u"{6f7c2a8e-3b1d-4f5a-9c0e-1d2b3a4c5d6e}"},
       true,
       false,
       Serve},
      // A person at a terminal without a switch, or with a word that is none.
      {{}, false, true, Usage},
      {{u"install"}, false, false, Usage, u"install"},
      {{u"uninstall", u"install"}, true, false, Usage, u"uninstall"},
      {{u"--frobnicate"}, false, false, Usage, u"--frobnicate"},
      {{u"-install", u"--bogus"}, false, false, Usage, u"--bogus"},
      {{u"/install"}, false, false, Usage, u"/install"},
      {{u"---install"}, false, false, Usage, u"---install"},
      {{u"-extension=abcdefghijklmnopabcdefghijklmnop"},
       false,
       false,
       Usage,
       u"-extension=abcdefghijklmnopabcdefghijklmnop"},
      {{u"nxNMHost.json"}, false, false, Usage, u"nxNMHost.json"},
      // The switches, in both spellings (and with "/" on Windows).
      {{u"-install"}, false, false, Install},
      {{u"--install"}, false, false, Install},
      {{u"/INSTALL"}, true, false, Install},
      {{u"--uninstall"}, false, false, Uninstall},
      {{u"-Status"}, false, false, Status},
      {{u"--status"}, false, false, Status},
      {{u"-version"}, false, false, Version},
      {{u"--version"}, false, false, Version},
      {{u"-help"}, false, false, Help},
      {{u"--help"}, false, false, Help},
      {{u"-h"}, false, false, Help},
      {{u"-?"}, false, false, Help},
      {{u"/?"}, true, false, Help},
      // Which one wins.
      {{u"-uninstall", u"-install:yes"}, false, false, Install},
      {{u"--install", u"--help"}, false, false, Help},
      {{u"--status", u"--version"}, false, false, Version},
      {{u"--status", u"--uninstall"}, false, false, Uninstall},
  };
  for (const CommandLineCase& c : cases) {
    std::string described;
    for (const char16_t* parameter : c.parameters) described += WideToUtf8String(parameter) + " ";
    const ParsedCommandLine parsed =
        ParseHostCommandLine(WideStrings(c.parameters), c.slashSwitches, c.terminal);
    EXPECT_EQ(parsed.command, c.command) << described;
    EXPECT_EQ(parsed.rejected.View(), std::u16string_view(c.rejected)) << described;
  }
  const ParsedCommandLine options = ParseHostCommandLine(
      WideStrings({u"--install", u"--Extension=abcdefghijklmnopabcdefghijklmnop",
                   u"-extension:ponmlkjihgfedcbaponmlkjihgfedcba", u"-test-root=/tmp/Root"}),
      false, false);
  ASSERT_EQ(options.command, HostCommand::Install);
  ASSERT_EQ(options.options.extensionIds.size(), 2u);
  EXPECT_EQ(options.options.extensionIds[0].View(), u"abcdefghijklmnopabcdefghijklmnop");
  EXPECT_EQ(options.options.extensionIds[1].View(), u"ponmlkjihgfedcbaponmlkjihgfedcba");
  EXPECT_EQ(options.options.systemRoot.View(), u"/tmp/Root");
}

// --- registry routines (where there is a registry) ---------------------------

// A key of its own per test process, so that parallel runs do not meet.
class RegistryRoutines : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!RegistryNamesManifests()) GTEST_SKIP() << "no registry here";
    FKey = u"\\SOFTWARE\\nxNMHostTests\\" + Wide(UniqueName(""));
  }
  void TearDown() override {
    if (!FKey.empty()) DeleteRegistryKey(RegistryRoot::LocalMachine, FKey);
  }
  std::optional<std::vector<std::uint8_t>> Raw(std::u16string_view name, std::uint32_t& type) {
    RegistryKey key;
    if (key.Open(RegistryRoot::LocalMachine, FKey, false) != 0) return std::nullopt;
    std::vector<std::uint8_t> data;
    if (key.QueryValue(name, type, data) != 0) return std::nullopt;
    return data;
  }
  std::u16string FKey;
};

TEST_F(RegistryRoutines, WritesTheTrimmedTextAsStringWithItsTerminator) {
  WriteRegistryString(RegistryRoot::LocalMachine, FKey, u"", u" \t C:\\Dir\\nxNMHost.json\r\n");
  std::uint32_t type = 0;
  const auto data = Raw(u"", type);
  ASSERT_TRUE(data);
  EXPECT_EQ(type, platform::kRegistryString);
  const std::u16string expected = u"C:\\Dir\\nxNMHost.json";
  ASSERT_EQ(data->size(), (expected.size() + 1) * 2);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(data->data()), expected.size()),
            expected);
  EXPECT_EQ((*data)[data->size() - 1] | (*data)[data->size() - 2], 0);
}

TEST_F(RegistryRoutines, ComparesExactlyAndRewritesOnlyADifferentText) {
  WriteRegistryString(RegistryRoot::LocalMachine, FKey, u"v", u"C:\\Dir\\a.json");
  WriteRegistryString(RegistryRoot::LocalMachine, FKey, u"v", u"C:\\DIR\\a.json");
  std::uint32_t type = 0;
  auto data = Raw(u"v", type);
  ASSERT_TRUE(data);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(data->data()), 13),
            u"C:\\DIR\\a.json");
  // An expandable string counts as a string: it is compared, then replaced by REG_SZ.
  RegistryKey key;
  ASSERT_EQ(key.Open(RegistryRoot::LocalMachine, FKey, false), 0u);
  const std::vector<std::uint8_t> expand = {'x', 0, 0, 0};
  ASSERT_EQ(key.SetValue(u"v", platform::kRegistryExpandString, expand), 0u);
  WriteRegistryString(RegistryRoot::LocalMachine, FKey, u"v", u"y");
  data = Raw(u"v", type);
  ASSERT_TRUE(data);
  EXPECT_EQ(type, platform::kRegistryString);
}

TEST_F(RegistryRoutines, AnEmptyTextDeletesTheValueAndCreatesNoKey) {
  WriteRegistryString(RegistryRoot::LocalMachine, FKey, u"v", u"x");
  WriteRegistryString(RegistryRoot::LocalMachine, FKey, u"v", u" \r\n");
  std::uint32_t type = 0;
  EXPECT_FALSE(Raw(u"v", type));
  const std::u16string missing = FKey + u"\\missing";
  WriteRegistryString(RegistryRoot::LocalMachine, missing, u"v", u"");
  RegistryKey key;
  EXPECT_NE(key.Open(RegistryRoot::LocalMachine, missing, false), 0u);
}

TEST_F(RegistryRoutines, ANumberInTheValueIsAnInvalidDataType) {
  RegistryKey key;
  ASSERT_EQ(key.Open(RegistryRoot::LocalMachine, FKey, true), 0u);
  ASSERT_EQ(key.SetValue(u"n", platform::kRegistryDword, {1, 0, 0, 0}), 0u);
  try {
    WriteRegistryString(RegistryRoot::LocalMachine, FKey, u"n", u"text");
    FAIL() << "no error";
  } catch (const EHostError& error) {
    EXPECT_STREQ(error.what(), "Invalid data type for 'n'");
  }
}

TEST_F(RegistryRoutines, DeleteRegistryKeyRemovesEverySubkeyAndToleratesAbsence) {
  for (const char16_t* sub : {u"\\a", u"\\a\\b\\c", u"\\d"}) {
    RegistryKey key;
    ASSERT_EQ(key.Open(RegistryRoot::LocalMachine, FKey + sub, true), 0u);
    ASSERT_EQ(key.SetStringValue(u"", u"x"), 0u);
  }
  DeleteRegistryKey(RegistryRoot::LocalMachine, FKey);
  RegistryKey key;
  EXPECT_NE(key.Open(RegistryRoot::LocalMachine, FKey, false), 0u);
  EXPECT_NO_THROW(DeleteRegistryKey(RegistryRoot::LocalMachine, FKey));
}

// --- the real executable -----------------------------------------------------

// Only one process at a time may own the registration key, which every
// process of the registry shares: a lock directory beside the temporary trees.
class RegistrationKeyLock {
 public:
  RegistrationKeyLock() : FPath(fs::temp_directory_path() / "nxNMHost-registration-test.lock") {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    std::error_code error;
    while (!fs::create_directory(FPath, error) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);  // a stale lock is taken over after the deadline
    }
  }
  ~RegistrationKeyLock() {
    std::error_code ignored;
    fs::remove(FPath, ignored);
  }
  RegistrationKeyLock(const RegistrationKeyLock&) = delete;
  RegistrationKeyLock& operator=(const RegistrationKeyLock&) = delete;

 private:
  fs::path FPath;
};

// A copy of nxNMHost in a temporary directory; the home and (through the
// tests' own switch) the system's manifest directories redirected into the
// same tree.
class InstallerProcess : public TempTree {
 protected:
  void SetUp() override {
    TempTree::SetUp();
    if (RegistryNamesManifests()) FKeyLock = std::make_unique<RegistrationKeyLock>();
    const fs::path self(WideToUtf8String(platform::ExecutablePath()));
    FSuffix = self.extension().string();  // ".exe" on Windows
    FBin = FRoot / "bin";
    fs::create_directories(FBin);
    fs::copy_file(self.parent_path() / ("nxNMHost" + FSuffix), FBin / ("nxNMHost" + FSuffix));
    // Every user's browser may start it, whatever the umask of the test run:
    // registering for every user refuses anything less.
    for (const fs::path& path : {FRoot, FBin, FBin / ("nxNMHost" + FSuffix)}) {
      fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    }
    // A home that exists, as every user's does: without XDG_RUNTIME_DIR the
    // host keeps the name of its private directory in the home's cache, and
    // makes the directory itself under TMPDIR: inside the tree too, or each
    // run would leave one behind in the shared temporary directory, its name
    // gone with the home.
    fs::create_directories(FRoot / "home");
    fs::create_directories(FRoot / "tmp");
    FEnv.push_back(std::make_unique<ScopedEnvironment>("HOME", (FRoot / "home").string()));
    FEnv.push_back(std::make_unique<ScopedEnvironment>("TMPDIR", (FRoot / "tmp").string()));
    FEnv.push_back(std::make_unique<ScopedEnvironment>("XDG_CONFIG_HOME", std::nullopt));
    for (const auto& place : platform::NativeMessagingLocations(Wide(FRoot / "sys")).directories) {
      if (!place.browserFound) continue;
      if (place.firefox) {
        FFirefoxDirectories.emplace_back(WideToUtf8String(place.directory));
        continue;
      }
      FDirectories.emplace_back(WideToUtf8String(place.directory));
      FBases.emplace_back(WideToUtf8String(place.base));
    }
    DeleteKeys();
  }
  void DeleteKeys() {
    for (const char16_t* key : {kRegistryKey, kFirefoxRegistryKey}) {
      DeleteRegistryKey(RegistryRoot::LocalMachine, key);
      DeleteRegistryKey(RegistryRoot::CurrentUser, key);
    }
  }
  void TearDown() override {
    DeleteKeys();
    FEnv.clear();
    FKeyLock.reset();
    TempTree::TearDown();
  }

  // Runs the copy with the arguments (and the tests' system root); returns
  // its exit code and keeps what it printed. A registration names each place
  // on standard output and nothing on standard error, or its one failure in
  // one line there. A run that is no registration serves a browser whose
  // input has ended: it greets and ends.
  int Run(std::vector<std::string> arguments, bool registering = true) {
    if (registering) arguments.push_back("-test-root=" + (FRoot / "sys").string());
    std::string program = (FBin / "nxNMHost").string();
    if (!FWrapper.empty()) {
      arguments.insert(arguments.begin(), program);
      arguments.insert(arguments.begin(), FWrapper.begin() + 1, FWrapper.end());
      program = FWrapper.front();
    }
    ChildProcess host(program, std::move(arguments));
    if (!registering) host.CloseInput();
    if (!host.Wait(kExitWait)) {
      ADD_FAILURE() << "the host did not end";
      return -1;
    }
    FOutput = host.Output();
    FErrors = host.Errors();
    if (!registering) {
      EXPECT_NE(FOutput.find("HostProtocolVersions"), std::string::npos);
    } else if (host.ExitCode() == 0) {
      EXPECT_EQ(FErrors, "");
      EXPECT_NE(FOutput, "");
    } else {
      EXPECT_TRUE(std::regex_match(FErrors, std::regex("nxNMHost: cannot [^\n]+: [^\n]+\r?\n")))
          << FErrors;
    }
    return host.ExitCode();
  }

  // A switch as a person writes it here: "/" on Windows, "--" elsewhere.
  static std::string Switch(const std::string& name) {
    return (platform::ProcessCommandLine().slashStartsSwitches ? "/" : "--") + name;
  }

  fs::path Manifest() const { return FBin / "nxNMHost.json"; }
  fs::path FirefoxManifest() const { return FBin / "nxNMHost.firefox.json"; }
  fs::path FirefoxDirectoryManifest(std::size_t index) const {
    return FFirefoxDirectories[index] / (std::string(kHostName) + ".json");
  }
  fs::path DirectoryManifest(std::size_t index) const {
    return FDirectories[index] / (std::string(kHostName) + ".json");
  }
  // The first manifest an installation writes after the registry value.
  fs::path FirstManifest() const {
    return RegistryNamesManifests() ? Manifest() : DirectoryManifest(0);
  }

  // Everything an installation leaves behind. The manifest beside the
  // executable is only for the registry that names it.
  void ExpectInstalled() {
    if (RegistryNamesManifests()) {
      EXPECT_EQ(ReadBytes(Manifest()), ExpectedManifest("nxNMHost" + FSuffix));
      ExpectBrowserAcceptsManifest(ReadBytes(Manifest()), false);
      const auto registered = RegisteredManifestPath();
      ASSERT_TRUE(registered);
      EXPECT_TRUE(SameTextAscii(*registered, Wide(Manifest()))) << WideToUtf8String(*registered);
    } else {
      EXPECT_FALSE(fs::exists(Manifest()));
    }
    const std::string absolute = (FBin / ("nxNMHost" + FSuffix)).string();
    for (std::size_t i = 0; i < FDirectories.size(); ++i) {
      EXPECT_EQ(ReadBytes(DirectoryManifest(i)), ExpectedManifest(absolute))
          << DirectoryManifest(i);
      ExpectBrowserAcceptsManifest(ReadBytes(DirectoryManifest(i)), true);
    }
    ExpectFirefoxInstalled({kFirefoxId});
  }
  // Firefox's manifests, allowing these add-on ids.
  void ExpectFirefoxInstalled(const std::vector<std::string>& ids) {
    if (RegistryNamesManifests()) {
      EXPECT_EQ(ReadBytes(FirefoxManifest()), ExpectedFirefoxManifest("nxNMHost" + FSuffix, ids));
      const auto registered = RegisteredManifestPath(nullptr, kFirefoxRegistryKey);
      ASSERT_TRUE(registered);
      EXPECT_TRUE(SameTextAscii(*registered, Wide(FirefoxManifest())))
          << WideToUtf8String(*registered);
    } else {
      EXPECT_FALSE(fs::exists(FirefoxManifest()));
      EXPECT_EQ(FFirefoxDirectories.size(), 1u);
    }
    const std::string absolute = (FBin / ("nxNMHost" + FSuffix)).string();
    for (std::size_t i = 0; i < FFirefoxDirectories.size(); ++i) {
      EXPECT_EQ(ReadBytes(FirefoxDirectoryManifest(i)), ExpectedFirefoxManifest(absolute, ids))
          << FirefoxDirectoryManifest(i);
    }
  }
  void ExpectUninstalled() {
    EXPECT_FALSE(fs::exists(Manifest()));
    EXPECT_FALSE(RegisteredManifestPath());
    for (std::size_t i = 0; i < FDirectories.size(); ++i) {
      EXPECT_FALSE(fs::exists(DirectoryManifest(i)));
    }
    EXPECT_FALSE(fs::exists(FirefoxManifest()));
    EXPECT_FALSE(RegisteredManifestPath(nullptr, kFirefoxRegistryKey));
    for (std::size_t i = 0; i < FFirefoxDirectories.size(); ++i) {
      EXPECT_FALSE(fs::exists(FirefoxDirectoryManifest(i)));
    }
  }

  // Whether this run registers for every user (the superuser on POSIX).
  bool RegistersForEveryUser() const {
    return !FDirectories.empty() &&
           FDirectories[0].string().rfind((FRoot / "sys").string(), 0) == 0;
  }

  std::unique_ptr<RegistrationKeyLock> FKeyLock;
  std::vector<std::unique_ptr<ScopedEnvironment>> FEnv;
  // A program that runs the host: its arguments, then the host's path and
  // the host's arguments follow.
  std::vector<std::string> FWrapper;
  std::string FSuffix;
  fs::path FBin;
  // The Chromium family's directories, and Firefox's.
  std::vector<fs::path> FDirectories, FBases, FFirefoxDirectories;
  std::string FOutput, FErrors;
};

TEST_F(InstallerProcess, InstallsTwiceAndUninstallsTwice) {
  ASSERT_EQ(Run({"-install"}), 0);
  ExpectInstalled();
  // One line for each place written.
  for (std::size_t i = 0; i < FDirectories.size(); ++i) {
    EXPECT_NE(FOutput.find(DirectoryManifest(i).string()), std::string::npos) << FOutput;
  }
  if (RegistryNamesManifests()) {
    EXPECT_NE(FOutput.find("HKEY_LOCAL_MACHINE\\SOFTWARE\\Google\\Chrome"), std::string::npos)
        << FOutput;
    EXPECT_NE(FOutput.find(Manifest().string()), std::string::npos) << FOutput;
  }

  // A second installation repairs what was changed and changes nothing else.
  WriteBytes(FirstManifest(), "damaged");
  for (std::size_t i = 0; i < FDirectories.size(); ++i) WriteBytes(DirectoryManifest(i), "{}");
  ASSERT_EQ(Run({"-install"}), 0);
  ExpectInstalled();

  // Another host's manifest keeps its directory; the directories made for
  // this host alone go with it, never the browser's base.
  if (!FDirectories.empty()) WriteBytes(FDirectories[0] / "other.host.json", "{}");
  ASSERT_EQ(Run({"-uninstall"}), 0);
  ExpectUninstalled();
  for (std::size_t i = 0; i < FDirectories.size(); ++i) {
    EXPECT_EQ(fs::exists(FDirectories[i]), i == 0) << FDirectories[i];
    EXPECT_TRUE(fs::is_directory(FBases[i])) << FBases[i];
  }
  ASSERT_EQ(Run({"-uninstall"}), 0);
  ExpectUninstalled();
  EXPECT_NE(FOutput.find("Nothing to remove"), std::string::npos) << FOutput;
}

TEST_F(InstallerProcess, ReadOnlyManifestsAreReplacedAndRemoved) {
  ASSERT_EQ(Run({"-install"}), 0);
  WriteBytes(FirstManifest(), "stale");
  MakeReadOnly(FirstManifest());
  for (std::size_t i = 0; i < FDirectories.size(); ++i) MakeReadOnly(DirectoryManifest(i));
  ASSERT_EQ(Run({"-install"}), 0);
  ExpectInstalled();
  EXPECT_FALSE(IsReadOnly(FirstManifest()));

  MakeReadOnly(FirstManifest());
  for (std::size_t i = 0; i < FDirectories.size(); ++i) MakeReadOnly(DirectoryManifest(i));
  ASSERT_EQ(Run({"-uninstall"}), 0);
  ExpectUninstalled();
}

TEST_F(InstallerProcess, AManifestThatCannotBeCreatedFailsNamingItAndWritesNoKey) {
  fs::create_directories(FirstManifest());  // a directory where the file belongs
  EXPECT_EQ(Run({"-install"}), 1);
  EXPECT_NE(FErrors.find(FirstManifest().string()), std::string::npos) << FErrors;
  EXPECT_TRUE(fs::is_directory(FirstManifest()));
  // The registry key is written only once its manifest is there: no key
  // names a manifest that does not exist.
  EXPECT_FALSE(RegisteredManifestPath());
  // Uninstalling finds no manifest file and succeeds.
  EXPECT_EQ(Run({"-uninstall"}), 0);
  EXPECT_FALSE(RegisteredManifestPath());
}

TEST_F(InstallerProcess, AManifestThatCannotBeDeletedFailsTheUninstallation) {
  ASSERT_EQ(Run({"-install"}), 0);
  // Held open without delete sharing (Windows), in a directory without write
  // permission (POSIX, for anyone but the superuser).
  bool refused = false;
  const fs::path directory = FirstManifest().parent_path();
  {
    std::ifstream holder(FirstManifest(), std::ios::binary);
    fs::permissions(directory,
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const int exitCode = Run({"-uninstall"});
    std::error_code gone;  // removed with its manifest where nothing refused
    fs::permissions(directory, fs::perms::owner_write, fs::perm_options::add, gone);
    refused = fs::exists(FirstManifest());
    if (refused) {
      EXPECT_EQ(exitCode, 1);
      EXPECT_NE(FErrors.find(FirstManifest().string()), std::string::npos) << FErrors;
    }
  }
  if (!refused) GTEST_SKIP() << "this user cannot be refused a deletion";
  // The steps before the manifest are done and stay done.
  EXPECT_FALSE(RegisteredManifestPath());
  EXPECT_EQ(Run({"-uninstall"}), 0);
  ExpectUninstalled();
}

TEST_F(InstallerProcess, AManifestDirectoryThatCannotBeMadeFailsNamingIt) {
  if (FDirectories.size() < 2) GTEST_SKIP() << "no manifest directories here";
  // A file where the second directory's parent belongs: even the superuser
  // cannot make the directory.
  fs::create_directories(FDirectories[1].parent_path().parent_path());
  WriteBytes(FDirectories[1].parent_path(), "not a directory");
  ASSERT_EQ(Run({"-install"}), 1);
  EXPECT_NE(FErrors.find(FDirectories[1].string()), std::string::npos) << FErrors;
  EXPECT_EQ(ReadBytes(DirectoryManifest(0)), ExpectedManifest((FBin / "nxNMHost").string()));
  EXPECT_FALSE(fs::exists(FDirectories[1]));
  ASSERT_EQ(Run({"-uninstall"}), 0);
  EXPECT_FALSE(fs::exists(DirectoryManifest(0)));
}

TEST_F(InstallerProcess, ExtensionsNamedOnTheCommandLineAreAllowedAndABadOneIsRefused) {
  const std::string first = "abcdefghijklmnopabcdefghijklmnop",
                    second = "ponmlkjihgfedcbaponmlkjihgfedcba";
  ASSERT_EQ(Run({"-install", "-extension=" + first, Switch("EXTENSION:") + second}), 0);
  for (const fs::path& manifest :
       {FirstManifest(), FDirectories.empty() ? FirstManifest() : DirectoryManifest(0)}) {
    const std::string text = ReadBytes(manifest);
    ExpectBrowserAcceptsManifest(text, manifest != Manifest());
    for (const std::string& id : {std::string("hgkdpmoeabfcjlnihgkdpmoeabfcjlni"), first, second}) {
      EXPECT_NE(text.find("\"chrome-extension://" + id + "/\""), std::string::npos) << text;
    }
  }
  ASSERT_EQ(Run({"-uninstall"}), 0);
  // A bad identifier is refused before anything is written.
  EXPECT_EQ(Run({"-install", "-extension=" + first, "-extension=Not-An-Id"}), 1);
  EXPECT_NE(FErrors.find("Not-An-Id"), std::string::npos) << FErrors;
  ExpectUninstalled();
}

TEST_F(InstallerProcess, StatusTellsWhichBrowsersNameThisExecutable) {
  const auto status = [&] {
    ChildProcess host((FBin / "nxNMHost").string(),
                      {"-status", "-test-root=" + (FRoot / "sys").string()});
    EXPECT_TRUE(host.Wait(kExitWait));
    FOutput = host.Output();
    EXPECT_EQ(FOutput.find("HostProtocolVersions"), std::string::npos);
    EXPECT_NE(FOutput.find("Password manager: "), std::string::npos) << FOutput;
    return host.ExitCode();
  };
  EXPECT_EQ(status(), 1);
  EXPECT_NE(FOutput.find("not registered"), std::string::npos) << FOutput;
  const std::string extension = "abcdefghijklmnopabcdefghijklmnop";
  ASSERT_EQ(Run({"-install", "-extension=" + extension}), 0);
  EXPECT_EQ(status(), 0);
  EXPECT_NE(FOutput.find("for this executable"), std::string::npos) << FOutput;
  EXPECT_NE(FOutput.find("chrome-extension://" + extension + "/"), std::string::npos) << FOutput;
  // Registrations that name another executable do not count.
  std::string manifest = ReadBytes(FirstManifest());
  const std::string path =
      RegistryNamesManifests() ? "nxNMHost" + FSuffix : (FBin / "nxNMHost").string();
  manifest.replace(manifest.find(path), path.size(),
                   RegistryNamesManifests() ? "other.exe" : "/opt/other");
  for (std::size_t i = 0; i < FDirectories.size(); ++i) WriteBytes(DirectoryManifest(i), manifest);
  WriteBytes(FirstManifest(), manifest);
  // Firefox's as well.
  std::vector<fs::path> firefox;
  if (RegistryNamesManifests()) firefox.push_back(FirefoxManifest());
  for (std::size_t i = 0; i < FFirefoxDirectories.size(); ++i)
    firefox.push_back(FirefoxDirectoryManifest(i));
  for (const fs::path& file : firefox) {
    std::string text = ReadBytes(file);
    text.replace(text.find(path), path.size(),
                 RegistryNamesManifests() ? "other.exe" : "/opt/other");
    WriteBytes(file, text);
  }
  EXPECT_EQ(status(), 1);
  EXPECT_NE(FOutput.find("for another executable"), std::string::npos) << FOutput;
}

TEST_F(InstallerProcess, HelpIsPrintedForEverySpellingAndWritesNothing) {
  std::vector<std::string> spellings = {"-help", "--help", "-h", "-?", "--HELP"};
  if (platform::ProcessCommandLine().slashStartsSwitches)
    spellings.insert(spellings.end(), {"/?", "/HELP"});
  for (const std::string& help : spellings) {
    ChildProcess host((FBin / "nxNMHost").string(), {help});
    ASSERT_TRUE(host.Wait(kExitWait)) << help;
    EXPECT_EQ(host.ExitCode(), 0) << help;
    EXPECT_NE(host.Output().find("-install"), std::string::npos) << help << host.Output();
    EXPECT_EQ(host.Output().find("HostProtocolVersions"), std::string::npos) << help;
  }
  ExpectUninstalled();
}

// "-version" answers a person in one line, without greeting a browser (the
// Windows executable's resource carries the same version:
// tests/platform/win32/BrowserExecutablesTest.cpp).
TEST_F(InstallerProcess, VersionIsOneLine) {
  for (const char* version : {"-version", "--version", "--VERSION"}) {
    ChildProcess host((FBin / "nxNMHost").string(), {version});
    ASSERT_TRUE(host.Wait(kExitWait)) << version;
    EXPECT_EQ(host.ExitCode(), 0) << version;
    EXPECT_TRUE(std::regex_match(host.Output(),
                                 std::regex("nxNMHost " NX_VERSION_TEXT
                                            " \\(commit ([0-9a-f]+(\\+changes)?|unknown)\\)\r?\n")))
        << version << ": " << host.Output();
  }
}

// Registration makes none of the host's runtime objects: it works under
// another user's runtime directory (sudo -E) or none at all, and leaves
// nothing there.
TEST_F(InstallerProcess, RegistrationNeedsAndLeavesNoRuntimeObject) {
  const fs::path runtime = FRoot / "runtime";
  fs::create_directories(runtime);
  for (const std::optional<std::string>& directory :
       {std::optional<std::string>(runtime.string()), std::optional<std::string>(std::nullopt)}) {
    ScopedEnvironment variable("XDG_RUNTIME_DIR", directory);
    ASSERT_EQ(Run({"-install"}), 0);
    ExpectInstalled();
    ASSERT_EQ(Run({"-uninstall"}), 0);
    ExpectUninstalled();
  }
  EXPECT_TRUE(fs::is_empty(runtime));
}

// A path with "-install" or "/install" in it is only a path: without
// parameters the host serves its browser, on Windows as on Linux (a folder
// "C:\nxNMHost-install" double-clicked must not register).
TEST_F(InstallerProcess, APathHoldingInstallIsNoSwitch) {
  const fs::path installed = FRoot / "nxNMHost-install" / "install" / "bin";
  fs::create_directories(installed);
  fs::copy_file(FBin / ("nxNMHost" + FSuffix), installed / ("nxNMHost" + FSuffix));
  ChildProcess host((installed / "nxNMHost").string(), {});
  host.CloseInput();
  ASSERT_TRUE(host.Wait(kExitWait));
  EXPECT_EQ(host.ExitCode(), 0) << host.Errors();
  EXPECT_NE(host.Output().find("HostProtocolVersions"), std::string::npos);
  EXPECT_FALSE(fs::exists(installed / "nxNMHost.json"));
  EXPECT_FALSE(RegisteredManifestPath());
}

// Run by the superuser, installation writes the per-machine directories; an
// ordinary user, who cannot write those, gets the per-user ones of their own
// browsers. The superuser's test runs the host as "nobody" to see that side,
// with the superuser's own runtime directory, which nobody may enter.
TEST_F(InstallerProcess, AnOrdinaryUserRegistersInTheirOwnConfiguration) {
  const fs::path setpriv = "/usr/bin/setpriv";
  const std::string sys = (FRoot / "sys").string();
  if (FDirectories.empty() || FDirectories[0].string().rfind(sys, 0) != 0 || !fs::exists(setpriv)) {
    GTEST_SKIP() << "needs the superuser on a system with manifest directories";
  }
  const fs::path home = FRoot / "home";
  const fs::path config = home / ".config";
  fs::create_directories(config / "BraveSoftware" / "Brave-Browser");
  fs::create_directories(home / ".var" / "app" / "org.chromium.Chromium");
  fs::permissions(FRoot, fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
  for (auto it = fs::recursive_directory_iterator(FRoot); it != fs::recursive_directory_iterator();
       ++it) {
    fs::permissions(it->path(), fs::perms::all, fs::perm_options::add);
  }
  const fs::path runtime = FRoot / "root-runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  ScopedEnvironment foreignRuntime("XDG_RUNTIME_DIR", runtime.string());
  std::string errors, output;
  const auto asNobody = [&](const char* command) {
    ChildProcess host(setpriv.string(),
                      {"--reuid=65534", "--regid=65534", "--clear-groups",
                       (FBin / "nxNMHost").string(), command, "-test-root=" + sys});
    if (!host.Wait(kExitWait)) return -1;
    output = host.Output();
    errors = host.Errors();
    return host.ExitCode();
  };
  const int installed = asNobody("-install");
  // setpriv's own failure to start the host (a temporary folder that others
  // cannot enter, for instance) says nothing about the host.
  if (installed >= 126) GTEST_SKIP() << "the host cannot be started as nobody: " << errors;
  ASSERT_EQ(installed, 0) << errors;
  const std::string expected = ExpectedManifest((FBin / "nxNMHost").string());
  const fs::path perUser[] = {config / "google-chrome/NativeMessagingHosts",
                              config / "chromium/NativeMessagingHosts",
                              config / "BraveSoftware/Brave-Browser/NativeMessagingHosts"};
  for (const auto& directory : perUser) {
    EXPECT_EQ(ReadBytes(directory / (std::string(kHostName) + ".json")), expected) << directory;
    EXPECT_NE(output.find(directory.string()), std::string::npos) << output;
  }
  // Browsers that are not there get nothing; a Flatpak one is explained.
  EXPECT_FALSE(fs::exists(config / "vivaldi"));
  EXPECT_NE(errors.find("Chromium (Flatpak)"), std::string::npos) << errors;
  // Firefox's own manifest in the home.
  const fs::path firefox =
      home / ".mozilla/native-messaging-hosts" / (std::string(kHostName) + ".json");
  EXPECT_EQ(ReadBytes(firefox), ExpectedFirefoxManifest((FBin / "nxNMHost").string()));
  EXPECT_NE(output.find(firefox.string()), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(Manifest()));
  EXPECT_FALSE(fs::exists(FRoot / "sys"));
  EXPECT_TRUE(fs::is_empty(runtime));
  ASSERT_EQ(asNobody("-uninstall"), 0) << errors;
  for (const auto& directory : perUser) {
    EXPECT_FALSE(fs::exists(directory / (std::string(kHostName) + ".json")));
  }
  // The directories made for Chrome and Chromium go; Brave's own stays.
  EXPECT_FALSE(fs::exists(config / "google-chrome"));
  EXPECT_FALSE(fs::exists(config / "chromium"));
  EXPECT_TRUE(fs::is_directory(config / "BraveSoftware" / "Brave-Browser"));
  EXPECT_TRUE(fs::is_directory(config));
  EXPECT_FALSE(fs::exists(home / ".mozilla"));
}

// Firefox gets manifests of its own, which name its add-on ids; a Chromium id
// goes only into the Chromium family's, a Firefox id only into Firefox's.
TEST_F(InstallerProcess, FirefoxGetsItsOwnManifestsWithTheFirefoxIdsNamed) {
  const std::string chromium = "abcdefghijklmnopabcdefghijklmnop", firefox = "other@example.org",
                    guid = "{12345678-9abc-def0-1234-56789abcdef0}";
  ASSERT_EQ(Run({"-install", "-extension=" + chromium, "-extension=" + firefox}), 0);
  ExpectFirefoxInstalled({kFirefoxId, firefox});
  const std::string chromiumManifest = ReadBytes(FirstManifest());
  EXPECT_NE(chromiumManifest.find("chrome-extension://" + chromium + "/"), std::string::npos);
  EXPECT_EQ(chromiumManifest.find(firefox), std::string::npos) << chromiumManifest;
  if (RegistryNamesManifests()) {
    EXPECT_NE(FOutput.find("\\SOFTWARE\\Mozilla\\NativeMessagingHosts"), std::string::npos)
        << FOutput;
  } else {
    EXPECT_NE(FOutput.find("Registered for Firefox: " + FirefoxDirectoryManifest(0).string()),
              std::string::npos)
        << FOutput;
  }
  // Installing again keeps the add-ons allowed before and adds the one named.
  ASSERT_EQ(Run({"-install", "-extension=" + guid}), 0);
  ExpectFirefoxInstalled({kFirefoxId, firefox, guid});
  ASSERT_EQ(Run({"-status"}), 0);
  EXPECT_NE(FOutput.find("Firefox"), std::string::npos) << FOutput;
  EXPECT_NE(FOutput.find(kFirefoxId + std::string(", ") + firefox + ", " + guid), std::string::npos)
      << FOutput;
  ASSERT_EQ(Run({"-uninstall"}), 0);
  ExpectUninstalled();
  // The folders made for the manifest go with it.
  for (const fs::path& directory : FFirefoxDirectories) EXPECT_FALSE(fs::exists(directory));
}

TEST_F(InstallerProcess, ANumberInTheKeysDefaultValueFailsBeforeTheManifest) {
  if (!RegistryNamesManifests()) GTEST_SKIP() << "no registry here";
  {
    RegistryKey key;
    ASSERT_EQ(key.Open(RegistryRoot::LocalMachine, kRegistryKey, true), 0u);
    ASSERT_EQ(key.SetValue(u"", platform::kRegistryDword, {7, 0, 0, 0}), 0u);
  }
  EXPECT_EQ(Run({"-install"}), 1);
  EXPECT_NE(FErrors.find("HKEY_LOCAL_MACHINE\\SOFTWARE\\Google\\Chrome\\NativeMessagingHosts\\"),
            std::string::npos)
      << FErrors;
  EXPECT_NE(FErrors.find("Invalid data type for ''"), std::string::npos) << FErrors;
  EXPECT_FALSE(fs::exists(Manifest()));
  std::uint32_t type = 0;
  RegisteredManifestPath(&type);
  EXPECT_EQ(type, platform::kRegistryDword);
}

TEST_F(InstallerProcess, ALetterCaseChangeInTheValueIsWrittenBackAndSubkeysGoWithTheKey) {
  if (!RegistryNamesManifests()) GTEST_SKIP() << "no registry here";
  ASSERT_EQ(Run({"-install"}), 0);
  const std::u16string registered = *RegisteredManifestPath();
  std::u16string upper = registered;
  for (char16_t& c : upper) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  {
    RegistryKey key;
    ASSERT_EQ(key.Open(RegistryRoot::LocalMachine, kRegistryKey, false), 0u);
    ASSERT_EQ(key.SetStringValue(u"", upper), 0u);
    RegistryKey sub;
    ASSERT_EQ(sub.Open(RegistryRoot::LocalMachine,
                       std::u16string(kRegistryKey) + u"\\extra\\deeper", true),
              0u);
  }
  ASSERT_EQ(Run({"-install"}), 0);
  EXPECT_EQ(RegisteredManifestPath(), registered);
  ASSERT_EQ(Run({"-uninstall"}), 0);
  RegistryKey key;
  EXPECT_NE(key.Open(RegistryRoot::LocalMachine, kRegistryKey, false), 0u);
}

// Without the rights for HKEY_LOCAL_MACHINE's key, the user's own key, which
// Chrome reads first, takes its place, and the output says so.
TEST_F(InstallerProcess, AMachineKeyThatCannotBeMadeGivesWayToTheUsersKey) {
  if (!RegistryNamesManifests()) GTEST_SKIP() << "no registry here";
  const std::u16string parent = u"\\SOFTWARE\\Google\\Chrome\\NativeMessagingHosts";
  DeleteRegistryKey(RegistryRoot::LocalMachine, parent);
  ASSERT_TRUE(MakeVolatileMachineKey(parent));
  const int installed = Run({"-install"});
  std::optional<std::u16string> machine = RegisteredManifestPath();
  RegistryKey user;
  const bool userKey = user.Open(RegistryRoot::CurrentUser, kRegistryKey, false) == 0;
  user = RegistryKey();
  EXPECT_EQ(installed, 0) << FErrors;
  EXPECT_FALSE(machine);
  EXPECT_TRUE(userKey);
  EXPECT_NE(FOutput.find("HKEY_CURRENT_USER"), std::string::npos) << FOutput;
  ASSERT_EQ(Run({"-uninstall"}), 0);
  EXPECT_NE(user.Open(RegistryRoot::CurrentUser, kRegistryKey, false), 0u);
  DeleteRegistryKey(RegistryRoot::LocalMachine, parent);
}

// Uninstalling removes a registration of this user as well as the machine's.
TEST_F(InstallerProcess, UninstallingRemovesTheUsersKeyToo) {
  if (!RegistryNamesManifests()) GTEST_SKIP() << "no registry here";
  ASSERT_EQ(Run({"-install"}), 0);
  {
    RegistryKey key;
    ASSERT_EQ(key.Open(RegistryRoot::CurrentUser, kRegistryKey, true), 0u);
    ASSERT_EQ(key.SetStringValue(u"", Wide(Manifest())), 0u);
  }
  ASSERT_EQ(Run({"-uninstall"}), 0);
  EXPECT_NE(FOutput.find("HKEY_CURRENT_USER"), std::string::npos) << FOutput;
  RegistryKey key;
  EXPECT_NE(key.Open(RegistryRoot::CurrentUser, kRegistryKey, false), 0u);
  ExpectUninstalled();
}

TEST_F(InstallerProcess, BothSwitchesInstallWhateverTheirPrefixCaseAndValue) {
  ASSERT_EQ(Run({Switch("UNINSTALL"), "--Install:yes"}), 0);
  ExpectInstalled();
  ASSERT_EQ(Run({Switch("Uninstall=1")}), 0);
  ExpectUninstalled();
}

// A person's words that are no switch, and unknown switches, get the usage on
// standard error and exit code 2: no frame, no wait for input, nothing
// written.
TEST_F(InstallerProcess, UnknownArgumentsAndBareWordsGetTheUsage) {
  struct Refused {
    std::vector<std::string> arguments;
    std::string rejected;
  };
  std::vector<Refused> commands = {{{"install"}, "install"},
                                   {{"uninstall", "install"}, "uninstall"},
                                   {{"--frobnicate"}, "--frobnicate"},
                                   {{"-install", "--bogus"}, "--bogus"},
                                   {{"-extension=abcdefghijklmnopabcdefghijklmnop"},
                                    "-extension=abcdefghijklmnopabcdefghijklmnop"}};
  // On POSIX "/" starts a path, not a switch.
  const std::string slash =
      platform::ProcessCommandLine().slashStartsSwitches ? "/bogus" : "/install";
  commands.push_back({{slash}, slash});
  for (const Refused& command : commands) {
    SCOPED_TRACE(command.rejected);
    ChildProcess host((FBin / "nxNMHost").string(), command.arguments);
    ASSERT_TRUE(host.Wait(kExitWait));
    EXPECT_EQ(host.ExitCode(), 2);
    EXPECT_EQ(host.Output(), "");
    EXPECT_NE(host.Errors().find("unknown argument \"" + command.rejected + "\""),
              std::string::npos)
        << host.Errors();
    EXPECT_NE(host.Errors().find("-install"), std::string::npos) << host.Errors();
  }
  ExpectUninstalled();
}

// What browsers pass starts the host: Chromium's origin (on Windows with the
// parent window) and Firefox's manifest path and extension id.
TEST_F(InstallerProcess, WhatBrowsersPassStartsTheHost) {
  const std::string origin = "chrome-extension://hgkdpmoeabfcjlnihgkdpmoeabfcjlni/";
  const std::vector<std::vector<std::string>> commands = {
      {origin},
      {origin, "--parent-window=0"},
      {(FRoot / "home" / "native-messaging-hosts" / (std::string(kHostName) + ".json")).string(),
       "autofill@orvane.example"}};
  for (const std::vector<std::string>& arguments : commands) {
    SCOPED_TRACE(arguments.front());
    EXPECT_EQ(Run(arguments, false), 0) << FErrors;
  }
  ExpectUninstalled();
}

// A browser reads the manifest as its own user: whatever the umask, each
// manifest is 0644 and each directory made for it 0755 (a missing /etc/opt
// made by the superuser included); uninstalling removes the directories it
// made.
TEST_F(InstallerProcess, ModesAreSetWhateverTheUmask) {
  if (RegistryNamesManifests() || FDirectories.empty() || !fs::exists("/bin/sh")) {
    GTEST_SKIP() << "files take their folder's access list here";
  }
  std::vector<fs::path> missing;
  for (const fs::path& directory : FDirectories) {
    for (fs::path at = directory; at != FRoot && !fs::exists(at); at = at.parent_path()) {
      missing.push_back(at);
    }
  }
  ASSERT_FALSE(missing.empty());
  FWrapper = {"/bin/sh", "-c", "umask 077 && exec \"$0\" \"$@\""};
  ASSERT_EQ(Run({"-install"}), 0);
  ExpectInstalled();
  const fs::perms file = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                         fs::perms::others_read;
  const fs::perms directory = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec;
  for (std::size_t i = 0; i < FDirectories.size(); ++i) {
    EXPECT_EQ(fs::status(DirectoryManifest(i)).permissions(), file) << DirectoryManifest(i);
  }
  for (const fs::path& made : missing) {
    EXPECT_EQ(fs::status(made).permissions(), directory) << made;
  }
  ASSERT_EQ(Run({"-uninstall"}), 0);
  ExpectUninstalled();
  for (const fs::path& made : missing) EXPECT_FALSE(fs::exists(made)) << made;
}

// Registered for every user, a program that other users cannot start would
// only move the failure to their browsers: refused, naming where they stop.
TEST_F(InstallerProcess, RegisteringForEveryUserRefusesAnExecutableOthersCannotReach) {
  if (!RegistersForEveryUser()) GTEST_SKIP() << "needs the superuser on POSIX";
  for (fs::path above = FRoot.parent_path(); above != above.parent_path();
       above = above.parent_path()) {
    if ((fs::status(above).permissions() & fs::perms::others_exec) == fs::perms::none)
      GTEST_SKIP() << above << " is closed to other users";
  }
  const fs::path executable = FBin / "nxNMHost";
  struct Closed {
    fs::path path;
    fs::perms permissions;
  };
  const Closed cases[] = {
      {FBin, fs::perms::owner_all},
      {FBin, fs::perms::owner_all | fs::perms::others_read},
      {executable, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec},
      {executable, fs::perms::owner_all | fs::perms::others_read},
  };
  for (const Closed& closed : cases) {
    SCOPED_TRACE(closed.path.string());
    const fs::perms before = fs::status(closed.path).permissions();
    fs::permissions(closed.path, closed.permissions, fs::perm_options::replace);
    EXPECT_EQ(Run({"-install"}), 1);
    fs::permissions(closed.path, before, fs::perm_options::replace);
    EXPECT_NE(FErrors.find(closed.path.string() + ": other users"), std::string::npos) << FErrors;
    EXPECT_FALSE(fs::exists(FRoot / "sys"));
  }
  ASSERT_EQ(Run({"-install"}), 0);
  ExpectInstalled();
  ASSERT_EQ(Run({"-uninstall"}), 0);
  // A system folder that an earlier installation left closed to others keeps
  // their browsers from the manifest in it: said, naming the folder.
  const fs::path closedFolder = FRoot / "sys" / "etc" / "opt";
  fs::create_directories(closedFolder);
  fs::permissions(FRoot / "sys", fs::perms::owner_all | fs::perms::others_exec);
  fs::permissions(FRoot / "sys" / "etc", fs::perms::owner_all | fs::perms::others_exec);
  fs::permissions(closedFolder, fs::perms::owner_all, fs::perm_options::replace);
  EXPECT_EQ(Run({"-install"}), 1);
  EXPECT_NE(FErrors.find(closedFolder.string() + ": other users may not enter this folder"),
            std::string::npos)
      << FErrors;
  ASSERT_EQ(Run({"-uninstall"}), 0);
}

// A manifest under the host's name that names another program is that
// program's, and a browser's folder that was there before is the browser's:
// both stay.
TEST_F(InstallerProcess, UninstallingLeavesWhatItDidNotWrite) {
  if (FDirectories.size() < 2) GTEST_SKIP() << "no manifest directories here";
  fs::create_directories(FDirectories[0]);
  ASSERT_EQ(Run({"-install"}), 0);
  const std::string other = ExpectedManifest("/opt/other/nxNMHost");
  WriteBytes(DirectoryManifest(1), other);
  ASSERT_EQ(Run({"-uninstall"}), 0);
  EXPECT_EQ(ReadBytes(DirectoryManifest(1)), other);
  EXPECT_NE(FOutput.find("Left " + DirectoryManifest(1).string() +
                         ": it names another program, /opt/other/nxNMHost"),
            std::string::npos)
      << FOutput;
  EXPECT_FALSE(fs::exists(DirectoryManifest(0)));
  EXPECT_TRUE(fs::is_directory(FDirectories[0]));
  for (std::size_t i = 2; i < FDirectories.size(); ++i) {
    EXPECT_FALSE(fs::exists(FDirectories[i])) << FDirectories[i];
  }
  // The other program's manifest is left to it, and so is its directory.
  fs::remove(DirectoryManifest(1));
}

TEST_F(InstallerProcess, UninstallingLeavesTheKeyAndManifestOfAnotherProgram) {
  if (!RegistryNamesManifests()) GTEST_SKIP() << "no registry here";
  ASSERT_EQ(Run({"-install"}), 0);
  const std::u16string otherManifest = u"C:\\Other\\nxNMHost.json";
  {
    RegistryKey key;
    ASSERT_EQ(key.Open(RegistryRoot::CurrentUser, kRegistryKey, true), 0u);
    ASSERT_EQ(key.SetStringValue(u"", otherManifest), 0u);
  }
  const std::string other = ExpectedManifest("other.exe");
  WriteBytes(Manifest(), other);
  ASSERT_EQ(Run({"-uninstall"}), 0);
  EXPECT_FALSE(RegisteredManifestPath());
  EXPECT_EQ(ReadBytes(Manifest()), other);
  RegistryKey key;
  ASSERT_EQ(key.Open(RegistryRoot::CurrentUser, kRegistryKey, false), 0u);
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  ASSERT_EQ(key.QueryValue(u"", type, data), 0u);
  EXPECT_EQ(platform::RegistryStringData(data), otherManifest);
  EXPECT_NE(FOutput.find("Left HKEY_CURRENT_USER"), std::string::npos) << FOutput;
  EXPECT_NE(FOutput.find("Left " + Manifest().string()), std::string::npos) << FOutput;
}

// The NativeMessagingHosts key and the keys above it that installing made go
// again when empty; one that was there before stays.
TEST_F(InstallerProcess, UninstallingRemovesTheEmptyParentKeysInstallingMade) {
  if (!RegistryNamesManifests()) GTEST_SKIP() << "no registry here";
  const std::u16string hosts = u"\\SOFTWARE\\Google\\Chrome\\NativeMessagingHosts";
  const auto exists = [](std::u16string_view path) {
    RegistryKey key;
    return key.Open(RegistryRoot::LocalMachine, path, false) == 0;
  };
  DeleteRegistryKey(RegistryRoot::LocalMachine, hosts);
  const bool chrome = exists(u"\\SOFTWARE\\Google\\Chrome");
  const bool google = exists(u"\\SOFTWARE\\Google");
  ASSERT_EQ(Run({"-install"}), 0);
  ASSERT_TRUE(exists(hosts));
  ASSERT_EQ(Run({"-uninstall"}), 0);
  EXPECT_FALSE(exists(hosts));
  EXPECT_EQ(exists(u"\\SOFTWARE\\Google\\Chrome"), chrome);
  EXPECT_EQ(exists(u"\\SOFTWARE\\Google"), google);

  RegistryKey made;
  ASSERT_EQ(made.Open(RegistryRoot::LocalMachine, hosts, true), 0u);
  made = RegistryKey();
  ASSERT_EQ(Run({"-install"}), 0);
  ASSERT_EQ(Run({"-uninstall"}), 0);
  EXPECT_TRUE(exists(hosts));
}

TEST_F(InstallerProcess, InstallingAgainKeepsTheExtensionsAllowedBefore) {
  const std::string first = "abcdefghijklmnopabcdefghijklmnop",
                    second = "ponmlkjihgfedcbaponmlkjihgfedcba";
  const std::string own = "hgkdpmoeabfcjlnihgkdpmoeabfcjlni";
  const auto origins = [&](const fs::path& manifest) {
    std::vector<std::string> found;
    const std::string text = ReadBytes(manifest);
    const std::regex origin("chrome-extension://([a-p]{32})/");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), origin);
         it != std::sregex_iterator(); ++it) {
      found.push_back((*it)[1]);
    }
    return found;
  };
  ASSERT_EQ(Run({"-install", "-extension=" + first}), 0);
  ASSERT_EQ(Run({"-install"}), 0);
  EXPECT_EQ(origins(FirstManifest()), (std::vector<std::string>{own, first}));
  ASSERT_EQ(Run({"--install", "--extension=" + second, "--extension=" + first}), 0);
  EXPECT_EQ(origins(FirstManifest()), (std::vector<std::string>{own, first, second}));
  for (std::size_t i = 0; i < FDirectories.size(); ++i) {
    EXPECT_EQ(origins(DirectoryManifest(i)), (std::vector<std::string>{own, first, second}));
  }
}

// After the superuser registered for everyone, a user's browsers find the
// host, and the user's -status says so, and where.
TEST_F(InstallerProcess, AUsersStatusShowsTheRegistrationForEveryUser) {
  if (RegistryNamesManifests()) GTEST_SKIP() << "the registry's keys are shown here";
  const std::string sys = (FRoot / "sys").string();
  const fs::path directory = FRoot / "sys" / "etc/opt/chrome/native-messaging-hosts";
  const fs::path manifest = directory / (std::string(kHostName) + ".json");
  fs::create_directories(directory);
  WriteBytes(manifest, ExpectedManifest((FBin / "nxNMHost").string()));
  std::string program = (FBin / "nxNMHost").string();
  std::vector<std::string> arguments = {"-status", "-test-root=" + sys};
  const fs::path runtime = FRoot / "user-runtime";
  if (RegistersForEveryUser()) {
    // The superuser's status shows it anyway: ask as nobody.
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs setpriv";
    for (auto it = fs::recursive_directory_iterator(FRoot);
         it != fs::recursive_directory_iterator(); ++it) {
      fs::permissions(it->path(), fs::perms::all, fs::perm_options::add);
    }
    arguments.insert(arguments.begin(),
                     {"--reuid=65534", "--regid=65534", "--clear-groups", program});
    program = "/usr/bin/setpriv";
  }
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::all);
  ScopedEnvironment variable("XDG_RUNTIME_DIR", runtime.string());
  ChildProcess host(program, arguments);
  ASSERT_TRUE(host.Wait(kExitWait));
  if (host.ExitCode() >= 126) GTEST_SKIP() << "the host cannot be started: " << host.Errors();
  EXPECT_EQ(host.ExitCode(), 0) << host.Output() << host.Errors();
  EXPECT_NE(host.Output().find("Google Chrome (every user): registered by " + manifest.string() +
                               ", for this executable"),
            std::string::npos)
      << host.Output();
  EXPECT_NE(host.Output().find("Google Chrome (this user): not registered"), std::string::npos)
      << host.Output();
}

// Run from a terminal without an argument, the host explains itself instead
// of writing a binary frame and waiting for one.
TEST_F(InstallerProcess, NoArgumentFromATerminalGetsTheUsage) {
  const fs::path script = "/usr/bin/script";
  if (RegistryNamesManifests() || !fs::exists(script)) GTEST_SKIP() << "needs script(1)";
  ChildProcess run(script.string(), {"-q", "-e", "-c", (FBin / "nxNMHost").string(), "/dev/null"});
  run.CloseInput();
  ASSERT_TRUE(run.Wait(kExitWait));
  EXPECT_EQ(run.ExitCode(), 2) << run.Output();
  EXPECT_NE(run.Output().find("a browser starts this program"), std::string::npos) << run.Output();
  EXPECT_NE(run.Output().find("-install"), std::string::npos) << run.Output();
  EXPECT_EQ(run.Output().find("HostProtocolVersions"), std::string::npos) << run.Output();
}

}  // namespace
}  // namespace nx::test
