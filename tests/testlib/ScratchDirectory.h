#pragma once
// A fresh directory under the system's temporary directory, removed with all
// it holds when the test ends, even where the test took rights away.
#include <filesystem>
#include <string>
#include <system_error>

#include "UniqueName.h"

namespace nx::test {

class ScratchDirectory {
 public:
  explicit ScratchDirectory(const std::string& prefix = "nxScratch.")
      : FPath(std::filesystem::temp_directory_path() / UniqueName(prefix)) {
    std::filesystem::create_directories(FPath);
  }
  ~ScratchDirectory() {
    namespace fs = std::filesystem;
    std::error_code ignored;
    fs::permissions(FPath, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (const auto& entry : fs::recursive_directory_iterator(FPath, ignored)) {
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(FPath, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const std::filesystem::path& Path() const { return FPath; }

 private:
  std::filesystem::path FPath;
};

}  // namespace nx::test
