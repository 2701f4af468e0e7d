// The terminal-link frame cutter: bytes per second through WriteEx + ReadEx
// for clean traffic, traffic split into small reads, and garbage. The cutter
// is meant to be linear in the bytes: the three should stay within a small
// factor of each other per byte.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "terminal/frame.h"
#include "terminal/receive_buffer.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Frames(size_t count) {
  Bytes out;
  std::string hex;
  Bytes frame;
  for (size_t i = 0; i < count; ++i) {
    const Bytes payload = {0x00, static_cast<uint8_t>(i), 0x04, 0xA2, 0x3B, 0x1C, 0x00, 0x00, 0x80, 0x7F, 0x01, 0xF4};
    brivel::MakePacketTCP(0x81, static_cast<uint16_t>(i), payload, hex, frame);
    out.insert(out.end(), frame.begin(), frame.end());
  }
  return out;
}

void Feed(benchmark::State& state, const Bytes& stream, size_t block) {
  brivel::TMRingBuffer buf;
  brivel::FrameBuffer data{};
  int alen = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    for (size_t at = 0; at < stream.size(); at += block) {
      buf.WriteEx(std::span(stream).subspan(at, std::min(block, stream.size() - at)));
      // Cut until nothing more comes out, not only until the first false, so
      // garbage is measured going through the cutter rather than the cap.
      for (size_t before = SIZE_MAX; buf.GetDataSize() < before;) {
        before = buf.GetDataSize();
        while (buf.ReadEx(data, alen, true)) ++frames;
      }
    }
  }
  benchmark::DoNotOptimize(frames);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

void BM_CutGluedFrames(benchmark::State& state) { Feed(state, Frames(1000), 4096); }
void BM_CutFramesInSmallReads(benchmark::State& state) { Feed(state, Frames(1000), 7); }
void BM_DiscardGarbage(benchmark::State& state) {
  std::mt19937 rng(42);
  Bytes garbage(64 * 1024);
  for (auto& b : garbage) b = static_cast<uint8_t>(rng());
  Feed(state, garbage, 4096);
}

void BM_MakePacketTCP(benchmark::State& state) {
  const Bytes payload(33, 0x5A);
  std::string hex;
  Bytes packet;
  for (auto _ : state) {
    brivel::MakePacketTCP(0x52, 17, payload, hex, packet);
    benchmark::DoNotOptimize(packet.data());
  }
}

BENCHMARK(BM_CutGluedFrames);
BENCHMARK(BM_CutFramesInSmallReads);
BENCHMARK(BM_DiscardGarbage);
BENCHMARK(BM_MakePacketTCP);

}  // namespace

BENCHMARK_MAIN();
