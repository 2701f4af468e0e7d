// Throughput of the upstream HTTP client pool: SendInfo_Get against an in-process fake
// upstream on loopback, with 1, 8 and 30 concurrent callers (30 = every HTTP client busy).
//
// Every request opens and closes its own connection, as the upstream header set asks
// ("Connection: close"), so the figure includes a TCP handshake per request.
//
// Run: http_pool_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <string>

#include "platform/conn_link.h"
#include "tests/fakes/fake_http_server.h"

namespace {

using brivel::TConnLink;
using brivel::fakes::FakeHttpServer;
using brivel::fakes::FakeReply;

// Shared by the threads of one benchmark run; made by the first caller.
struct Upstream {
  FakeHttpServer server;
  TConnLink link{1};
  std::string url;
  Upstream() {
    server.Route("/prepose/api/getChange", FakeReply::Json(R"({"code":200,"data":{"ctItems":false}})"));
    url = server.BaseUrl() + "/prepose/api/getChange";
  }
};

std::mutex g_mu;
std::shared_ptr<Upstream> g_upstream;

void BM_SendInfo_Get(benchmark::State& state) {
  std::shared_ptr<Upstream> up;
  {
    std::lock_guard lock(g_mu);
    if (!g_upstream) g_upstream = std::make_shared<Upstream>();
    up = g_upstream;
  }
  std::string out, err;
  int64_t failures = 0;
  for (auto _ : state) {
    if (!up->link.SendInfo_Get(up->url, out, err)) ++failures;
    benchmark::DoNotOptimize(out);
  }
  state.counters["requests/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["failures"] = benchmark::Counter(static_cast<double>(failures), benchmark::Counter::kAvgThreads);
  up.reset();
  if (state.thread_index() == 0) {
    // The last reference goes with the run, so each thread count starts from a fresh pool.
    std::lock_guard lock(g_mu);
    g_upstream.reset();
  }
}

}  // namespace

BENCHMARK(BM_SendInfo_Get)->Threads(1)->Threads(8)->Threads(30)->UseRealTime()->MinTime(2.0);

BENCHMARK_MAIN();
