#include "platform/NativeMessagingDirectories.h"

#include <unistd.h>

#include "platform/FileOperations.h"
#include "platform/Process.h"
#include "platform/Shell.h"

namespace nx::platform {
namespace {

// Each browser's configuration directory below $XDG_CONFIG_HOME; it reads
// manifests from "NativeMessagingHosts" inside it. docs/ARCHITECTURE.md gives
// the sources of this table.
struct UserBrowser {
  const char16_t* browser;
  const char16_t* configuration;
  bool always;
};

constexpr UserBrowser kUserBrowsers[] = {
    {u"Google Chrome", u"google-chrome", true},
    {u"Google Chrome Beta", u"google-chrome-beta", false},
    {u"Google Chrome Unstable", u"google-chrome-unstable", false},
    {u"Chromium", u"chromium", true},
    {u"Brave", u"BraveSoftware/Brave-Browser", false},
    {u"Brave Beta", u"BraveSoftware/Brave-Browser-Beta", false},
    {u"Brave Nightly", u"BraveSoftware/Brave-Browser-Nightly", false},
    {u"Vivaldi", u"vivaldi", false},
    {u"Vivaldi Snapshot", u"vivaldi-snapshot", false},
    {u"Microsoft Edge", u"microsoft-edge", false},
    {u"Microsoft Edge Beta", u"microsoft-edge-beta", false},
    {u"Microsoft Edge Dev", u"microsoft-edge-dev", false},
    {u"Opera", u"opera", false},
    {u"Opera Beta", u"opera-beta", false},
    {u"Opera Developer", u"opera-developer", false},
    {u"Yandex Browser", u"yandex-browser", false},
    {u"Yandex Browser Beta", u"yandex-browser-beta", false},
};

// The system-wide directories; every channel of a browser shares its one.
// All are written by a system-wide installation: it serves every user and
// the browsers installed after it.
struct SystemBrowser {
  const char16_t* browser;
  const char16_t* base;
  const char16_t* directory;
};

constexpr SystemBrowser kSystemBrowsers[] = {
    {u"Google Chrome", u"/etc/opt", u"/etc/opt/chrome/native-messaging-hosts"},
    {u"Chromium", u"/etc", u"/etc/chromium/native-messaging-hosts"},
    {u"Brave", u"/etc/opt", u"/etc/opt/brave/native-messaging-hosts"},
    {u"Vivaldi", u"/etc/opt", u"/etc/opt/vivaldi/native-messaging-hosts"},
    {u"Microsoft Edge", u"/etc/opt", u"/etc/opt/edge/native-messaging-hosts"},
};

// Firefox reads its user's ~/.mozilla/native-messaging-hosts, then
// /usr/lib/mozilla/native-messaging-hosts (/usr/lib64/mozilla on some
// distributions, which read /usr/lib/mozilla too); a Firefox installed after
// the host finds them, like Chrome and Chromium.
constexpr char16_t kFirefox[] = u"Firefox";
constexpr char16_t kFirefoxUserDirectory[] = u"/.mozilla/native-messaging-hosts";
constexpr char16_t kFirefoxSystemBase[] = u"/usr/lib";
constexpr char16_t kFirefoxSystemDirectory[] = u"/usr/lib/mozilla/native-messaging-hosts";

// Sandboxed packages of the same browsers, by where they keep their data.
struct SandboxedBrowser {
  const char16_t* browser;
  const char16_t* data;  // below the home directory
  bool flatpak;
};

constexpr SandboxedBrowser kSandboxedBrowsers[] = {
    {u"Google Chrome (Flatpak)", u".var/app/com.google.Chrome", true},
    {u"Chromium (Flatpak)", u".var/app/org.chromium.Chromium", true},
    {u"Brave (Flatpak)", u".var/app/com.brave.Browser", true},
    {u"Vivaldi (Flatpak)", u".var/app/com.vivaldi.Vivaldi", true},
    {u"Microsoft Edge (Flatpak)", u".var/app/com.microsoft.Edge", true},
    {u"Opera (Flatpak)", u".var/app/com.opera.Opera", true},
    {u"Yandex Browser (Flatpak)", u".var/app/ru.yandex.Browser", true},
    {u"Firefox (Flatpak)", u".var/app/org.mozilla.firefox", true},
    {u"Chromium (Snap)", u"snap/chromium", false},
    {u"Brave (Snap)", u"snap/brave", false},
    {u"Opera (Snap)", u"snap/opera", false},
    {u"Firefox (Snap)", u"snap/firefox", false},
};

constexpr char16_t kFlatpakAdvice[] =
    u"a Flatpak browser starts native hosts inside its sandbox, where the host cannot reach the "
    u"password manager; use the browser from your distribution's packages";
constexpr char16_t kSnapAdvice[] =
    u"a Snap browser may start only the native hosts inside its own confinement; use the browser "
    u"from your distribution's packages";

std::u16string WithoutTrailingSlashes(std::u16string path) {
  while (path.size() > 1 && path.back() == u'/') path.pop_back();
  return path;
}

}  // namespace

ManifestLocations NativeMessagingLocations(std::u16string_view systemRoot, ManifestScope scope) {
  ManifestLocations locations;
  const bool superuser = ::geteuid() == 0;
  if (superuser || scope == ManifestScope::Read) {
    std::u16string root(systemRoot);
    while (!root.empty() && root.back() == u'/') root.pop_back();
    for (const SystemBrowser& entry : kSystemBrowsers) {
      locations.directories.push_back(
          {entry.browser, root + entry.directory, root + entry.base, true, true});
    }
    locations.directories.push_back(
        {kFirefox, root + kFirefoxSystemDirectory, root + kFirefoxSystemBase, true, true, true});
    if (superuser) return locations;
  }
  // A browser reads its user's own manifest before the system-wide one.
  std::vector<ManifestDirectory> systemWide = std::move(locations.directories);
  locations.directories.clear();
  const std::u16string home = WithoutTrailingSlashes(UserProfileFolder());
  // The browsers' own rule: $XDG_CONFIG_HOME when it is an absolute path,
  // otherwise ~/.config.
  std::u16string config = EnvironmentVariable(u"XDG_CONFIG_HOME");
  if (config.empty() || config.front() != u'/') {
    if (home.empty()) {
      locations.problem = u"the home directory is unknown (HOME is not set)";
      locations.directories = std::move(systemWide);
      return locations;
    }
    config = home + u"/.config";
  }
  config = WithoutTrailingSlashes(config);
  for (const UserBrowser& entry : kUserBrowsers) {
    const std::u16string own = config + u"/" + entry.configuration;
    // Only Chrome's and Chromium's own directories may be made for the
    // manifest; the others are the browser's and stay.
    locations.directories.push_back({entry.browser, own + u"/NativeMessagingHosts",
                                     entry.always ? config : own,
                                     entry.always || DirectoryExists(own), false});
  }
  // Firefox's is in the home directory whatever XDG_CONFIG_HOME says.
  if (!home.empty())
    locations.directories.push_back(
        {kFirefox, home + kFirefoxUserDirectory, home, true, false, true});
  for (ManifestDirectory& place : systemWide) locations.directories.push_back(std::move(place));
  if (!home.empty()) {
    for (const SandboxedBrowser& entry : kSandboxedBrowsers) {
      if (DirectoryExists(home + u"/" + entry.data)) {
        locations.unserved.push_back({entry.browser, entry.flatpak ? kFlatpakAdvice : kSnapAdvice});
      }
    }
  }
  return locations;
}

}  // namespace nx::platform
