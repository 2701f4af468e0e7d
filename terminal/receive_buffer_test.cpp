#include "terminal/receive_buffer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace brivel {
namespace {

using Bytes = std::vector<uint8_t>;
using Read = std::optional<Bytes>;  // one ReadEx call: the frame, or nullopt for false

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Command(uint8_t command, uint16_t pos, const Bytes& payload) {
  std::string hex;
  Bytes frame;
  MakePacketCOM(command, pos, payload, hex, frame);
  return frame;
}

Bytes Transport(const Bytes& command_frame) {
  Bytes frame;
  PackTransport(command_frame, frame);
  return frame;
}

const Bytes kCmdA = Command(0x1C, 5, {0x00, 0x11, 0x22, 0x33});
const Bytes kCmdB = Command(0x1D, 7, {0x01});
const Bytes kA = Transport(kCmdA);
const Bytes kB = Transport(kCmdB);

Bytes With(Bytes b, size_t at, uint8_t v) {
  b[at] = v;
  return b;
}

// Seven bytes that hide a start mark: had fewer than 10 bytes been discarded
// at a false mark, this one would swallow the frame behind it.
const Bytes kTrap = {0x00, 0x00, 0xAA, 0x00, 0x05, 0x00, 0x00};

Read ReadOnce(TMRingBuffer& buf, bool tcp) {
  FrameBuffer data;
  data.fill(0xEE);
  int alen = -7;
  if (!buf.ReadEx(data, alen, tcp)) {
    EXPECT_EQ(alen, -7);  // untouched on false
    return std::nullopt;
  }
  EXPECT_GE(alen, 0);
  for (size_t i = static_cast<size_t>(alen); i < data.size(); ++i) {
    if (data[i] != 0) {
      ADD_FAILURE() << "byte " << i << " behind the frame is not zero";
      break;
    }
  }
  return Bytes(data.begin(), data.begin() + alen);
}

// What the dispatcher does per received block: cut until ReadEx says false.
std::vector<Bytes> Drain(TMRingBuffer& buf, bool tcp = true) {
  std::vector<Bytes> frames;
  while (Read r = ReadOnce(buf, tcp)) frames.push_back(*r);
  return frames;
}

struct StreamCase {
  std::string name;
  Bytes stream;
  std::vector<Read> reads;  // successive ReadEx results
  size_t left;              // queued bytes afterwards
};

void RunCases(const std::vector<StreamCase>& cases, bool tcp) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TMRingBuffer buf;
    ASSERT_TRUE(buf.WriteEx(c.stream));
    for (size_t i = 0; i < c.reads.size(); ++i) EXPECT_EQ(ReadOnce(buf, tcp), c.reads[i]) << "read " << i;
    EXPECT_EQ(buf.GetDataSize(), c.left);
  }
}

TEST(ReceiveBufferTest, CutsTransportFrames) {
  const Bytes largest_cmd = Command(0x50, 9, Bytes(238, 0x5A));
  const Bytes zero_l = {0xAA, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0x00};
  std::vector<StreamCase> cases = {
      {"one frame", kA, {kCmdA, std::nullopt}, 0},
      {"two frames glued", Cat({kA, kB}), {kCmdA, kCmdB, std::nullopt}, 0},
      {"garbage in front", Cat({{0x01, 0x02, 0x03}, kA}), {kCmdA}, 0},
      {"a window without a mark is discarded", Cat({Bytes(256, 0x55), kA}), {std::nullopt, kCmdA}, 0},
      {"only one window goes at a time", Bytes(300, 0x55), {std::nullopt}, 44},
      {"incomplete frame stays", Bytes(kA.begin(), kA.begin() + 15), {std::nullopt}, 15},
      {"false mark 01 00 drops 10 bytes", Cat({{0xAA, 0x01, 0x00}, kTrap, kA}), {kCmdA}, 0},
      {"false mark FF FF", Cat({{0x07, 0xAA, 0xFF, 0xFF}, kTrap, kA}), {kCmdA}, 0},
      {"wrong trailing sum, then a good frame", Cat({With(kA, 21, 0xC2), kB}), {std::nullopt, kCmdB}, 0},
      {"wrong header sum is accepted", With(kA, 9, 0x00), {kCmdA}, 0},
      {"mark at the end of the window", Cat({Bytes(254, 0x55), kA}), {kCmdA}, 0},
      {"largest frame (256 bytes)", Transport(largest_cmd), {largest_cmd}, 0},
      {"L 0 wraps nothing", Cat({zero_l, kA}), {Bytes{}, kCmdA}, 0},
      {"L 0 with a wrong sum is dropped", Cat({With(zero_l, 9, 0x01), kA}), {std::nullopt, kCmdA}, 0},
  };
  // A length of 247..255 announces a frame longer than the window, which
  // could never be completed: it is a false mark like 256 and more.
  for (uint16_t len : {246, 247, 250, 255, 256}) {
    const Bytes mark = {0xAA, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
    const std::string name = "L " + std::to_string(len);
    if (len == 246) {
      cases.push_back({name + " waits for its 256 bytes", Cat({mark, kTrap, kA}), {std::nullopt}, 32});
    } else {
      cases.push_back({name + " is a false mark", Cat({mark, kTrap, kA}), {kCmdA}, 0});
    }
  }
  RunCases(cases, /*tcp=*/true);
}

TEST(ReceiveBufferTest, CutsBareCommandFrames) {
  RunCases(
      {
          {"one frame", kCmdA, {kCmdA, std::nullopt}, 0},
          {"garbage in front", Cat({{0x10, 0x20}, kCmdA, kCmdB}), {kCmdA, kCmdB}, 0},
          {"no check on cutting", With(kCmdA, 10, 0x00), {With(kCmdA, 10, 0x00)}, 0},
          {"LEN 254 waits for its 256 bytes", Cat({{0xAA, 0xFE}, Bytes(10, 0)}), {std::nullopt}, 12},
          {"LEN 255 is a false mark", Cat({{0xAA, 0xFF}, kCmdA}), {kCmdA}, 0},
      },
      /*tcp=*/false);
}

TEST(ReceiveBufferTest, FramesSplitAtEveryByteBoundary) {
  const Bytes stream = Cat({kA, kB});
  for (size_t split = 0; split <= stream.size(); ++split) {
    SCOPED_TRACE(split);
    TMRingBuffer buf;
    buf.WriteEx(std::span(stream).first(split));
    std::vector<Bytes> frames = Drain(buf);
    if (split < kA.size()) {
      EXPECT_EQ(buf.GetDataSize(), split);  // nothing removed while incomplete
    }
    buf.WriteEx(std::span(stream).subspan(split));
    for (Bytes& f : Drain(buf)) frames.push_back(f);
    EXPECT_EQ(frames, (std::vector<Bytes>{kCmdA, kCmdB}));
    EXPECT_EQ(buf.GetDataSize(), 0u);
  }
}

TEST(ReceiveBufferTest, AnOverflowingWriteGivesUpTheBacklog) {
  TMRingBuffer buf(512);
  buf.WriteEx(Cat({kB, Bytes(480, 0x55)}));
  ASSERT_EQ(buf.GetDataSize(), kB.size() + 480);
  // 24 more bytes exceed 512: the old bytes go, the new ones stay from their mark.
  buf.WriteEx(Cat({{0x01, 0x02}, kA}));
  EXPECT_EQ(buf.GetDataSize(), kA.size());
  EXPECT_EQ(Drain(buf), std::vector<Bytes>{kCmdA});

  // A single write beyond the cap keeps its newest 512 bytes, from their first mark.
  buf.WriteEx(Cat({kB, Bytes(700, 0x55), kA}));
  EXPECT_EQ(buf.GetDataSize(), kA.size());
  EXPECT_EQ(Drain(buf), std::vector<Bytes>{kCmdA});

  // Without a mark among them nothing is kept.
  buf.WriteEx(Bytes(400, 0x55));
  buf.WriteEx(Bytes(200, 0x55));
  EXPECT_EQ(buf.GetDataSize(), 0u);
}

TEST(ReceiveBufferTest, AFloodStaysBoundedAndTheLinkRecovers) {
  constexpr size_t kCap = 1024;
  TMRingBuffer buf(kCap);
  // The slowest garbage to drain: empty transport frames with a wrong sum,
  // each costing the cutter one false result for 10 bytes.
  Bytes block;
  while (block.size() < 700) {
    const Bytes junk = {0xAA, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0x01};
    block.insert(block.end(), junk.begin(), junk.end());
  }
  for (int arrival = 0; arrival < 2000; ++arrival) {
    buf.WriteEx(block);
    EXPECT_TRUE(Drain(buf).empty());
    ASSERT_LE(buf.GetDataSize(), kCap);
    ASSERT_LE(buf.GetBufferSize(), 2 * kCap);
  }
  // The flood stops; a terminal sends one frame per arrival. The backlog goes
  // within cap / 10 arrivals, then every arrival is answered.
  int arrivals = 0;
  std::vector<Bytes> frames;
  while (frames.empty() && arrivals < static_cast<int>(kCap / 10 + 2)) {
    buf.WriteEx(kA);
    ++arrivals;
    frames = Drain(buf);
  }
  ASSERT_FALSE(frames.empty()) << "no frame after " << arrivals << " arrivals";
  for (const Bytes& f : frames) EXPECT_EQ(f, kCmdA);
  for (int i = 0; i < 5; ++i) {
    buf.WriteEx(kB);
    EXPECT_EQ(Drain(buf), std::vector<Bytes>{kCmdB});
  }
  EXPECT_EQ(buf.GetDataSize(), 0u);
}

TEST(ReceiveBufferTest, StorageIsReusedAcrossLongTraffic) {
  TMRingBuffer buf;
  // A long stream of frames read in 37-byte blocks, so a partial frame is
  // nearly always carried over to the next block.
  Bytes stream;
  for (int i = 0; i < 2000; ++i) stream = Cat({stream, kA, kB});
  size_t cut = 0;
  for (size_t at = 0; at < stream.size(); at += 37) {
    buf.WriteEx(std::span(stream).subspan(at, std::min<size_t>(37, stream.size() - at)));
    for (const Bytes& f : Drain(buf)) EXPECT_EQ(f, cut++ % 2 == 0 ? kCmdA : kCmdB);
  }
  EXPECT_EQ(cut, 4000u);
  EXPECT_LE(buf.GetBufferSize(), 512u);
  buf.WriteEx(std::span(kA).first(5));
  buf.Clear();
  EXPECT_EQ(buf.GetDataSize(), 0u);
  buf.WriteEx(kB);
  EXPECT_EQ(Drain(buf), std::vector<Bytes>{kCmdB});
}

}  // namespace
}  // namespace brivel
