// What a trace costs the host, which registers no listener: the record is
// built, stamped and dropped. The dispatcher's send path traces five times.
#include <benchmark/benchmark.h>

#include "trace/hTraceSystem.h"

namespace {

void BM_TraceWithoutListeners(benchmark::State& state) {
  nx::TtsTraceSource& trace = nx::GetTraceSource(u"ZENTREL_LOG");
  for (auto _ : state) trace.Trace(nx::TtsEventType::etInfo, 10010, u"TtsCustomDispatcher.Send >>");
}
BENCHMARK(BM_TraceWithoutListeners);

void BM_TraceWithArgumentWithoutListeners(benchmark::State& state) {
  nx::TtsTraceSource& trace = nx::GetTraceSource(u"ZENTREL_LOG");
  for (auto _ : state)
    trace.Trace(nx::TtsEventType::etInfo, 10010, u"AMessage.ClassName: %1",
                nx::TTraceArguments{nx::WideString(u"TnxmWebBrowserDocumentComplete")});
}
BENCHMARK(BM_TraceWithArgumentWithoutListeners);

}  // namespace

BENCHMARK_MAIN();
