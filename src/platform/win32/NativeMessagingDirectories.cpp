#include "platform/NativeMessagingDirectories.h"

namespace nx::platform {

// The registry names the manifest; no directory is searched.
std::vector<std::u16string> NativeMessagingHostDirectories() { return {}; }

}  // namespace nx::platform
