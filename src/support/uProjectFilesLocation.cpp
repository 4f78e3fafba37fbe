#include "support/uProjectFilesLocation.h"

#include <mutex>

#include "base/NoDestructor.h"
#include "platform/FileSystem.h"
#include "platform/ProcessInfo.h"
#include "platform/Process.h"
#include "platform/Shell.h"

namespace nx {
namespace {

constexpr char16_t kBackslash = u'\\';

bool IsPathDelimiter(char16_t c) noexcept {
  return c == kBackslash || c == u':' || c == platform::PathSeparator();
}

std::size_t AfterLastDelimiter(std::u16string_view path) noexcept {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (IsPathDelimiter(path[i - 1])) return i;
  }
  return 0;
}

// A path computed on first use and kept once it is not empty. Any thread may
// ask; the lock keeps two first calls from writing the string at once.
class CachedPath {
 public:
  template <typename Compute>
  WideString Get(Compute compute) {
    std::lock_guard lock(FMutex);
    if (FValue.empty()) FValue = compute();
    return FValue;
  }

 private:
  std::mutex FMutex;
  WideString FValue;
};

// Never destroyed: a detached thread (a program being started, whose failure
// is recorded with the user's folder masked) may still read them while the
// process's statics are destroyed at exit.
CachedPath& ExePathCache() {
  static NoDestructor<CachedPath> cache;
  return *cache;
}
CachedPath& ModulePathCache() {
  static NoDestructor<CachedPath> cache;
  return *cache;
}
CachedPath& ProfileFolderCache() {
  static NoDestructor<CachedPath> cache;
  return *cache;
}

}  // namespace

WideString NormalizeModuleFileName(std::u16string_view path) {
  const std::size_t pair = path.find(u":\\");
  if (pair == std::u16string_view::npos || pair < 2) return WideString(path);
  return WideString(path.substr(pair - 1));
}

WideString GetExeFileName() {
  return ExePathCache().Get([] { return NormalizeModuleFileName(platform::ExecutablePath()); });
}

WideString GetThisModuleFileName() {
  return ModulePathCache().Get([] { return NormalizeModuleFileName(platform::ModuleFilePath()); });
}

WideString PasswordManagerExeFileNameBeside(std::u16string_view modulePath) {
  WideString name = ExtractFilePath(modulePath);
  name.append(u"nxpass.exe");
  return name;
}

WideString GetPasswordManagerExeFileName() {
  return PasswordManagerExeFileNameBeside(GetThisModuleFileName().View());
}

WideString GetUserProfileFolder() {
  return ProfileFolderCache().Get([] {
    WideString folder(platform::UserProfileFolder());
    // The system's own separator: a backslash on Windows, "/" on POSIX.
    if (!folder.empty() && folder.back() != platform::PathSeparator()) {
      folder.push_back(platform::PathSeparator());
    }
    return folder;
  });
}

WideString ExtractFilePath(std::u16string_view path) {
  return WideString(path.substr(0, AfterLastDelimiter(path)));
}

WideString ExtractFileName(std::u16string_view path) {
  return WideString(path.substr(AfterLastDelimiter(path)));
}

WideString IncludeTrailingBackslash(std::u16string_view text) {
  WideString result(text);
  if (result.empty() || result.back() != kBackslash) result.push_back(kBackslash);
  return result;
}

WideString ExcludeTrailingBackslash(std::u16string_view text) {
  if (!text.empty() && text.back() == kBackslash) text.remove_suffix(1);
  return WideString(text);
}

}  // namespace nx
