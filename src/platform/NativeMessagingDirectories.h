#pragma once
// Where Chromium-family browsers look for native-messaging manifests on
// systems without a registry.
#include <string>
#include <vector>

namespace nx::platform {

// The directories into which a native-messaging host puts "<name>.json" so
// that the browsers find it; empty where a registry names the manifest
// instead (Windows).
//
// On POSIX, for the superuser (effective uid 0) the per-machine ones:
//   /etc/opt/chrome/native-messaging-hosts, /etc/chromium/native-messaging-hosts
// and for any other user, who cannot write those, the per-user ones below
// $XDG_CONFIG_HOME (or ~/.config):
//   google-chrome/NativeMessagingHosts, chromium/NativeMessagingHosts
//
// For tests only: the environment variable NXNMHOST_TEST_SYSTEM_ROOT, when
// set, is put in front of the per-machine directories, so that a test run as
// root writes into a temporary tree instead of /etc. The per-user ones follow
// HOME and XDG_CONFIG_HOME.
std::vector<std::u16string> NativeMessagingHostDirectories();

inline constexpr char16_t kTestSystemRootVariable[] = u"NXNMHOST_TEST_SYSTEM_ROOT";

}  // namespace nx::platform
