#include "platform/NativeMessagingDirectories.h"

namespace nx::platform {

// The registry names the manifest; no directory is searched.
ManifestLocations NativeMessagingLocations(std::u16string_view /*systemRoot*/,
                                           ManifestScope /*scope*/) {
  return {};
}

}  // namespace nx::platform
