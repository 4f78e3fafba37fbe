#pragma once
#include <string_view>

#include "base/WideString.h"

namespace nx {

// Full path of the running executable (cached once known).
WideString GetExeFileName();
// Full path of the module that holds the running code; here the executable.
WideString GetThisModuleFileName();
// The password-manager application beside this module.
WideString GetPasswordManagerExeFileName();
// The user's profile folder with a trailing separator; empty when unknown.
WideString GetUserProfileFolder();

// Path splitting. Backslash and colon end a directory part everywhere; on
// POSIX the system's "/" does as well (platform::PathSeparator).
WideString ExtractFilePath(std::u16string_view path);
WideString ExtractFileName(std::u16string_view path);
WideString IncludeTrailingBackslash(std::u16string_view text);
WideString ExcludeTrailingBackslash(std::u16string_view text);

// Turns an extended-length module name (\\?\D:\Dir\Host.exe) into a plain
// drive path: everything before a drive letter whose ":\" starts at the third
// character or later is dropped. Other names stay as they are.
WideString NormalizeModuleFileName(std::u16string_view path);

// ExtractFilePath of the module path followed by "nxpass.exe".
WideString PasswordManagerExeFileNameBeside(std::u16string_view modulePath);

}  // namespace nx
