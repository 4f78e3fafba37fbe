#include "platform/PublicFiles.h"

#include "platform/FileOperations.h"
#include "platform/Text.h"

namespace nx::platform {

// A new file or folder takes its folder's access list: nothing to set.

ErrorOr<void> CreatePublicFile(std::u16string_view path, const void* data, std::size_t size) {
  return CreateFileWithContent(path, data, size);
}

ErrorOr<void> CreatePublicDirectoryPath(std::u16string_view path,
                                        std::vector<std::u16string>& made) {
  made.clear();
  // The folders missing now, innermost first, are those the call makes.
  std::vector<std::u16string> missing;
  std::u16string folder(path);
  while (!folder.empty() && (folder.back() == u'\\' || folder.back() == u'/')) folder.pop_back();
  while (!folder.empty() && !DirectoryExists(folder)) {
    missing.push_back(folder);
    const std::size_t separator = folder.find_last_of(u"\\/");
    if (separator == std::u16string::npos || separator == 0) break;
    folder.resize(separator);
    if (folder.size() == 2 && folder[1] == u':') break;  // a drive
  }
  const ErrorOr<void> created = CreateDirectoryPath(path);
  for (const std::u16string& candidate : missing) {
    if (DirectoryExists(candidate)) made.push_back(candidate);
  }
  return created;
}

std::u16string PlaceOthersCannotReach(std::u16string_view /*path*/, bool /*execute*/,
                                      std::u16string& reason) {
  reason.clear();
  return {};
}

bool SamePathText(std::u16string_view left, std::u16string_view right) {
  return LowerCase(left) == LowerCase(right);
}

}  // namespace nx::platform
