#pragma once
#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/Messages.h"
#include "base/WideString.h"

namespace nx {

// A window's class name (at most 255 characters); empty when the handle is
// no window or the name cannot be read.
WideString GetWindowClassName(platform::WindowHandle window);

// How long reading another process's window text may take.
inline constexpr unsigned kWindowCaptionTimeoutMs = 13000;

// A window's text (at most 1023 characters); empty when the handle is no
// window or the text cannot be read. Another process's window is asked
// with a timed message, so a hung process blocks the caller for at most
// kWindowCaptionTimeoutMs.
WideString GetWindowCaption(platform::WindowHandle window);

// The handle is a window and belongs to the running process.
bool IsWindowOfCurrentProcess(platform::WindowHandle window);

// The first descendant (depth first) that passes `test`; false and 0 when
// none does or the search fails.
bool FindChildWindow(platform::WindowHandle window,
                     const std::function<bool(platform::WindowHandle)>& test,
                     platform::WindowHandle& found);

// The executable path of the process that owns the window; empty for 0.
WideString GetWindowProcessFileName(platform::WindowHandle window);

// Whether a window class is one of the Chromium browser frame classes
// (compared exactly, letter case included).
bool IsChromeWindowClassName(std::u16string_view className);

// Full path of a process's executable in plain drive form; empty when the
// process cannot be opened or its path not read.
WideString GetProcessFileName(std::uint32_t processId);

// Major number of a file's version; 0 without a version resource.
std::uint32_t GetFileMajorVersion(std::u16string_view path);

// The process that started this one when it is a browser (by its
// executable's name, as the tests below have it, Firefox's included); 0
// otherwise.
std::uint32_t StartingBrowserProcessId();

// Browser tests on the executable's file name (letter case ignored); a bare
// file name works as well as a full path. They know the Linux executables
// too: Chrome's test those of Chrome, Chromium, Brave, Edge and Vivaldi (the
// family that shares Chrome's listener slot), Yandex's "yandex_browser" and
// Opera's "opera".
bool IsChromeExeFile(std::u16string_view path);

// The listener slot of the password manager's block that a browser's host
// takes, by the browser's executable (the tests below, in this order). The
// block has no slot for Firefox: its host takes none.
enum class BrowserListenerSlot { None, GoogleChrome, YandexBrowser, OperaChromium, ComodoDragon };
BrowserListenerSlot ListenerSlotOfExecutable(std::u16string_view path);
// Firefox: "firefox.exe", and on Linux "firefox", Debian's "firefox-esr" and
// "firefox-bin".
bool IsFirefoxExeFile(std::u16string_view path);
// One of the browsers above, with a listener slot or without.
bool IsBrowserExeFile(std::u16string_view path);
bool IsYandexBrowserExeFile(std::u16string_view path);
bool IsComodoDragonExeFile(std::u16string_view path);
// Needs the full path: only version 15 and later is the Chromium-based build.
bool IsOperaChromiumExeFile(std::u16string_view path);
// The same decision with the version given.
bool IsOperaChromiumExeFile(std::u16string_view path, std::uint32_t majorVersion);

}  // namespace nx
