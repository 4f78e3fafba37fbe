#pragma once
#include <string>
#include <string_view>

namespace nx::test {

// A name no other live test process uses: `prefix`, this process's id, a
// random number drawn once per process and a per-process counter. Tests run
// in parallel processes that share one registry, one Wine prefix and one
// temporary directory; a clock reading alone is not enough, since two
// processes started together can read the same value.
std::string UniqueName(std::string_view prefix);

}  // namespace nx::test
