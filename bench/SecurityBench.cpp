// What the transport string protection costs: a 16 MiB text (8 Mi UTF-16 code
// units) through IPEncodeString beside nettle's raw RC4 over the same bytes,
// and one short protected string per call (cipher creation, key derivation,
// key hash, encipher).
#include <benchmark/benchmark.h>
#include <nettle/arcfour.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "security/uIPSecurity.h"

namespace {

constexpr std::size_t kCodeUnits = 8u << 20;  // 16 MiB of UTF-16

nx::WideString LargeText() {
  nx::WideString text(kCodeUnits, u'\0');
  std::uint32_t state = 1;
  for (char16_t& unit : text) {
    state = state * 1103515245u + 12345u;
    unit = static_cast<char16_t>(0x20 + (state >> 16) % 0x5000);
  }
  return text;
}

void BM_IPEncodeString16MiB(benchmark::State& state) {
  nx::TnxSecurityScope security;
  const nx::WideString text = LargeText();
  nx::IPEncodeString(u"warm up");
  for (auto _ : state) {
    nx::WideString enciphered = nx::IPEncodeString(text);
    benchmark::DoNotOptimize(enciphered.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kCodeUnits * 2));
}
BENCHMARK(BM_IPEncodeString16MiB)->Unit(benchmark::kMillisecond);

// The library alone: key set-up and RC4 in place over the same 16 MiB (no
// copy, no allocation).
void BM_NettleRc4_16MiB(benchmark::State& state) {
  const nx::WideString text = LargeText();
  std::vector<std::uint8_t> bytes(kCodeUnits * 2);
  std::memcpy(bytes.data(), text.data(), bytes.size());
  const std::uint8_t key[16] = {0xF7, 0x14, 0xC6, 0xC0, 0x3C, 0x7C, 0x26, 0xC0,
                                0xA4, 0xF0, 0x0B, 0x7F, 0x5E, 0x6D, 0x81, 0xF1};
  for (auto _ : state) {
    arcfour_ctx ctx;
    arcfour_set_key(&ctx, sizeof key, key);
    arcfour_crypt(&ctx, bytes.size(), bytes.data(), bytes.data());
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kCodeUnits * 2));
}
BENCHMARK(BM_NettleRc4_16MiB)->Unit(benchmark::kMillisecond);

void BM_IPEncodeShortString(benchmark::State& state) {
  nx::TnxSecurityScope security;
  const nx::WideString text(u"correct horse battery staple");
  nx::IPEncodeString(u"warm up");  // the provider list and its exchange key
  for (auto _ : state) {
    nx::WideString enciphered = nx::IPEncodeString(text);
    benchmark::DoNotOptimize(enciphered.data());
  }
}
BENCHMARK(BM_IPEncodeShortString)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
