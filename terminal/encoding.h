// Value encodings of the terminal link payloads.
//
// Terminals decode these bytes themselves, so every function here is exact to
// the byte: big-endian integers cut to their width, upper-case hex ids, packed
// BCD, money in fen, CP936 ("ANSI") text cut and zero-padded, and the payload
// check byte (CRC-8/MAXIM over the bytes in front of it).
//
// Plain functions and a value type; all reentrant, safe on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/currency.h"
#include "base/date_time.h"

namespace brivel {

// Big-endian integers. A value that does not fit keeps its low 16 or 24 bits
// (a negative value its two's-complement low bits).
// REQUIRES: dst has room for 2 (BE16) or 3 (BE24) bytes.
inline void PutBE16(uint8_t* dst, int64_t value) {
  const auto v = static_cast<uint64_t>(value);
  dst[0] = static_cast<uint8_t>(v >> 8);
  dst[1] = static_cast<uint8_t>(v);
}
inline void PutBE24(uint8_t* dst, int64_t value) {
  const auto v = static_cast<uint64_t>(value);
  dst[0] = static_cast<uint8_t>(v >> 16);
  dst[1] = static_cast<uint8_t>(v >> 8);
  dst[2] = static_cast<uint8_t>(v);
}
inline uint16_t GetBE16(const uint8_t* src) { return static_cast<uint16_t>((src[0] << 8) | src[1]); }
inline uint32_t GetBE24(const uint8_t* src) {
  return (static_cast<uint32_t>(src[0]) << 16) | (static_cast<uint32_t>(src[1]) << 8) | src[2];
}

// Two upper-case hex digits per byte, no separators: 6 bytes give 12 characters.
// Also the rendering of frames in the device log.
std::string HexId(std::span<const uint8_t> bytes);
// The reverse: two characters at a time read as one hexadecimal byte.
// Nullopt for an odd length or a character that is not a hex digit.
std::optional<std::vector<uint8_t>> ParseHexId(std::string_view text);

// Two decimal digits packed in one byte: 23 gives 0x23.
// REQUIRES: 0 <= value <= 99 (other values are taken modulo 100, sign dropped).
uint8_t Bcd(int value);
// Year modulo 100, month, day, hour, minute, second, each as BCD:
// 2024-03-05 14:07:09 gives 24 03 05 14 07 09.
std::array<uint8_t, 6> BcdDateTime(DateTime t);

// A money amount in fen: value x 100, truncated toward zero.
inline int64_t Fen(Currency amount) { return amount.ToCents(); }

// The largest amount a 3-byte money field holds: 167 772.15.
inline constexpr int64_t kMaxFen24 = 0xFFFFFF;
// Writes a money amount in fen as BE24. An amount the field cannot hold is
// sent as the field's limit (0 below, FFFFFF above) and logged to GDeviceLog
// with `field` naming it: a wrapped amount would show a diner a wrong price
// (167 772.16 as 0.00, -3.50 as 167 768.66).
// REQUIRES: dst has room for 3 bytes.
void PutFenBE24(uint8_t* dst, Currency amount, std::string_view field);

// Writes `utf8` as CP936 bytes into a field of `width` bytes: cut to the width
// (byte-wise, as terminals count the field), the rest filled with zeros.
// REQUIRES: dst has room for `width` bytes.
void PutAnsi(uint8_t* dst, size_t width, std::string_view utf8);

// The payload check byte: CRC-8/MAXIM over the bytes in front of it.
uint8_t PayloadCheckByte(std::span<const uint8_t> bytes);

// Builds a payload field by field in wire order.
//
//   PayloadWriter w;
//   w.U8(0x11).U8(echo).BE24(Fen(price)).Ansi(name, 16).CheckByte();
//   MakePacketTCP(0x52, pos, w.bytes(), hex, packet);
class PayloadWriter {
 public:
  PayloadWriter& U8(uint8_t v) {
    out_.push_back(v);
    return *this;
  }
  PayloadWriter& BE16(int64_t v);
  PayloadWriter& BE24(int64_t v);
  PayloadWriter& Bcd(int v) { return U8(brivel::Bcd(v)); }
  PayloadWriter& Ansi(std::string_view utf8, size_t width);
  PayloadWriter& Zeros(size_t n) {
    out_.insert(out_.end(), n, 0);
    return *this;
  }
  PayloadWriter& Bytes(std::span<const uint8_t> b) {
    out_.insert(out_.end(), b.begin(), b.end());
    return *this;
  }
  // Appends the payload check byte over everything written so far.
  PayloadWriter& CheckByte() { return U8(PayloadCheckByte(out_)); }

  size_t size() const { return out_.size(); }
  std::span<const uint8_t> bytes() const { return out_; }
  // Gives the payload away; the writer is empty afterwards.
  std::vector<uint8_t> Take() { return std::move(out_); }

 private:
  std::vector<uint8_t> out_;
};

}  // namespace brivel
