#pragma once
#include <cstdint>
#include <string_view>

#include "base/WideString.h"

namespace nx {

// Whether a window class is one of the Chromium browser frame classes
// (compared exactly, letter case included).
bool IsChromeWindowClassName(std::u16string_view className);

// Full path of a process's executable in plain drive form; empty when the
// process cannot be opened or its path not read.
WideString GetProcessFileName(std::uint32_t processId);

// The process that started this one when it is a browser (by its
// executable's name, as the tests below have it, Firefox's included); 0
// otherwise.
std::uint32_t StartingBrowserProcessId();

// Browser tests on the executable's file name (letter case ignored), as this
// system's browsers name theirs (platform/BrowserExecutables.h); a bare file
// name works as well as a full path. Chrome's test takes the family that
// shares Chrome's listener slot.
bool IsChromeExeFile(std::u16string_view path);

// The listener slot of the password manager's block that a browser's host
// takes, by the browser's executable (the tests below, in this order). The
// block has no slot for Firefox: its host takes none.
enum class BrowserListenerSlot { None, GoogleChrome, YandexBrowser, OperaChromium, ComodoDragon };
BrowserListenerSlot ListenerSlotOfExecutable(std::u16string_view path);
bool IsFirefoxExeFile(std::u16string_view path);
// One of the browsers above, with a listener slot or without.
bool IsBrowserExeFile(std::u16string_view path);
bool IsYandexBrowserExeFile(std::u16string_view path);
bool IsComodoDragonExeFile(std::u16string_view path);
// Needs the full path on Windows, where only the Chromium-based build's
// version (15 and later) tells it from the older Opera of the same name.
bool IsOperaChromiumExeFile(std::u16string_view path);

}  // namespace nx
