/*
 * Pins the byte-exact encodings with table-driven gtest cases: integers cut to their width, hex
 * ids both ways, BCD, truncation to fen, money clamped with its device-log line, CP936 cut and
 * padded, and the check byte as PayloadWriter appends it.
 */
#include "terminal/encoding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/log.h"

namespace brivel {
namespace {

using Bytes = std::vector<uint8_t>;

// 0x1234567 shows the cut: BE16 keeps 45 67 and BE24 keeps 23 45 67, while -1 gives all FF bytes
// in both widths.
TEST(EncodingTest, BigEndianIntegersKeepTheirLowBits) {
  struct {
    int64_t value;
    Bytes be16;
    Bytes be24;
  } cases[] = {
      {0, {0x00, 0x00}, {0x00, 0x00, 0x00}},       {5, {0x00, 0x05}, {0x00, 0x00, 0x05}},
      {300, {0x01, 0x2C}, {0x00, 0x01, 0x2C}},     {35000, {0x88, 0xB8}, {0x00, 0x88, 0xB8}},
      {0x12345, {0x23, 0x45}, {0x01, 0x23, 0x45}}, {0x1234567, {0x45, 0x67}, {0x23, 0x45, 0x67}},
      {-1, {0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    Bytes be16(2), be24(3);
    PutBE16(be16.data(), c.value);
    PutBE24(be24.data(), c.value);
    EXPECT_EQ(be16, c.be16) << c.value;
    EXPECT_EQ(be24, c.be24) << c.value;
    // Reading back gives the value modulo 2^16 or 2^24, so -1 returns as 0xFFFF and 0xFFFFFF.
    EXPECT_EQ(GetBE16(be16.data()), static_cast<uint16_t>(c.value));
    EXPECT_EQ(GetBE24(be24.data()), static_cast<uint32_t>(c.value) & 0xFFFFFF);
  }
}

TEST(EncodingTest, HexIdRendersUpperCasePairsAndParsesBack) {
  const Bytes serial = {0x01, 0xAB, 0x00, 0xFF, 0x5c, 0x9E};
  EXPECT_EQ(HexId(serial), "01AB00FF5C9E");
  EXPECT_EQ(HexId(Bytes{0x04, 0xA2, 0x3B, 0x1C, 0x00, 0x00, 0x80, 0x7F}), "04A23B1C0000807F");
  EXPECT_EQ(HexId(Bytes{}), "");
  // Parsing also accepts lower-case digits, though HexId writes upper case, as 0x5c rendered as 5C
  // shows.
  EXPECT_EQ(ParseHexId("01AB00FF5C9E"), serial);
  EXPECT_EQ(ParseHexId("01ab00ff5c9e"), serial);
  EXPECT_EQ(ParseHexId(""), Bytes{});
  EXPECT_EQ(ParseHexId("ABC"), std::nullopt);
  EXPECT_EQ(ParseHexId("0G"), std::nullopt);
  // A space is not a hex digit, so this even-length string is still rejected.
  EXPECT_EQ(ParseHexId(" 1"), std::nullopt);
}

TEST(EncodingTest, BcdPacksTwoDecimalDigits) {
  struct {
    int value;
    uint8_t bcd;
  } cases[] = {{0, 0x00}, {7, 0x07}, {10, 0x10}, {23, 0x23}, {59, 0x59}, {99, 0x99}};
  for (const auto& c : cases) EXPECT_EQ(Bcd(c.value), c.bcd) << c.value;

  const auto stamp = BcdDateTime(DateTime::Encode(2024, 3, 5, 14, 7, 9));
  EXPECT_EQ(Bytes(stamp.begin(), stamp.end()), (Bytes{0x24, 0x03, 0x05, 0x14, 0x07, 0x09}));
  // The 999 milliseconds are dropped rather than rounding the second up, and year 2000 packs as
  // 00.
  const auto y2k = BcdDateTime(DateTime::Encode(2000, 12, 31, 23, 59, 58, 999));
  EXPECT_EQ(Bytes(y2k.begin(), y2k.end()), (Bytes{0x00, 0x12, 0x31, 0x23, 0x59, 0x58}));
}

TEST(EncodingTest, FenTruncatesTowardZero) {
  // 250 g of a dish priced 12.00 costs 3.00: 300 fen, 00 01 2C on the wire.
  const Currency money = Currency::FromRaw(2500) * Currency::FromInt(12);
  EXPECT_EQ(Fen(money), 300);
  PayloadWriter w;
  w.BE24(Fen(money));
  EXPECT_EQ(Bytes(w.bytes().begin(), w.bytes().end()), (Bytes{0x00, 0x01, 0x2C}));

  EXPECT_EQ(Fen(Currency::FromRaw(123490)), 1234);  // 12.349
  // Toward zero: -1.5 fen becomes -1, not -2.
  EXPECT_EQ(Fen(Currency::FromRaw(-150)), -1);      // -0.015
  EXPECT_EQ(Fen(Currency::FromRaw(100)), 1);        // 0.01, the minimum booking
}

// A money field never wraps: what does not fit is sent as the field's limit
// and logged.
TEST(EncodingTest, MoneyOutsideThreeBytesIsSentAsTheLimit) {
  // Raw 1677721500 is 16 777 215 fen, exactly FFFFFF; raw 1677721600 is 16 777 216 fen and clamps.
  // Raw -50 is -0.5 fen, which truncates to 0 and fits without a log line.
  struct {
    Currency amount;
    Bytes wire;
    bool logged;
  } cases[] = {
      {Currency::FromInt(3), {0x00, 0x01, 0x2C}, false},
      {Currency::FromRaw(1677721500), {0xFF, 0xFF, 0xFF}, false},  // 167 772.15, the largest that fits
      {Currency::FromRaw(1677721600), {0xFF, 0xFF, 0xFF}, true},   // 167 772.16 would wrap to 000000
      {Currency::FromInt(100000000), {0xFF, 0xFF, 0xFF}, true},
      {Currency::FromRaw(-35000), {0x00, 0x00, 0x00}, true},  // -3.50 would wrap to FFFEA2
      {Currency::FromRaw(-50), {0x00, 0x00, 0x00}, false},    // -0.005 truncates to 0 fen
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    GDeviceLog().SetObserver([&](int, std::string_view msg) { lines.emplace_back(msg); });
    // Prefilled with 0xAB so a byte left unwritten would show.
    Bytes out(3, 0xAB);
    PutFenBE24(out.data(), c.amount, "0x80 money");
    // The observer is removed before the ASSERT below, which returns early and would otherwise
    // leave it writing into a destroyed vector.
    GDeviceLog().SetObserver(nullptr);
    EXPECT_EQ(out, c.wire) << c.amount.Format2();
    ASSERT_EQ(lines.size(), c.logged ? 1u : 0u) << c.amount.Format2();
    if (c.logged) {
      // rfind at position 0 tests a prefix: the line must begin with the field name and a space.
      EXPECT_EQ(lines[0].rfind("0x80 money ", 0), 0u) << lines[0];
    }
  }
}

TEST(EncodingTest, AnsiTextIsCutToTheFieldAndZeroPadded) {
  struct {
    std::string text;
    size_t width;
    Bytes expected;
  } cases[] = {
      // A 17-byte name in a 16-byte field loses its last byte.
      {"ABCDEFGHIJKLMNOPQ", 16, Bytes{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P'}},
      {"Tea", 8, Bytes{'T', 'e', 'a', 0, 0, 0, 0, 0}},
      {"", 3, Bytes{0, 0, 0}},
      // UTF-8 in, CP936 out: 红烧肉 is BA EC C9 D5 C8 E2.
      {"红烧肉", 8, Bytes{0xBA, 0xEC, 0xC9, 0xD5, 0xC8, 0xE2, 0, 0}},
      // Cut by bytes, as the terminal counts its field.
      {"红烧肉", 5, Bytes{0xBA, 0xEC, 0xC9, 0xD5, 0xC8}},
  };
  for (const auto& c : cases) {
    // The 0xEE fill proves the padding is written as zeros, not left untouched.
    Bytes field(c.width, 0xEE);
    PutAnsi(field.data(), c.width, c.text);
    EXPECT_EQ(field, c.expected) << c.text;
  }
}

TEST(EncodingTest, PayloadCheckByteIsCrc8MaximOfTheBytesInFront) {
  const std::string check = "123456789";
  EXPECT_EQ(PayloadCheckByte(Bytes(check.begin(), check.end())), 0xA1);
  EXPECT_EQ(PayloadCheckByte(Bytes{}), 0x00);

  // An account answer: state, echo, kind, name (8), 0, flag, amount (BE24), check.
  PayloadWriter w;
  // Offsets: 0 state, 1 echo, 2 kind, 3..10 "Li" padded to 8, 11 zero, 12 flag, 13..15 amount 1234
  // as 00 04 D2, 16 the check over 0..15.
  w.U8(0x11).U8(0x42).U8(2).Ansi("Li", 8).U8(0).U8(1).BE24(1234).CheckByte();
  const Bytes payload = w.Take();
  ASSERT_EQ(payload.size(), 17u);
  EXPECT_EQ(payload[3], 'L');
  EXPECT_EQ(payload[5], 0);
  EXPECT_EQ(payload[12], 1);
  EXPECT_EQ((Bytes{payload[13], payload[14], payload[15]}), (Bytes{0x00, 0x04, 0xD2}));
  EXPECT_EQ(payload[16], PayloadCheckByte(std::span<const uint8_t>(payload).first(16)));
  // Take moved the bytes out, so the writer reports size 0.
  EXPECT_EQ(w.size(), 0u);
}

}  // namespace
}  // namespace brivel
