#pragma once
// The browsers that start the host, told apart by their executable's file
// name as this system's builds name it (letter case ignored; a bare file name
// works as well as a full path). docs/ARCHITECTURE.md has both tables.
#include <span>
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

// One file name of this system's browsers, lower case: the file is its
// browser's unless `accepts`, when there is one, turns it down (it may read
// the file).
struct BrowserExecutableName {
  std::u16string_view fileName;
  BrowserExecutable browser;
  bool (*accepts)(std::u16string_view path) = nullptr;
};

// This system's table (one per system).
std::span<const BrowserExecutableName> BrowserExecutableNames() noexcept;

}  // namespace nx::platform
