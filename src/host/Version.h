#pragma once
// Which build is running: the project's version and the commit it was built
// from, for "-version", the log and the executable's version resource.
#include "base/WideString.h"

namespace nx {

// "nxNMHost 1.0.0 (commit 0123456789ab)".
WideString VersionLine();

}  // namespace nx
