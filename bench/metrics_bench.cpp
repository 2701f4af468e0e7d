// What the request counters add to a request, and what a scrape costs.
#include <benchmark/benchmark.h>

#include "base/metrics.h"
#include "base/prom_text.h"
#include "endpoints/comm_service.h"

namespace brivel {
namespace {

// One request's counting: label key on the stack, the lock-free slot, the histogram.
void BM_CountOneRequest(benchmark::State& state) {
  for (auto _ : state) {
    metrics::CountHttpRequest(metrics::Route::kDevice, "brivel.device.onmeter", "9000");
    metrics::Metrics().http_duration[0].ObserveMicros(850);
  }
}
BENCHMARK(BM_CountOneRequest)->Threads(1)->Threads(2);

// The router around a handler that does nothing: the counting is most of
// what is left besides the method lookup.
void BM_DispatchTrivialDeviceMethod(benchmark::State& state) {
  TCommService svc(0, 0);
  svc.SetRunContextCheck([] { return true; });
  svc.RegHttpProc(
      "brivel.device.onmeter",
      [](const HttpRequest&, HttpResponse& rs) {
        rs.body =
            R"({"code":"9000","msg":"SUCCESS","subcode":"00","submsg":"ok","sign":"0123456789abcdef0123456789abcdef01234567"})";
        return true;
      },
      TAT_DEVICE);
  const HttpRequest rq("POST", "/device.do", "method=brivel.device.onmeter&biz_content=%7B%7D");
  for (auto _ : state) {
    HttpResponse rs;
    svc.Dispatch(rq, rs);
    benchmark::DoNotOptimize(rs.body.data());
  }
}
BENCHMARK(BM_DispatchTrivialDeviceMethod);

// A scrape's text for `n` terminals' worth of labelled series (the page
// itself has no per-terminal series; this bounds the writer's cost).
void BM_WriteExposition(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back("terminal-" + std::to_string(i));
  for (auto _ : state) {
    PromText t;
    t.Family("x_total", "Help.", "counter");
    for (const auto& name : names) t.Sample("x_total", {{"pos", name}}, uint64_t{12345});
    benchmark::DoNotOptimize(t.Text().data());
  }
}
BENCHMARK(BM_WriteExposition)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace brivel

BENCHMARK_MAIN();
