// Saving and loading a property container that holds one 16 MiB string,
// ASCII and mixed text, beside memcpy of 16 MiB in the same run. Bytes per
// second count the UTF-8 bytes of the string on the wire.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "transport/hTransportSystemProperties.h"

namespace {

constexpr std::size_t kSixteenMiB = 16u << 20;

// ASCII, or a mix of one-, two- and three-byte units and surrogate pairs
// whose unit-wise UTF-8 form is also about 16 MiB.
nx::WideString MakeText(bool mixed) {
  nx::WideString text;
  if (!mixed) {
    text.assign(kSixteenMiB, u'a');
    return text;
  }
  const std::u16string_view pattern = u"Password \u00E9t\u00E9 \u20AC \U0001F600 URL/path?q=1 ";
  const std::size_t patternBytes = nx::TransportUtf8Length(pattern);
  text.reserve(kSixteenMiB);
  for (std::size_t bytes = 0; bytes + patternBytes <= kSixteenMiB; bytes += patternBytes)
    text.append(pattern);
  return text;
}

std::unique_ptr<nx::TtsProperties> MakeMessage(const nx::WideString& text) {
  auto message = std::make_unique<nx::TtsProperties>(u"");
  auto property = std::make_unique<nx::TtsStringProperty>(u"Text");
  property->SetValue(text);
  message->Add(std::move(property));
  return message;
}

void BM_Memcpy16MiB(benchmark::State& state) {
  std::vector<char> source(kSixteenMiB, 'a'), destination(kSixteenMiB);
  for (auto _ : state) {
    std::memcpy(destination.data(), source.data(), kSixteenMiB);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSixteenMiB));
}

// The floor that every save and load pays: a fresh 16 MiB secured buffer
// touched once and zeroed when released.
void BM_FreshSecuredBuffer16MiB(benchmark::State& state) {
  for (auto _ : state) {
    nx::ThSecuredMemoryStream stream;
    stream.SetSize(static_cast<std::int64_t>(kSixteenMiB));
    benchmark::DoNotOptimize(stream.Memory());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSixteenMiB));
}

// A fresh secured stream per message, as the transport writes each block.
void BM_Save(benchmark::State& state, bool mixed) {
  const nx::WideString text = MakeText(mixed);
  const auto message = MakeMessage(text);
  for (auto _ : state) {
    nx::ThSecuredMemoryStream stream;
    message->SaveToStream(&stream, false);
    benchmark::DoNotOptimize(stream.Memory());
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * nx::TransportUtf8Length(text)));
}

// A fresh container per message; the string is created by its class name.
// Only LoadFromStream is timed; BM_LoadAndDrop adds releasing the message,
// which overwrites and then zeroes the 32 MiB of UTF-16 text.
void BM_Load(benchmark::State& state, bool mixed, bool timeTheDrop) {
  const nx::WideString text = MakeText(mixed);
  nx::ThSecuredMemoryStream stream;
  MakeMessage(text)->SaveToStream(&stream, false);
  for (auto _ : state) {
    if (!timeTheDrop) state.PauseTiming();
    auto message = std::make_unique<nx::TtsProperties>(u"");
    stream.SetPosition(0);
    if (!timeTheDrop) state.ResumeTiming();
    message->LoadFromStream(&stream);
    benchmark::DoNotOptimize(message->GetPropertyByIndex(0));
    if (!timeTheDrop) state.PauseTiming();
    message.reset();
    if (!timeTheDrop) state.ResumeTiming();
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * nx::TransportUtf8Length(text)));
}

}  // namespace

BENCHMARK(BM_Memcpy16MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreshSecuredBuffer16MiB)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Save, Ascii, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, Ascii, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, AsciiAndDrop, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Save, Mixed, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, Mixed, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, MixedAndDrop, true, true)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
