// The transport string protection timed with a plain clock, so that it runs
// on both backends (under Wine too): a 16 MiB text and one short string.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "security/uCustomSecurity.h"
#include "security/uIPSecurity.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename Body>
double BestSeconds(int runs, int perRun, Body body) {
  double best = 1e30;
  for (int run = 0; run < runs; ++run) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < perRun; ++i) body();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count() / perRun;
    if (seconds < best) best = seconds;
  }
  return best;
}

}  // namespace

int main() {
  nx::TnxSecurityScope security;
  nx::WideString large(std::size_t{8} << 20, u'\0');
  std::uint32_t state = 1;
  for (char16_t& unit : large) {
    state = state * 1103515245u + 12345u;
    unit = static_cast<char16_t>(0x20 + (state >> 16) % 0x5000);
  }
  const nx::WideString shortText(u"correct horse battery staple");
  nx::IPEncodeString(u"warm up");

  std::size_t sink = 0;
  const double largeSeconds = BestSeconds(7, 1, [&] { sink += nx::IPEncodeString(large).size(); });
  const double shortSeconds =
      BestSeconds(7, 2000, [&] { sink += nx::IPEncodeString(shortText).size(); });
  // The share of the key hash, which takes a fresh context per call.
  std::unique_ptr<nx::TnxCustomCipher> cipher = nx::nxCreateDefaultCipher();
  std::unique_ptr<nx::TnxCustomHash> hash = cipher->Provider()->CreateHash();
  const double hashSeconds = BestSeconds(
      7, 2000, [&] { sink += hash->CalcBufferHash("0123456789abcdefghij", 20).size(); });
  std::printf("IPEncodeString 16 MiB: %.2f ms (%.0f MB/s)\n", largeSeconds * 1e3,
              16.0 * 1048576 / largeSeconds / 1e6);
  std::printf("IPEncodeString short string: %.2f us per call\n", shortSeconds * 1e6);
  std::printf("CalcBufferHash of 20 bytes: %.2f us per call\n", hashSeconds * 1e6);
  return sink == 0 ? 1 : 0;
}
