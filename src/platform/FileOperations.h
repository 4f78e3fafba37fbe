#pragma once
// File operations with Windows' meaning: attributes, deletion, creating a
// file with its content, creating directories.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/SystemError.h"

namespace nx::platform {

// No such file (INVALID_FILE_ATTRIBUTES).
inline constexpr std::uint32_t kNoFileAttributes = 0xFFFFFFFFu;

// Whether a file (not a directory) of that name exists. On POSIX a symbolic
// link counts as the file it names, and a dangling one as a file too, so that
// it is replaced rather than followed.
bool FileExists(std::u16string_view path);

// A file's attributes: the attribute word on Windows, the permission bits on
// POSIX. kNoFileAttributes when it cannot be read.
std::uint32_t FileAttributes(std::u16string_view path);
bool SetFileAttributesOf(std::u16string_view path, std::uint32_t attributes);
// Makes a file deletable: FILE_ATTRIBUTE_NORMAL on Windows, where a read-only
// file cannot be deleted. On POSIX a file's own mode does not stop its
// deletion, so nothing changes. Links are never followed.
bool SetFileAttributesNormal(std::u16string_view path);

// Deletes a file; a failure names the call and the file.
ErrorOr<void> RemoveFile(std::u16string_view path);

// Creates the file, writes `size` bytes and closes it; a failure names the
// call and the file. On Windows a file of that name is replaced; on POSIX
// the caller deletes it first and the file is made anew (an entry that
// reappeared in between, a link for instance, fails the call instead of being
// written through), with mode 0644 whatever the umask.
ErrorOr<void> CreateFileWithContent(std::u16string_view path, const void* data, std::size_t size);

// Creates a directory and every missing parent, so that it exists afterwards;
// a failure names the directory that could not be made (a parent, perhaps),
// a file in the way failing as "already exists".
ErrorOr<void> CreateDirectoryPath(std::u16string_view path);

// Whether a directory (or a link to one) of that name exists.
bool DirectoryExists(std::u16string_view path);

// Removes a directory only when it is empty; false otherwise.
bool RemoveEmptyDirectory(std::u16string_view path);

// A file written only at its end (a log). An existing file is used only when
// it is a regular file (never a link, a reparse point, a device or a FIFO,
// and never waited on) and, where the system has owners and links, the
// caller's own with one name; a missing one is made anew (never an existing
// one), readable and writable by its user alone where the system has modes.
// Closed when destroyed. Append returns 0 or the system's error code.
class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // A failure names what was wrong and the file.
  ErrorOr<void> Open(std::u16string_view path);
  bool IsOpen() const noexcept { return FHandle != -1; }
  // Writes all the bytes at the end of the file.
  std::uint32_t Append(const void* data, std::size_t size);
  // The file's size now; 0 when it is not open.
  std::uint64_t Size() const;
  void Close() noexcept;

 private:
  std::intptr_t FHandle = -1;
};

// Renames `from` to `to`, replacing a file of that name.
std::uint32_t ReplaceFileByRenaming(std::u16string_view from, std::u16string_view to);

// Reads a whole file of at most `maxSize` bytes into `bytes`. Returns 0 or the
// system's error code; a larger file is refused (EFBIG, ERROR_FILE_TOO_LARGE)
// without reading it.
std::uint32_t ReadSmallFile(std::u16string_view path, std::size_t maxSize, std::string& bytes);

}  // namespace nx::platform
