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
      : path_(std::filesystem::temp_directory_path() / UniqueName(prefix)) {
    std::filesystem::create_directories(path_);
  }
  ~ScratchDirectory() {
    namespace fs = std::filesystem;
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (const auto& entry : fs::recursive_directory_iterator(path_, ignored)) {
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace nx::test
