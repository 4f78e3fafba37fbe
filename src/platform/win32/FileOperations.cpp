/*
 * Wraps Win32 file calls behind UTF-16 paths: attribute queries, deletion, whole-file writes,
 * recursive folder creation, an append-only log handle, rename-over and a bounded read. Each call
 * passes its path through ToWide. Failures come back in one of two forms. Some calls return
 * SystemError values holding the Win32 code, the failing call's name and the path. Others return
 * raw error codes, with 0 meaning success. A local FileHandle owns each temporary handle and
 * closes it on every early return. AppendFile keeps its handle as an integer, -1 meaning closed,
 * so Append, Size and Close check it first.
 */
#include "platform/FileOperations.h"

#include <windows.h>

#include <string>

#include "platform/win32/Wide.h"

namespace nx::platform {
namespace {

// Owns one Win32 handle and closes it when destroyed, unless Release or Close already set it to
// INVALID_HANDLE_VALUE. Copying is deleted, so no handle can be closed twice.
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : FHandle(handle) {}
  ~FileHandle() {
    if (FHandle != INVALID_HANDLE_VALUE) ::CloseHandle(FHandle);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  HANDLE Get() const noexcept { return FHandle; }
  // Gives the handle to the caller and leaves INVALID_HANDLE_VALUE behind, so the destructor
  // closes nothing.
  HANDLE Release() noexcept {
    const HANDLE handle = FHandle;
    FHandle = INVALID_HANDLE_VALUE;
    return handle;
  }
  // Closes now, reporting whether the close succeeded.
  bool Close() noexcept {
    const BOOL closed = ::CloseHandle(FHandle);
    // Marking the handle invalid after the call keeps the destructor from closing it again,
    // whether or not CloseHandle succeeded.
    FHandle = INVALID_HANDLE_VALUE;
    return closed != FALSE;
  }

 private:
  HANDLE FHandle;
};

}  // namespace

// Only a non-directory counts. A missing path or a failed query gives INVALID_FILE_ATTRIBUTES, and
// so false.
bool FileExists(std::u16string_view path) {
  const DWORD attributes = ::GetFileAttributesW(ToWide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Returns the raw attributes, or INVALID_FILE_ATTRIBUTES when the query fails, so callers must
// check for that value before testing bits.
std::uint32_t FileAttributes(std::u16string_view path) {
  return ::GetFileAttributesW(ToWide(path).c_str());
}

bool SetFileAttributesOf(std::u16string_view path, std::uint32_t attributes) {
  return ::SetFileAttributesW(ToWide(path).c_str(), attributes) != FALSE;
}

bool SetFileAttributesNormal(std::u16string_view path) {
  return SetFileAttributesOf(path, FILE_ATTRIBUTE_NORMAL);
}

ErrorOr<void> RemoveFile(std::u16string_view path) {
  if (::DeleteFileW(ToWide(path).c_str()) == FALSE)
    return SystemError{::GetLastError(), u"DeleteFileW", std::u16string(path)};
  return {};
}

// Creates or truncates the file (CREATE_ALWAYS) and shares it with no one while writing. All bytes
// go out in one WriteFile. A failed close is reported as well.
ErrorOr<void> CreateFileWithContent(std::u16string_view path, const void* data, std::size_t size) {
  const std::u16string name(path);
  FileHandle file(::CreateFileW(ToWide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.Get() == INVALID_HANDLE_VALUE)
    return SystemError{::GetLastError(), u"CreateFileW", name};
  if (size > 0) {
    DWORD written = 0;
    // One WriteFile takes at most a DWORD count, so larger buffers are refused rather than cut
    // short by the cast.
    if (size > MAXDWORD) return SystemError{ERROR_INVALID_PARAMETER, u"WriteFile", name};
    if (!::WriteFile(file.Get(), data, static_cast<DWORD>(size), &written, nullptr)) {
      return SystemError{::GetLastError(), u"WriteFile", name};
    }
    // A short write that reports no error still counts as a failure.
    if (written != size) return SystemError{ERROR_WRITE_FAULT, u"WriteFile", name};
  }
  if (!file.Close()) return SystemError{::GetLastError(), u"CloseHandle", name};
  return {};
}

ErrorOr<void> CreateDirectoryPath(std::u16string_view path) {
  while (path.size() > 1 && (path.back() == u'\\' || path.back() == u'/')) path.remove_suffix(1);
  if (path.empty()) return SystemError{ERROR_PATH_NOT_FOUND, u"CreateDirectoryW", {}};
  const std::wstring widePath = ToWide(path);
  const DWORD attributes = ::GetFileAttributesW(widePath.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
    // A file in the way.
    return SystemError{ERROR_ALREADY_EXISTS, u"CreateDirectoryW", std::u16string(path)};
  }
  // Recursion stops at a drive root (a separator right after a colon) and at a leading separator;
  // those must already exist.
  const std::size_t parentEnd = path.find_last_of(u"\\/");
  if (parentEnd != std::u16string_view::npos && parentEnd > 0 && path[parentEnd - 1] != u':') {
    if (ErrorOr<void> parent = CreateDirectoryPath(path.substr(0, parentEnd)); parent.IsError())
      return parent;
  }
  if (::CreateDirectoryW(widePath.c_str(), nullptr) != FALSE) return {};
  const DWORD error = ::GetLastError();
  // Another process making the same folder meanwhile is not an error.
  if (error == ERROR_ALREADY_EXISTS) return {};
  return SystemError{error, u"CreateDirectoryW", std::u16string(path)};
}

AppendFile::~AppendFile() { Close(); }

// Opens a log for appending and creates it only when it is missing. The checks after opening
// examine the opened handle rather than looking the path up again.
ErrorOr<void> AppendFile::Open(std::u16string_view path) {
  // Any handle already held is closed first, so a failed Open leaves the object closed.
  Close();
  const std::u16string name(path);
  // Others may read the log while it grows. A reparse point (a symbolic link,
  // a junction) is opened itself, never followed, and then refused below; a
  // missing file is made anew, never an existing one taken over on the way.
  constexpr DWORD kFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE opened = ::CreateFileW(ToWide(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ, nullptr, OPEN_EXISTING, kFlags, nullptr);
  if (opened == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_NOT_FOUND) {
    opened = ::CreateFileW(ToWide(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ, nullptr, CREATE_NEW, kFlags, nullptr);
  }
  if (opened == INVALID_HANDLE_VALUE) return SystemError{::GetLastError(), u"CreateFileW", name};
  // From here on, every refusal returns through the FileHandle destructor, which closes the
  // handle.
  FileHandle file(opened);
  // Only a file on a disk (no pipe, device or console), no directory, no
  // reparse point, and with no other name.
  if (::GetFileType(file.Get()) != FILE_TYPE_DISK)
    return SystemError{ERROR_INVALID_FUNCTION, u"refusing (not a regular file)", name};
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(file.Get(), &information))
    return SystemError{::GetLastError(), u"GetFileInformationByHandle", name};
  if ((information.dwFileAttributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return SystemError{ERROR_INVALID_FUNCTION, u"refusing (not a regular file)", name};
  }
  if (information.nNumberOfLinks != 1)
    return SystemError{ERROR_TOO_MANY_LINKS, u"refusing (a file with more names)", name};
  // The handle leaves FileHandle's ownership only once every check has passed.
  FHandle = reinterpret_cast<std::intptr_t>(file.Release());
  return {};
}

// Writes the whole buffer in pieces of at most 0x40000000 bytes, each time advancing by what
// WriteFile reports. Returns 0 or a Win32 error code. Example: 0x90000000 bytes takes at least
// three calls, of 0x40000000, 0x40000000 and 0x10000000.
std::uint32_t AppendFile::Append(const void* data, std::size_t size) {
  if (FHandle == -1) return ERROR_INVALID_HANDLE;
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!::WriteFile(reinterpret_cast<HANDLE>(FHandle), bytes, chunk, &written, nullptr))
      return ::GetLastError();
    // A call that succeeds but writes nothing would otherwise make the loop spin forever.
    if (written == 0) return ERROR_WRITE_FAULT;
    bytes += written;
    size -= written;
  }
  return 0;
}

// Gives 0 both when the file is closed and when the size query fails, so 0 alone cannot tell an
// empty file from an error.
std::uint64_t AppendFile::Size() const {
  LARGE_INTEGER size{};
  if (FHandle == -1 || !::GetFileSizeEx(reinterpret_cast<HANDLE>(FHandle), &size)) return 0;
  return static_cast<std::uint64_t>(size.QuadPart);
}

void AppendFile::Close() noexcept {
  if (FHandle != -1) ::CloseHandle(reinterpret_cast<HANDLE>(FHandle));
  FHandle = -1;
}

// Returns 0 on success or the Win32 error code. MOVEFILE_REPLACE_EXISTING lets an existing target
// be overwritten.
std::uint32_t ReplaceFileByRenaming(std::u16string_view from, std::u16string_view to) {
  return ::MoveFileExW(ToWide(from).c_str(), ToWide(to).c_str(), MOVEFILE_REPLACE_EXISTING)
             ? 0
             : ::GetLastError();
}

bool DirectoryExists(std::u16string_view path) {
  const DWORD attributes = ::GetFileAttributesW(ToWide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// RemoveDirectoryW fails on a folder that still has entries.
bool RemoveEmptyDirectory(std::u16string_view path) {
  return ::RemoveDirectoryW(ToWide(path).c_str()) != FALSE;
}

// Reads the whole file with one ReadFile while others may still read or write it. Anything larger
// than maxSize is refused with ERROR_FILE_TOO_LARGE. Returns 0 or a Win32 error code, and bytes is
// cleared first in every case.
std::uint32_t ReadSmallFile(std::u16string_view path, std::size_t maxSize, std::string& bytes) {
  bytes.clear();
  FileHandle file(::CreateFileW(ToWide(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.Get() == INVALID_HANDLE_VALUE) return ::GetLastError();
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.Get(), &size)) return ::GetLastError();
  if (size.QuadPart < 0 || static_cast<std::uint64_t>(size.QuadPart) > maxSize)
    return ERROR_FILE_TOO_LARGE;
  bytes.resize(static_cast<std::size_t>(size.QuadPart));
  DWORD read = 0;
  if (!bytes.empty() &&
      !::ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)) {
    return ::GetLastError();
  }
  // The string shrinks to the count actually read. For an empty file ReadFile is skipped and read
  // stays 0.
  bytes.resize(read);
  return 0;
}

}  // namespace nx::platform
