#pragma once
// Where Chromium-family browsers and Firefox look for native-messaging
// manifests: directories, browser by browser, or registry keys that name the
// manifest file, by browser family.
#include <string>
#include <string_view>
#include <vector>

namespace nx::platform {

// One directory a browser reads "<host name>.json" from.
struct ManifestDirectory {
  // The browser as a person names it ("Brave", "Google Chrome Beta").
  std::u16string browser;
  std::u16string directory;
  // The directory above which nothing was made for the manifest (~/.config,
  // /etc/opt, or the configuration directory of a browser that had to be
  // there): directories made for a manifest are removed again, when empty, up
  // to it, never it.
  std::u16string base;
  // Whether the browser is there to read it: its configuration directory
  // exists. Chrome and Chromium always count, so that a browser installed
  // after the host finds it.
  bool browserFound = false;
  // A system-wide directory, read by the browsers of every user.
  bool systemWide = false;
  // Firefox reads it: its manifest names the extensions it allows by their
  // add-on ids ("allowed_extensions"), and it refuses one that also names
  // Chromium's origins.
  bool firefox = false;
};

// A browser found in a form the host cannot serve (a sandbox that starts the
// host inside it), with what the user can do instead.
struct UnservedBrowser {
  std::u16string browser;
  std::u16string advice;
};

// A browser family that finds the manifest through the registry: the default
// value of a key under HKEY_LOCAL_MACHINE (every user) or HKEY_CURRENT_USER
// (read first) names the manifest file.
struct ManifestRegistryKey {
  // The family as a person names it ("Chromium-family browsers").
  std::u16string browsers;
  // Firefox's key, whose manifest names the add-on ids it allows.
  bool firefox = false;
};

struct ManifestLocations {
  std::vector<ManifestDirectory> directories;
  // The same for every scope; empty where no browser reads a registry (POSIX).
  std::vector<ManifestRegistryKey> registryKeys;
  std::vector<UnservedBrowser> unserved;
  // Set when the per-user directories cannot be named (no home directory).
  std::u16string problem;
};

// Which places: those a registration writes, or every place whose manifest
// this user's browsers read.
enum class ManifestScope { Register, Read };

// The places a registration writes: for the superuser (effective uid 0) the
// system-wide directories under /etc (Firefox's under /usr/lib/mozilla), for
// anyone else the per-user ones below $XDG_CONFIG_HOME (or ~/.config; Firefox's
// in ~/.mozilla). To read: for anyone but the superuser the
// per-user ones and then the system-wide ones. On Windows no directory is
// listed: the registry keys of the Chromium family and of Firefox name the
// manifest instead.
//
// `systemRoot` is put in front of every system-wide path; tests pass a
// temporary tree so that a run as root does not write into /etc. The
// per-user places follow HOME and XDG_CONFIG_HOME.
ManifestLocations NativeMessagingLocations(std::u16string_view systemRoot,
                                           ManifestScope scope = ManifestScope::Register);

}  // namespace nx::platform
