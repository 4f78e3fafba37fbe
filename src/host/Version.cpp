/*
 * Composes the host's one-line build identification from compile-time version and commit macros.
 */
#include "host/Version.h"

#include "base/Utf8.h"
#include "host/BuildCommit.h"
#include "host/ProjectVersion.h"

namespace nx {

WideString VersionLine() {
  return AsciiToWide("nxNMHost " NX_VERSION_TEXT " (commit " NX_BUILD_COMMIT ")");
}

}  // namespace nx
