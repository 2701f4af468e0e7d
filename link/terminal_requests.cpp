/*
 * Reads each request's fields from a command frame at fixed offsets. POS ids, dish ids and weights
 * become decimal text, and tag UIDs become hex ids.
 */
#include "link/terminal_requests.h"

#include <charconv>
#include <span>

#include "base/text.h"
#include "terminal/encoding.h"

namespace brivel::link {
namespace {

// Hex id of the n bytes that start at offset at.
std::string HexAt(const FrameBuffer& f, size_t at, size_t n) {
  return HexId(std::span<const uint8_t>(f.data() + at, n));
}

std::string Be24Text(const FrameBuffer& f, size_t at) { return std::to_string(GetBE24(f.data() + at)); }

}  // namespace

// Bytes 4-5 read big-endian, so 00 07 gives "7".
std::string PosIdText(const FrameBuffer& f) { return std::to_string(GetBE16(f.data() + 4)); }

HandshakeRequest ParseHandshake(const FrameBuffer& f) {
  HandshakeRequest r;
  r.posid = PosIdText(f);
  std::copy(f.begin() + 6, f.begin() + 12, r.sn.begin());
  r.sn_text = HexId(r.sn);
  r.kind = f[12];
  return r;
}

DishRequest ParseDish(const FrameBuffer& f) {
  DishRequest r;
  r.posid = PosIdText(f);
  r.mode = f[6];
  r.dish_id = Be24Text(f, 7);
  r.echo = f[10];
  return r;
}

DishEnRequest ParseDishEn(const FrameBuffer& f) {
  DishEnRequest r;
  r.posid = PosIdText(f);
  r.echo = f[6];
  r.part = f[7];
  return r;
}

TagBindRequest ParseTagBind(const FrameBuffer& f) {
  TagBindRequest r;
  r.posid = PosIdText(f);
  r.mode = f[6];
  r.echo = f[7];
  // Modes other than 1 and 2 leave dish_id, tag and weight empty and price_fen unset.
  if (r.mode == 1) {
    r.dish_id = Be24Text(f, 8);
    r.tag = HexAt(f, 11, 8);
    r.weight = Be24Text(f, 19);
    // LEN counts the bytes from offset 2 to the sum: bytes 22-24 lie in
    // front of the sum from LEN 24 on.
    if (f[1] >= 24) r.price_fen = GetBE24(f.data() + 22);
  } else if (r.mode == 2) {
    r.tag = HexAt(f, 8, 8);
    r.weight = Be24Text(f, 16);
  }
  return r;
}

ParmRequest ParseParm(const FrameBuffer& f) {
  ParmRequest r;
  r.posid = PosIdText(f);
  r.echo = f[6];
  r.mode = f[7];
  return r;
}

AccountRequest ParseAccount(const FrameBuffer& f) {
  AccountRequest r;
  r.posid = PosIdText(f);
  r.mode = f[6];
  r.echo = f[7];
  r.tag = HexAt(f, 8, 8);
  r.weight = GetBE16(f.data() + 16);
  return r;
}

// Any text that ParseInt64 rejects counts as 0.
int64_t IntOrZero(const std::string& text) { return ParseInt64(text).value_or(0); }

}  // namespace brivel::link
