/*
 * Encodes values into terminal payload bytes: amounts as clamped 24-bit fen, hex ids both ways,
 * BCD date and time, zero-padded fixed-width ANSI text and a check byte. PayloadWriter grows its
 * buffer first and then writes each big-endian integer or ANSI field into the new tail.
 */
#include "terminal/encoding.h"

#include <algorithm>
#include <cstring>

#include "base/helpers.h"
#include "base/log.h"
#include "base/text.h"

namespace brivel {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

void PutFenBE24(uint8_t* dst, Currency amount, std::string_view field) {
  int64_t fen = Fen(amount);
  // An out-of-range amount is clamped and logged, not rejected: a negative amount goes out as 0,
  // and one above kMaxFen24 goes out as kMaxFen24.
  if (fen < 0 || fen > kMaxFen24) {
    const int64_t limit = fen < 0 ? 0 : kMaxFen24;
    GDeviceLog().AddLog(llWarning, std::string(field) + " " + amount.Format2() +
                                       " does not fit 3 bytes of fen; sent as " + std::to_string(limit));
    fen = limit;
  }
  PutBE24(dst, fen);
}

std::string HexId(std::span<const uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Each byte becomes two upper-case digits, high nibble first: {0x0A, 0xFF} becomes "0AFF".
  std::string out(bytes.size() * 2, '0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 15];
  }
  return out;
}

std::optional<std::vector<uint8_t>> ParseHexId(std::string_view text) {
  // An odd length or any non-hex digit rejects the whole text, and empty text gives an empty id.
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> out(text.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    const int hi = HexDigit(text[2 * i]);
    const int lo = HexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return out;
}

uint8_t Bcd(int value) {
  // Only the last two decimal digits of the magnitude survive: 2024 becomes 0x24, and -7 becomes
  // 0x07.
  const int v = (value < 0 ? -value : value) % 100;
  return static_cast<uint8_t>(((v / 10) << 4) | (v % 10));
}

std::array<uint8_t, 6> BcdDateTime(DateTime t) {
  const DateParts p = t.Decode();
  return {Bcd(p.year % 100), Bcd(p.month), Bcd(p.day), Bcd(p.hour), Bcd(p.minute), Bcd(p.second)};
}

void PutAnsi(uint8_t* dst, size_t width, std::string_view utf8) {
  const std::string ansi = Utf8ToAnsi(utf8);
  // Text longer than width is cut at width bytes of its converted form, and shorter text is padded
  // with zero bytes.
  const size_t n = std::min(width, ansi.size());
  std::memcpy(dst, ansi.data(), n);
  std::memset(dst + n, 0, width - n);
}

uint8_t PayloadCheckByte(std::span<const uint8_t> bytes) { return Crc8Maxim(bytes.data(), bytes.size()); }

PayloadWriter& PayloadWriter::BE16(int64_t v) {
  const size_t at = out_.size();
  out_.resize(at + 2);
  PutBE16(out_.data() + at, v);
  return *this;
}

PayloadWriter& PayloadWriter::BE24(int64_t v) {
  const size_t at = out_.size();
  out_.resize(at + 3);
  PutBE24(out_.data() + at, v);
  return *this;
}

PayloadWriter& PayloadWriter::Ansi(std::string_view utf8, size_t width) {
  const size_t at = out_.size();
  // The field always takes width bytes, whatever the length of the text.
  out_.resize(at + width);
  PutAnsi(out_.data() + at, width, utf8);
  return *this;
}

}  // namespace brivel
