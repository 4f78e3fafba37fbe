#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/SystemError.h"

namespace nx::platform {

inline constexpr std::int32_t kShowNormal = 1;  // SW_SHOWNORMAL

// The user's profile folder without a trailing separator: SHGetFolderPathW
// (CSIDL_PROFILE) on Windows, $HOME or the password database on POSIX. Empty
// when it cannot be determined.
std::u16string UserProfileFolder();

struct ShellExecuteRequest {
  std::u16string_view operation;  // empty: the default verb
  std::u16string_view fileName;
  std::u16string_view parameters;
  std::u16string_view directory;  // empty: the current one
  std::int32_t showCommand = kShowNormal;
};

// Starts a program or opens a document and returns at once; a failure names
// the call and the file. ShellExecuteW on Windows. On POSIX the
// file is started as a program without a shell, its parameters split by the
// host's command-line tokenizer, with standard input and output on /dev/null
// (they are the browser's channel); operation and show command do not apply,
// and a background thread reaps the child when it ends.
ErrorOr<void> StartShellRequest(const ShellExecuteRequest& request);

}  // namespace nx::platform
