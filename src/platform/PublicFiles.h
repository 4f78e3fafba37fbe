#pragma once
// Files and directories that other users' programs read: a browser reads a
// native-messaging manifest as the user it runs for, and starts the program
// the manifest names as that user. Their modes are set, never left to the
// process's umask.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SystemError.h"

namespace nx::platform {

// Creates the file anew with the bytes (the caller has deleted any file of
// that name; an entry that reappeared in between fails the call instead of
// being written through), readable by everyone: mode 0644 on POSIX; on
// Windows it takes its folder's access list. A failure names the call and
// the file.
ErrorOr<void> CreatePublicFile(std::u16string_view path, const void* data, std::size_t size);

// Creates a directory and every missing parent, each one made searchable by
// everyone (0755 on POSIX); `made` receives the directories made, innermost
// first. A failure names the directory that could not be made, a file in the
// way failing as "already exists"; `made` then holds those made before it.
ErrorOr<void> CreatePublicDirectoryPath(std::u16string_view path,
                                        std::vector<std::u16string>& made);

// Where another user is stopped on the way to `path`: the first directory
// they cannot search, or the file itself when they cannot read it (with
// `execute`, read and run it), with the reason in `reason`. Empty when any
// user can reach it. On Windows, where folders carry access lists that a
// user's rights decide, nothing is checked: always empty.
std::u16string PlaceOthersCannotReach(std::u16string_view path, bool execute,
                                      std::u16string& reason);

// Whether two paths name the same file by their text: exactly on POSIX,
// whatever the letter case on Windows.
bool SamePathText(std::u16string_view left, std::u16string_view right);

}  // namespace nx::platform
