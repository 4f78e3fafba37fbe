#pragma once
// Gives a fuzzing process a private directory of its own (a fresh
// XDG_RUNTIME_DIR), so that its sockets and named blocks are nobody else's:
// what the input writes there cannot reach any other process of the user, and
// nothing another process does disturbs the run. Removed when the process
// ends normally.
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace nx::fuzz {

inline void UsePrivateRuntimeDirectory() {
  static std::string directory = [] {
    char name[] = "/tmp/nxfuzz-XXXXXX";
    if (::mkdtemp(name) == nullptr || ::setenv("XDG_RUNTIME_DIR", name, 1) != 0) {
      std::perror("private runtime directory");
      std::abort();
    }
    return std::string(name);
  }();
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  });
}

}  // namespace nx::fuzz
