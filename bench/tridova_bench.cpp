// Cost of enciphering and deciphering a request text through the library's exports.
#include <benchmark/benchmark.h>

#include <string>

#include "tridova/tridova.h"

namespace {

constexpr const char* kKey = "0123456789abcdefghijklmn";

// CP936 text as the host hands it over: ASCII with "食堂" (two double-byte characters)
// mixed in, cut only at character boundaries.
std::string Input(int64_t size) {
  static const std::string kPiece = "{\"dish\":12,\"name\":\"\xCA\xB3\xCC\xC3\"},";
  std::string s;
  while (s.size() + kPiece.size() <= static_cast<size_t>(size)) s += kPiece;
  s.append(static_cast<size_t>(size) - s.size(), 'a');
  return s;
}

void BM_EnCode3DES(benchmark::State& state) {
  const std::string in = Input(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(EnCode3DES(in.c_str(), kKey));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_DeCode3DES(benchmark::State& state) {
  const std::string cipher = EnCode3DES(Input(state.range(0)).c_str(), kKey);
  for (auto _ : state) benchmark::DoNotOptimize(DeCode3DES(cipher.c_str(), kKey));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_EnCode3DES)->Arg(64)->Arg(4096);
BENCHMARK(BM_DeCode3DES)->Arg(64)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
