#pragma once
// The browsers that start the host, told apart by their executable's file
// name as this system's builds name it (letter case ignored; a bare file name
// works as well as a full path). docs/ARCHITECTURE.md has both tables.
#include <string_view>

namespace nx::platform {

enum class BrowserExecutable {
  None,
  // Chrome, and the Chromium family that shares Chrome's listener slot.
  ChromeFamily,
  YandexBrowser,
  // Opera's Chromium-based builds only.
  OperaChromium,
  ComodoDragon,
  Firefox,
};

BrowserExecutable BrowserOfExecutable(std::u16string_view path);

}  // namespace nx::platform
