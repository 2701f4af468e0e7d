// Canonical text and signature of a typical device answer (about 1 KiB:
// envelope members plus a page of dish rows), the work every API answer does.
#include <benchmark/benchmark.h>

#include <boost/json/parse.hpp>
#include <string>

#include "base/json_text.h"
#include "api/envelope.h"

namespace {

std::string TypicalAnswer() {
  std::string rows;
  for (int i = 0; i < 8; ++i) {
    if (i) rows += ",";
    rows += R"({"dishcode":")" + std::to_string(1000 + i) +
            R"(","dishname":"红烧排骨","price":18.5,"simplecode":"HSPG","energy":6.3,"protein":0.35,"guid":"g-)" +
            std::to_string(i) + R"("})";
  }
  return R"({"submsg":"成功","subcode":"00","msg":"SUCCESS","code":"9000","servertime":1715000000,"values":[)" + rows +
         "]}";
}

void BM_CanonicalText(benchmark::State& state) {
  const auto value = boost::json::parse(TypicalAnswer());
  for (auto _ : state) benchmark::DoNotOptimize(brivel::CanonicalAnsi(value));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(TypicalAnswer().size()));
}
BENCHMARK(BM_CanonicalText);

void BM_SignAnswerFromText(benchmark::State& state) {
  const std::string text = TypicalAnswer();
  for (auto _ : state) benchmark::DoNotOptimize(brivel::SignAnswer(text, "Qm4TrX7wPz2LkV9c"));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_SignAnswerFromText);

}  // namespace

BENCHMARK_MAIN();
