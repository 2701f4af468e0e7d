// libFuzzer target: the frame cutter and the command-frame check.
//
// The input is cut into blocks and fed to a TMRingBuffer the way the
// dispatcher does (append a block, cut until false). Every result is compared
// with a reference model that follows the cutting steps literally -- a deque,
// a fresh 256-byte window copy per step -- so the in-place cutter must agree
// with it byte for byte, false for false, and on the bytes left queued.
// Every cut frame also goes through BufferToStr and the frame builders,
// whose results are checked against what they must be.
//
// Input: byte 0 picks the frame layer (bit 0: transport) and the queue cap
// (bits 1-2), byte 1 seeds the block sizes, the rest is the byte stream.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "terminal/encoding.h"
#include "terminal/frame.h"
#include "terminal/receive_buffer.h"

namespace {

using brivel::FrameBuffer;
using Bytes = std::vector<uint8_t>;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "link_fuzz: %s\n", what);
  std::abort();
}

class ReferenceCutter {
 public:
  explicit ReferenceCutter(size_t cap) : cap_(cap) {}

  void Write(std::span<const uint8_t> d) {
    if (q_.size() + d.size() > cap_) {
      q_.clear();
      if (d.size() > cap_) d = d.last(cap_);
      size_t m = 0;
      while (m < d.size() && d[m] != 0xAA) ++m;
      d = d.subspan(m);
    }
    q_.insert(q_.end(), d.begin(), d.end());
  }

  bool ReadEx(Bytes& out, bool tcp) {
    for (;;) {
      const int w = static_cast<int>(std::min<size_t>(q_.size(), 256));
      if (w == 0) return false;
      const Bytes win(q_.begin(), q_.begin() + w);
      int i = 0;
      while (i < w && win[i] != 0xAA) ++i;
      if (i == w) {
        Remove(w);
        return false;
      }
      int len = 0;
      if (tcp) {
        if (i + 2 <= w - 1) len = win[i + 1] * 256 + win[i + 2];
      } else {
        if (i + 1 <= w - 1) len = win[i + 1];
      }
      const int header = tcp ? 10 : 2;
      const bool beyond_window = tcp ? len >= 247 : len >= 255;
      if (len >= 256 || beyond_window) {
        Remove(std::min(i + header, w));
        continue;
      }
      if (i > 0) {
        Remove(i);
        continue;
      }
      const int t = len + header;
      if (w < t) return false;
      const Bytes frame(q_.begin(), q_.begin() + t);
      Remove(t);
      if (!tcp) {
        out = frame;
        return true;
      }
      if (!(t >= 10 && frame[0] == 0xAA && t == frame[1] * 256 + frame[2] + 10)) return false;
      int sum = 0;
      for (int k = 10; k <= t - 2; ++k) sum += frame[k];
      if ((sum & 0xFF) != frame[t - 1]) return false;
      out.assign(frame.begin() + 10, frame.begin() + std::max(10, t - 1));
      return true;
    }
  }

  size_t size() const { return q_.size(); }

 private:
  void Remove(int n) { q_.erase(q_.begin(), q_.begin() + std::min<size_t>(n, q_.size())); }

  size_t cap_;
  std::deque<uint8_t> q_;
};

void CheckFrame(const FrameBuffer& data, int alen, bool tcp) {
  std::string hex;
  const bool ok = brivel::BufferToStr(data, alen, hex);
  // The check, written out.
  bool expect_ok;
  size_t rendered;
  if (data[0] != 0xAA) {
    expect_ok = false;
    rendered = static_cast<size_t>(alen);
  } else if (data[1] == 0) {
    expect_ok = true;
    rendered = static_cast<size_t>(alen);
  } else {
    const int len = data[1];
    int sum = 0;
    for (int k = 2; k <= len; ++k) sum += data[k];
    expect_ok = data[len + 1] == (sum & 0xFF);
    rendered = static_cast<size_t>(len) + 2;
  }
  if (ok != expect_ok) Fail("BufferToStr result");
  if (hex != brivel::HexId(std::span<const uint8_t>(data).first(rendered))) Fail("BufferToStr rendering");

  const std::span<const uint8_t> frame(data.data(), static_cast<size_t>(alen));
  if (tcp && alen > 0) {
    // What was cut re-wraps into a frame the cutter accepts.
    Bytes wrapped;
    if (brivel::PackTransport(frame, wrapped) != alen + 11 || !brivel::CheckTransport(wrapped)) {
      Fail("PackTransport round trip");
    }
  }
  // A checked command frame with a clean reserved byte is exactly what the
  // builder makes of its fields.
  const int len = data[1];
  if (ok && len >= 6 && alen == len + 2 && data[2] == 0) {
    std::string built_hex;
    Bytes built;
    const std::span<const uint8_t> payload = frame.subspan(6, static_cast<size_t>(len) - 5);
    if (!brivel::MakePacketCOM(data[3], brivel::GetBE16(&data[4]), payload, built_hex, built) ||
        !std::equal(built.begin(), built.end(), frame.begin(), frame.end()) || built_hex != hex) {
      Fail("MakePacketCOM round trip");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < 2) return 0;
  static constexpr size_t kCaps[] = {256, 300, 1024, brivel::TMRingBuffer::kMaxQueuedBytes};
  const bool tcp = (input[0] & 1) != 0;
  const size_t cap = kCaps[(input[0] >> 1) & 3];
  uint32_t seed = input[1] * 2654435761u + 1;
  const std::span<const uint8_t> stream(input + 2, size - 2);

  brivel::TMRingBuffer cutter(cap);
  ReferenceCutter reference(cap);
  size_t at = 0;
  while (at < stream.size()) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    const size_t n = std::min<size_t>(1 + seed % (seed & 0x100 ? 600 : 40), stream.size() - at);
    const auto block = stream.subspan(at, n);
    at += n;
    if (!cutter.WriteEx(block)) Fail("WriteEx");
    reference.Write(block);
    if (cutter.GetDataSize() != reference.size()) Fail("queued bytes after a write");
    if (cutter.GetDataSize() > cap || cutter.GetBufferSize() > 2 * cap) Fail("cap");
    for (;;) {
      FrameBuffer data;
      data.fill(0xEE);
      int alen = -1;
      Bytes expected;
      const bool got = cutter.ReadEx(data, alen, tcp);
      const bool want = reference.ReadEx(expected, tcp);
      if (got != want) Fail("ReadEx result");
      if (cutter.GetDataSize() != reference.size()) Fail("queued bytes after a cut");
      if (!got) break;
      if (alen != static_cast<int>(expected.size()) || !std::equal(expected.begin(), expected.end(), data.begin())) {
        Fail("cut frame");
      }
      if (alen > (tcp ? 245 : 256)) Fail("frame longer than the window allows");
      for (size_t k = static_cast<size_t>(alen); k < data.size(); ++k) {
        if (data[k] != 0) Fail("bytes behind the frame");
      }
      CheckFrame(data, alen, tcp);
    }
  }
  return 0;
}
