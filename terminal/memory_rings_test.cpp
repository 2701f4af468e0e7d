/*
 * Tests TMemoryRings, which keeps one receive buffer per link handle in a slot list, through its
 * public calls only. TransportFor builds the transport frame the rings receive and, optionally,
 * the command frame that cutting it should yield. Drain cuts frames from one handle until ReadEx
 * returns false. The tests cover how slots are opened, freed and reused, that a reused slot starts
 * empty, behaviour after Close, use-time stamping, and in-order cutting when several threads each
 * write and read their own link.
 */
#include "terminal/memory_rings.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"

namespace brivel {
namespace {

using Bytes = std::vector<uint8_t>;

// The hex text is an output of both builders that the tests never read. With command_frame given,
// it receives the frame that ReadEx in transport mode should return for the returned frame.
Bytes TransportFor(uint8_t command, uint16_t pos, const Bytes& payload, Bytes* command_frame = nullptr) {
  std::string hex;
  Bytes frame;
  MakePacketTCP(command, pos, payload, hex, frame);
  if (command_frame) MakePacketCOM(command, pos, payload, hex, *command_frame);
  return frame;
}

std::vector<Bytes> Drain(TMemoryRings& rings, LinkHandle h) {
  std::vector<Bytes> frames;
  FrameBuffer data{};
  int alen = 0;
  while (rings.ReadEx(h, data, alen, true)) frames.emplace_back(data.begin(), data.begin() + alen);
  return frames;
}

// del succeeds only once per open handle. A freed slot stays in the list and is taken by a later
// add to the same shard, so Count counts slots, not open links.
TEST(MemoryRingsTest, SlotsAreOpenedClosedAndReused) {
  TMemoryRings rings;
  rings.add(0);  // 0 is never a link
  EXPECT_EQ(rings.Count(), 0u);
  rings.add(11);
  rings.add(12);
  EXPECT_EQ(rings.Count(), 2u);
  EXPECT_TRUE(rings.del(11));
  EXPECT_FALSE(rings.del(11));
  EXPECT_FALSE(rings.del(99));
  EXPECT_EQ(rings.Count(), 2u);           // the list never shrinks
  rings.add(11 + TMemoryRings::kShards);  // same shard as 11: takes its free slot
  EXPECT_EQ(rings.Count(), 2u);
  rings.add(14);
  EXPECT_EQ(rings.Count(), 3u);
  // The serial link's slot is opened by its first bytes.
  EXPECT_TRUE(rings.WriteEx(kSerialLinkHandle, Bytes{0x01}));
  EXPECT_EQ(rings.Count(), 4u);
  EXPECT_FALSE(rings.WriteEx(0, Bytes{0x01}));
}

// A stale head that begins with the old frame's start mark would be cut together with the new
// frame's bytes, so both add paths must empty the buffer before cmd can come out whole.
TEST(MemoryRingsTest, ANewConnectionStartsWithAnEmptyBuffer) {
  Bytes cmd;
  const Bytes frame = TransportFor(0x1D, 3, {0x01}, &cmd);
  TMemoryRings rings;
  rings.add(21);
  // The old connection leaves half a frame behind.
  rings.WriteEx(21, std::span(frame).first(6));
  rings.del(21);
  rings.add(22);  // reuses the slot and its buffer
  rings.WriteEx(22, frame);
  EXPECT_EQ(Drain(rings, 22), std::vector<Bytes>{cmd});

  // `add` for a handle that is still open means a new connection too.
  rings.WriteEx(22, std::span(frame).first(6));
  rings.add(22);
  rings.WriteEx(22, frame);
  EXPECT_EQ(Drain(rings, 22), std::vector<Bytes>{cmd});
}

// Handle 31 was never added, so its read fails. Two frames are queued on the serial slot and one
// read takes only the first. After Close every call fails and add opens nothing, so Count stays at
// the serial link's one slot.
TEST(MemoryRingsTest, ReadExNeedsASlotAndAnActiveObject) {
  Bytes cmd;
  const Bytes frame = TransportFor(0x1D, 3, {0x01}, &cmd);
  TMemoryRings rings;
  FrameBuffer data{};
  int alen = 0;
  EXPECT_FALSE(rings.ReadEx(31, data, alen, true));
  rings.WriteEx(kSerialLinkHandle, frame);
  rings.WriteEx(kSerialLinkHandle, frame);
  ASSERT_TRUE(rings.ReadEx(kSerialLinkHandle, data, alen, true));
  EXPECT_EQ(Bytes(data.begin(), data.begin() + alen), cmd);

  rings.Close();
  EXPECT_FALSE(rings.Active());
  EXPECT_FALSE(rings.ReadEx(kSerialLinkHandle, data, alen, true));
  EXPECT_FALSE(rings.WriteEx(kSerialLinkHandle, frame));
  EXPECT_FALSE(rings.del(kSerialLinkHandle));
  rings.add(32);
  EXPECT_EQ(rings.Count(), 1u);
}

// The clock advances in milliseconds: 5000 is five seconds. A ReadEx that cuts nothing, since 0x00
// holds no start mark, still stamps the slot. After del the handle has no time at all.
TEST(MemoryRingsTest, UseOfASlotIsStamped) {
  ManualClock clock(DateTime::Encode(2024, 3, 5, 11, 30));
  ScopedClock use(clock);
  TMemoryRings rings;
  rings.add(41);
  EXPECT_EQ(rings.LastUseTime(41), DateTime::Encode(2024, 3, 5, 11, 30));
  clock.Advance(5000);
  rings.WriteEx(41, Bytes{0x00});
  EXPECT_EQ(rings.LastUseTime(41), DateTime::Encode(2024, 3, 5, 11, 30, 5));
  clock.Advance(5000);
  FrameBuffer data{};
  int alen = 0;
  rings.ReadEx(41, data, alen, true);
  EXPECT_EQ(rings.LastUseTime(41), DateTime::Encode(2024, 3, 5, 11, 30, 10));
  rings.del(41);
  EXPECT_EQ(rings.LastUseTime(41), std::nullopt);
}

// Byte 5 of each cut command frame must be the link index and byte 6 the frame's ordinal, so
// crossed links or reordered frames fail the check.
TEST(MemoryRingsTest, LinksAreCutIndependentlyAndInOrderAcrossThreads) {
  constexpr int kLinks = 8;
  constexpr int kFrames = 2000;
  TMemoryRings rings;
  std::vector<std::vector<Bytes>> got(kLinks);
  {
    // The jthreads join when this block ends, so every thread has finished writing into got before
    // the checks below.
    std::vector<std::jthread> threads;
    for (int link = 0; link < kLinks; ++link) {
      threads.emplace_back([&rings, &got, link] {
        const LinkHandle h = 100 + link;
        rings.add(h);
        for (int i = 0; i < kFrames; ++i) {
          const Bytes frame = TransportFor(0x81, static_cast<uint16_t>(link), {static_cast<uint8_t>(i), 0x11});
          // Each frame arrives in two pieces, as TCP may deliver it.
          rings.WriteEx(h, std::span(frame).first(7));
          rings.WriteEx(h, std::span(frame).subspan(7));
          for (Bytes& f : Drain(rings, h)) got[link].push_back(std::move(f));
        }
        rings.del(h);
      });
    }
  }
  for (int link = 0; link < kLinks; ++link) {
    ASSERT_EQ(got[link].size(), static_cast<size_t>(kFrames)) << link;
    for (int i = 0; i < kFrames; ++i) {
      ASSERT_EQ(got[link][i][5], link);
      ASSERT_EQ(got[link][i][6], static_cast<uint8_t>(i));
    }
  }
  // Slots freed by del can be reused by later links, so eight links never need more than eight
  // slots.
  EXPECT_LE(rings.Count(), static_cast<size_t>(kLinks));
}

// GRBuf returns the same object on every call, and it is active before any test uses it.
TEST(MemoryRingsTest, TheProcessWideBuffersExist) {
  EXPECT_TRUE(GRBuf().Active());
  EXPECT_EQ(&GRBuf(), &GRBuf());
}

}  // namespace
}  // namespace brivel
