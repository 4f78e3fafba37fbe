#include "platform/NativeMessagingDirectories.h"

namespace nx::platform {

// The registry names the manifest; no directory is searched.
ManifestLocations NativeMessagingLocations(std::u16string_view /*systemRoot*/,
                                           ManifestScope /*scope*/) {
  ManifestLocations locations;
  locations.registryKeys.push_back({u"Chromium-family browsers", false});
  locations.registryKeys.push_back({u"Firefox", true});
  return locations;
}

}  // namespace nx::platform
