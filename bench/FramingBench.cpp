// Reading one "DocumentComplete" frame and dispatching it, against memcpy of
// the same bytes; also the peak of extra heap memory per frame.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "HeapAccounting.h"
#include "posix/FrameFile.h"
#include "NullActionHandler.h"
#include "actions/uCustomActionHandler.h"
#include "host/uNativeMsgHost.h"
#include "host/uStdIO.h"

namespace nx {
namespace {

using bench::FrameFile;

// Takes every page load and answers none.
class SilentActionHandler : public test::NullActionHandler {
 public:
  std::size_t seen = 0;

  using NullActionHandler::Handle;
  std::optional<TAutofillDocumentData> Handle(const TBrowserDocumentComplete& page) override {
    seen = page.DOMXml.size();
    return std::nullopt;
  }
};

// A page of `xmlBytes` bytes of UTF-8 markup; with `mixed`, every fifth
// character is outside ASCII (alternately two- and three-byte sequences).
std::string PageXml(std::size_t xmlBytes, bool mixed) {
  // Attribute quotes are escaped in JSON; whole escapes are never split.
  static const char* const kTokens[] = {
      "<div class=", "\\\"", "row", "\\\"", "><span>", "lorem ipsum dolor", "</span></div>", "\\n"};
  std::string xml;
  xml.reserve(xmlBytes + 32);
  std::size_t characters = 0;
  for (std::size_t token = 0; xml.size() < xmlBytes; ++token) {
    const char* text = kTokens[token % (sizeof(kTokens) / sizeof(kTokens[0]))];
    const bool isEscape = text[0] == '\\';
    for (; *text != 0; ++text, ++characters) {
      if (mixed && !isEscape && characters % 5 == 4) {
        xml += (characters / 5) % 2 ? "\xc3\xa9" : "\xe4\xb8\xad";
      } else {
        xml += *text;
      }
    }
  }
  return xml;
}

std::string DocumentCompleteFrame(std::size_t xmlBytes, bool mixed) {
  const std::string body =
      R"({"Action":"DocumentComplete","WindowTabTitle":"Sign in","WindowLeft":0,"WindowTop":0,)"
      R"("WindowWidth":1280,"WindowHeight":800,"PasswordControlRectLeft":10,)"
      R"("PasswordControlRectTop":20,"PasswordControlRectRight":200,"PasswordControlRectBottom":40,)"
      R"("Url":"https://login.example/","LocationName":"Sign in","IsActiveTab":true,)"
      R"("PasswordControlExists":true,"PasswordControlFormAction":"/session",)"
      R"("PasswordControlFormMethod":1,"tabId":7,"DOMXml":")" +
      PageXml(xmlBytes, mixed) + R"("})";
  std::string frame(4, '\0');
  const auto length = static_cast<std::uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>(length >> (8 * i));
  return frame + body;
}

void BM_ReadAndDispatch(benchmark::State& state) {
  const auto xmlBytes = static_cast<std::size_t>(state.range(0));
  const bool mixed = state.range(1) != 0;
  const std::string frame = DocumentCompleteFrame(xmlBytes, mixed);
  const FrameFile file(frame);
  auto handler = std::make_unique<SilentActionHandler>();
  TNativeMsgHost host(*handler);
  std::size_t peakExtra = 0;
  // The file holds one frame, which each read takes whole: the reader starts
  // from an empty buffer at each rewind.
  TFrameReader input(file.Rewound());
  for (auto _ : state) {
    const std::size_t before = bench::LiveHeapBytes();
    bench::ResetPeakHeapBytes();
    SecureBytes text;
    file.Rewound();
    if (!input.Read(text)) state.SkipWithError("read failed");
    host.ProcessReadJSON(std::move(text));
    peakExtra = std::max(peakExtra, bench::PeakHeapBytes() - before);
  }
  if (handler->seen == 0) state.SkipWithError("the page never reached the handler");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
  state.counters["frame_bytes"] = static_cast<double>(frame.size());
  state.counters["peak_extra_per_frame"] =
      static_cast<double>(peakExtra) / static_cast<double>(frame.size());
}

void BM_Memcpy(benchmark::State& state) {
  const std::string frame = DocumentCompleteFrame(static_cast<std::size_t>(state.range(0)), false);
  std::vector<char> target(frame.size());
  for (auto _ : state) {
    std::memcpy(target.data(), frame.data(), frame.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}

// A small event's page text: the frame is about 700 bytes.
constexpr std::int64_t kSmall = 256;
constexpr std::int64_t k64KiB = 64 << 10;
constexpr std::int64_t k1MiB = 1 << 20;
constexpr std::int64_t k16MiB = 16 << 20;

BENCHMARK(BM_ReadAndDispatch)
    ->ArgsProduct({{kSmall, k64KiB, k1MiB, k16MiB}, {0, 1}})
    ->ArgNames({"xml_bytes", "non_ascii"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy)->Arg(k64KiB)->Arg(k1MiB)->Arg(k16MiB)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace nx

BENCHMARK_MAIN();
