// Prints the security vectors of this build in the form of
// tests/security/data/vectors.txt (generated from the Windows build).
#include <cstdio>

#include "SecurityVectors.h"
#include "security/uIPSecurity.h"

int main() {
  nx::TnxSecurityScope security;
  std::printf(
      "# Transport string protection, key hashes and hashes of the default provider,\n"
      "# as the Windows build gives them under CryptoAPI (nxSecurityVectors).\n");
  for (const auto& [name, value] : nx::testing::ComputeSecurityVectors())
    std::printf("%s %s\n", name.c_str(), value.c_str());
  return 0;
}
