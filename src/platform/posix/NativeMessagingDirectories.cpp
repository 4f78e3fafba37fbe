#include "platform/NativeMessagingDirectories.h"

#include <unistd.h>

#include "platform/Process.h"
#include "platform/Shell.h"

namespace nx::platform {

std::vector<std::u16string> NativeMessagingHostDirectories() {
  if (::geteuid() == 0) {
    // Only for tests: a temporary tree in place of the system's root.
    std::u16string root = EnvironmentVariable(kTestSystemRootVariable);
    while (!root.empty() && root.back() == u'/') root.pop_back();
    return {root + u"/etc/opt/chrome/native-messaging-hosts",
            root + u"/etc/chromium/native-messaging-hosts"};
  }
  // The browsers' own rule: $XDG_CONFIG_HOME when it is an absolute path,
  // otherwise ~/.config.
  std::u16string config = EnvironmentVariable(u"XDG_CONFIG_HOME");
  if (config.empty() || config.front() != u'/') {
    const std::u16string home = UserProfileFolder();
    if (home.empty()) return {};
    config = home + u"/.config";
  }
  while (config.size() > 1 && config.back() == u'/') config.pop_back();
  return {config + u"/google-chrome/NativeMessagingHosts", config + u"/chromium/NativeMessagingHosts"};
}

}  // namespace nx::platform
