#pragma once
#include <cstdint>
#include <string_view>

#include "support/WideString.h"

namespace nx {

// Whether a window class is one of the Chromium browser frame classes
// (compared exactly, letter case included).
bool IsChromeWindowClassName(std::u16string_view className);

// Full path of a process's executable in plain drive form; empty when the
// process cannot be opened or its path not read.
WideString GetProcessFileName(std::uint32_t processId);

// Major number of a file's version; 0 without a version resource.
std::uint32_t GetFileMajorVersion(std::u16string_view path);

// Browser tests on the executable's file name (letter case ignored); a bare
// file name works as well as a full path.
bool IsChromeExeFile(std::u16string_view path);
bool IsYandexBrowserExeFile(std::u16string_view path);
bool IsComodoDragonExeFile(std::u16string_view path);
// Needs the full path: only version 15 and later is the Chromium-based build.
bool IsOperaChromiumExeFile(std::u16string_view path);
// The same decision with the version given.
bool IsOperaChromiumExeFile(std::u16string_view path, std::uint32_t majorVersion);

}  // namespace nx
