#include "host/Version.h"

#include "host/BuildCommit.h"
#include "host/ProjectVersion.h"

namespace nx {

WideString VersionLine() {
  WideString line;
  for (const char c : std::string_view("nxNMHost " NX_VERSION_TEXT " (commit " NX_BUILD_COMMIT ")")) {
    line.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  }
  return line;
}

}  // namespace nx
