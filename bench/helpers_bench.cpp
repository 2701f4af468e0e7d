// Throughput of the digests and codings on the signed-exchange paths.
#include <benchmark/benchmark.h>

#include <string>

#include "base/helpers.h"

namespace {

// Fills the input by cycling through the first nine bytes of the literal, mixing letters,
// characters such as space, '=', '&' and '/', and bytes above 0x7F.
std::string Input(int64_t size) {
  std::string s(static_cast<size_t>(size), 'a');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>("abc =&/中"[i % 9]);
  return s;
}

void BM_Sha1HexLower(benchmark::State& state) {
  const std::string in = Input(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(brivel::Sha1HexLower(in));
  // Bytes processed is iterations times the input size, so the report shows throughput.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Crc8Maxim(benchmark::State& state) {
  const std::string in = Input(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(brivel::Crc8Maxim(in));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Base64EncodeText(benchmark::State& state) {
  const std::string in = Input(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(brivel::Base64EncodeText(in));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_UrlEncodeText(benchmark::State& state) {
  const std::string in = Input(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(brivel::UrlEncodeText(in));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Each coding runs on a 64-byte and a 4096-byte input, showing per-call overhead against steady
// throughput.
BENCHMARK(BM_Sha1HexLower)->Arg(64)->Arg(4096);
BENCHMARK(BM_Crc8Maxim)->Arg(64)->Arg(4096);
BENCHMARK(BM_Base64EncodeText)->Arg(64)->Arg(4096);
BENCHMARK(BM_UrlEncodeText)->Arg(64)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
