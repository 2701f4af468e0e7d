/*
 * Checks frame building against hand-computed bytes, the empty-payload refusals, the largest frame
 * the cutting window takes, and which bytes CheckTransport and BufferToStr examine or render. The
 * constants are one worked example, a 4-byte payload for command 0x1C and POS id 5, shared by the
 * build and check tests.
 */
#include "terminal/frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.h"

namespace brivel {
namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kPayload = {0x00, 0x11, 0x22, 0x33};
// Command 0x1C for POS id 5 with the payload above.
const Bytes kCommandFrame = {0xAA, 0x09, 0x00, 0x1C, 0x00, 0x05, 0x00, 0x11, 0x22, 0x33, 0x87};
// L 0x000C is eleven command bytes plus the trailing sum; B6 is AA + 0C over offsets 0..8; C1 is
// the low byte of the command bytes' sum 0x1C1.
const Bytes kTransportFrame = {0xAA, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xB6, 0xAA,
                               0x09, 0x00, 0x1C, 0x00, 0x05, 0x00, 0x11, 0x22, 0x33, 0x87, 0xC1};

// Zero beyond the frame, as a cut frame lands in its buffer.
FrameBuffer ToBuffer(const Bytes& bytes) {
  FrameBuffer buf{};
  std::copy(bytes.begin(), bytes.end(), buf.begin());
  return buf;
}

TEST(FrameTest, BuildsTheCommandAndTransportFramesByteForByte) {
  std::string hex;
  Bytes packet;
  ASSERT_TRUE(MakePacketCOM(0x1C, 5, kPayload, hex, packet));
  EXPECT_EQ(packet, kCommandFrame);
  EXPECT_EQ(hex, "AA09001C00050011223387");

  ASSERT_TRUE(MakePacketTCP(0x1C, 5, kPayload, hex, packet));
  EXPECT_EQ(packet, kTransportFrame);
  EXPECT_EQ(hex, "AA000C000000000000B6AA09001C00050011223387C1");

  Bytes wrapped;
  // 11 command bytes plus 11 of wrapping give 22.
  EXPECT_EQ(PackTransport(kCommandFrame, wrapped), 22);
  EXPECT_EQ(wrapped, kTransportFrame);
}

TEST(FrameTest, AnEmptyPayloadBuildsNothing) {
  // Stale outputs show that a refusal clears both.
  std::string hex = "old";
  Bytes packet = {1, 2, 3};
  EXPECT_FALSE(MakePacketTCP(0x1C, 5, Bytes{}, hex, packet));
  EXPECT_TRUE(hex.empty());
  EXPECT_TRUE(packet.empty());
  packet = {1};
  EXPECT_FALSE(MakePacketCOM(0x1C, 5, Bytes{}, hex, packet));
  EXPECT_TRUE(packet.empty());
  EXPECT_EQ(PackTransport(Bytes{}, packet), 0);
  EXPECT_TRUE(packet.empty());
}

TEST(FrameTest, LargestReceivableFrameAndPosIdAtItsLimits) {
  // 238 payload bytes make a 245-byte command frame and a 256-byte transport frame.
  std::string hex;
  Bytes packet;
  // 238 + 7 = 245 and 245 + 11 = 256, so L = 246 and LEN = 243; the POS id lands at offsets 14 and
  // 15, behind the 10-byte header.
  ASSERT_TRUE(MakePacketTCP(0x50, 0xFFFF, Bytes(238, 0x5A), hex, packet));
  ASSERT_EQ(packet.size(), kCutWindow);
  EXPECT_EQ(packet[1], 0x00);
  EXPECT_EQ(packet[2], 246);   // L
  EXPECT_EQ(packet[11], 243);  // LEN
  EXPECT_EQ(packet[14], 0xFF);
  EXPECT_EQ(packet[15], 0xFF);
  EXPECT_TRUE(CheckTransport(packet));
}

TEST(FrameTest, CheckTransport) {
  Bytes bad_header_sum = kTransportFrame;
  bad_header_sum[9] ^= 0x5A;
  Bytes bad_trailing_sum = kTransportFrame;
  bad_trailing_sum[21] ^= 0x01;
  Bytes bad_length = kTransportFrame;
  // L 11 asks for a 21-byte frame, but it has 22.
  bad_length[2] = 0x0B;
  Bytes no_mark = kTransportFrame;
  no_mark[0] = 0xAB;
  Bytes reserved_bytes_set = kTransportFrame;
  reserved_bytes_set[3] = 0x77;
  // Zeroing the header sum as well shows that neither it nor the reserved bytes are read.
  reserved_bytes_set[9] = 0;

  struct {
    const char* name;
    Bytes frame;
    bool valid;
  } cases[] = {
      {"good", kTransportFrame, true},
      {"wrong header sum is not examined", bad_header_sum, true},
      {"reserved bytes are ignored", reserved_bytes_set, true},
      {"wrong trailing sum", bad_trailing_sum, false},
      {"length does not match", bad_length, false},
      {"no start mark", no_mark, false},
      {"shorter than a header", Bytes{0xAA, 0x00, 0x00, 0, 0, 0, 0, 0, 0}, false},
      // L = 0: nothing is summed and the last byte is the header sum.
      {"L 0, last byte 0", Bytes{0xAA, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0x00}, true},
      {"L 0, last byte not 0", Bytes{0xAA, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0xAA}, false},
      {"L 1, empty command frame", Bytes{0xAA, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0xAB, 0x00}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckTransport(c.frame), c.valid) << c.name;
}

TEST(FrameTest, BufferToStrChecksTheCommandFrame) {
  Bytes bad_sum = kCommandFrame;
  bad_sum[10] = 0x88;
  Bytes reserved_counted = kCommandFrame;
  // Byte 2 counts, so the sum becomes 0x88 against the 0x87 sent.
  reserved_counted[2] = 0x01;  // counted in the sum, so the frame no longer checks

  // With LEN 6 bytes 0..7 are rendered and byte 7, a zero, is compared with 01 + 02 = 3, hence
  // false; in the empty case byte 0 is zero, so ALen 0 renders nothing.
  struct {
    const char* name;
    Bytes frame;
    int alen;
    bool ok;
    std::string hex;
  } cases[] = {
      {"good", kCommandFrame, 11, true, "AA09001C00050011223387"},
      {"wrong sum", bad_sum, 11, false, "AA09001C00050011223388"},
      {"reserved byte counted", reserved_counted, 11, false, "AA09011C00050011223387"},
      {"no start mark", Bytes{0x55, 0x09, 0x00}, 3, false, "550900"},
      {"LEN 0 passes unchecked", Bytes{0xAA, 0x00, 0x7E, 0x7F}, 4, true, "AA007E7F"},
      // LEN decides what is rendered, reaching into the zeros behind the frame.
      {"LEN beyond the frame", Bytes{0xAA, 0x06, 0x01, 0x02}, 4, false, "AA06010200000000"},
      {"LEN 1", Bytes{0xAA, 0x01, 0x00}, 3, true, "AA0100"},
      {"ALen from an empty transport frame", Bytes{}, 0, false, ""},
  };
  for (const auto& c : cases) {
    // Prefilled so each case shows hex is overwritten.
    std::string hex = "stale";
    EXPECT_EQ(BufferToStr(ToBuffer(c.frame), c.alen, hex), c.ok) << c.name;
    EXPECT_EQ(hex, c.hex) << c.name;
  }
}

TEST(FrameTest, BufferToStrRendersAtMostTheWholeBuffer) {
  FrameBuffer buf{};
  buf.fill(0x11);
  buf[0] = 0xAA;
  buf[1] = 0xFF;  // bytes 0 .. 256 are rendered: the whole buffer
  std::string hex;
  // ALen 11 is ignored once LEN decides: 255 + 2 = 257 bytes, 514 characters.
  BufferToStr(buf, 11, hex);
  EXPECT_EQ(hex.size(), 2 * kFrameBufferSize);

  buf[0] = 0x00;
  // Without a start mark ALen decides, clamped: 9999 renders all 257 bytes and -1 none.
  BufferToStr(buf, 9999, hex);
  EXPECT_EQ(hex.size(), 2 * kFrameBufferSize);
  BufferToStr(buf, -1, hex);
  EXPECT_EQ(hex, "");
}

}  // namespace
}  // namespace brivel
