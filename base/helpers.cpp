/*
 * Gathers small helpers for time, random values, text splitting and masking, checksums, digests,
 * and base64 and URL encoding. Time helpers read whatever clock Clock() has installed, digests go
 * through OpenSSL, and UUIDs take their bytes from RAND_bytes. Shared state is limited to
 * function-local statics, set up once, and thread_locals; each function otherwise stands alone.
 */
#include "base/helpers.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>

#include "base/clock.h"
#include "base/text.h"

namespace brivel {
namespace {

// Builds the byte lookup table at compile time. Each entry is its index shifted right eight times,
// xored with 0x8C whenever the bit shifted out was set.
constexpr std::array<uint8_t, 256> MakeCrcTable() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    uint8_t c = static_cast<uint8_t>(i);
    for (int k = 0; k < 8; ++k) c = (c & 1) ? static_cast<uint8_t>((c >> 1) ^ 0x8C) : static_cast<uint8_t>(c >> 1);
    t[i] = c;
  }
  return t;
}
constexpr std::array<uint8_t, 256> kCrcTable = MakeCrcTable();

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A digest algorithm fetched from the provider once for the process (the
// EVP_sha1()-style getters fetch it again on every EVP_Digest call), and one
// reused context per thread: every signature check and signed answer hashes,
// and a fresh context per call costs an allocation and an algorithm lookup.
struct MdFree {
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

const EVP_MD* Sha1Md() {
  // A static local is initialised once even with concurrent first callers; a failed fetch leaves
  // null, which Digest turns into an empty result.
  static const std::unique_ptr<EVP_MD, MdFree> md(EVP_MD_fetch(nullptr, "SHA1", nullptr));
  return md.get();
}
const EVP_MD* Md5Md() {
  static const std::unique_ptr<EVP_MD, MdFree> md(EVP_MD_fetch(nullptr, "MD5", nullptr));
  return md.get();
}

std::string Digest(const EVP_MD* md, std::string_view bytes) {
  // Each thread gets its own context, and EVP_DigestInit_ex2 sets it up again on every call, so
  // one hash leaves nothing for the next.
  thread_local const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Any failure, including a null algorithm or context, gives an empty string, which the hex
  // wrappers pass on as an empty string.
  if (md == nullptr || ctx == nullptr || EVP_DigestInit_ex2(ctx.get(), md, nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 || EVP_DigestFinal_ex(ctx.get(), out, &len) != 1) {
    return {};
  }
  return std::string(reinterpret_cast<char*>(out), len);
}

}  // namespace

int64_t UnixTimeNow() { return Clock().Now().ToUnixSeconds(); }

int64_t DateTimeToUnixMs(DateTime local) { return local.ToUnixMs(); }

int64_t RandomBelow(int64_t n) {
  if (n <= 0) return 0;
  // Seeded once per thread from random_device; the distribution covers 0..n-1 inclusive.
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return std::uniform_int_distribution<int64_t>(0, n - 1)(gen);
}

std::string TrimAndCut(std::string_view text, uint16_t n) {
  const std::string_view t = TrimView(text);
  if (t.empty() || n == 0) return {};
  return Utf16Left(t, n);
}

DateTime ParseDateTime2000(std::string_view text) {
  static const DateTime kDefault = DateTime::Encode(2000, 1, 1);
  const std::string_view t = TrimView(text);
  // Exactly the "yyyy-mm-dd hh:nn:ss" shape; the general parser is more tolerant.
  if (t.size() < 19 || t[4] != '-' || t[7] != '-' || t[10] != ' ' || t[13] != ':' || t[16] != ':') return kDefault;
  return DateTime::Parse(t).value_or(kDefault);
}

bool SplitByText(std::string_view source, std::string_view sep, std::vector<std::string>* list) {
  if (list == nullptr) return false;
  list->clear();
  // An empty separator cannot be searched for, so the whole source becomes the one element.
  if (sep.empty()) {
    list->emplace_back(source);
    return true;
  }
  size_t start = 0;
  // Adjacent separators give empty elements, and the final piece is always added: "a,,b" split by
  // "," gives "a", "", "b", and an empty source gives one empty element.
  for (size_t pos; (pos = source.find(sep, start)) != std::string_view::npos; start = pos + sep.size()) {
    list->emplace_back(source.substr(start, pos - start));
  }
  list->emplace_back(source.substr(start));
  return true;
}

uint8_t Crc8Maxim(const uint8_t* data, size_t len) {
  uint8_t c = 0;
  // The running CRC is xored into each byte to pick the next table entry.
  for (size_t i = 0; i < len; ++i) c = kCrcTable[data[i] ^ c];
  return c;
}

std::string HexLower(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::string RandomUuid(UuidForm form) {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) return {};
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  const std::string hex = HexLower(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  if (form == UuidForm::kHexLower) return hex;
  std::string out;
  out.reserve(36);
  // Dashes go before hex digits 8, 12, 16 and 20, giving 8-4-4-4-12 groups; only this dashed form
  // is upper-cased.
  for (size_t i = 0; i < hex.size(); ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
    out.push_back(hex[i]);
  }
  return ToUpperAscii(out);
}

std::string MaskKey(std::string_view secret) {
  // Keeps two leading UTF-16 units and the length: "abcdef" becomes "ab***(len 6)".
  return Utf16Left(secret, 2) + "***(len " + std::to_string(Utf16Length(secret)) + ")";
}

std::string MaskSign(std::string_view sign) {
  return Utf16Left(sign, 4) + "***(len " + std::to_string(Utf16Length(sign)) + ")";
}

// Example: {"token":"abcdef"} becomes {"token":"ab***(len 6)"}; members with other names are
// copied as they stand.
std::string MaskTokensInJson(std::string_view json) {
  // Both member names end in `token"`: one search for that tail (memmem,
  // not a compare at every quote of the text) finds either, nearest first.
  constexpr std::string_view kTail = "token\"";
  constexpr std::string_view kLongHead = "\"app_auth_";
  std::string out;
  out.reserve(json.size());
  size_t from = 0;
  size_t search = 0;
  while (search + kTail.size() <= json.size()) {
    const void* hit = memmem(json.data() + search, json.size() - search, kTail.data(), kTail.size());
    if (hit == nullptr) break;
    const size_t tail = static_cast<size_t>(static_cast<const char*>(hit) - json.data());
    search = tail + 1;
    // The member name starts at a quote: `"token"` or `"app_auth_token"`,
    // never before the text already written.
    size_t at = std::string_view::npos;
    if (tail >= 1 && json[tail - 1] == '"') {
      at = tail - 1;
    } else if (tail >= kLongHead.size() && json.substr(tail - kLongHead.size(), kLongHead.size()) == kLongHead) {
      at = tail - kLongHead.size();
    }
    // A name that starts inside text already copied, such as inside a masked value, is skipped, so
    // no value is masked twice.
    if (at == std::string_view::npos || at < from) continue;
    // A key: the name, then blanks, ":", blanks and the opening quote.
    size_t v = tail + kTail.size();
    while (v < json.size() && (json[v] == ' ' || json[v] == '\t')) ++v;
    if (v >= json.size() || json[v] != ':') continue;
    ++v;
    while (v < json.size() && (json[v] == ' ' || json[v] == '\t')) ++v;
    if (v >= json.size() || json[v] != '"') continue;
    const size_t value_at = v + 1;
    size_t end = value_at;
    while (end < json.size() && json[end] != '"') end += json[end] == '\\' ? 2 : 1;
    end = std::min(end, json.size());
    // Copies everything up to and including the opening quote, then the masked value; the closing
    // quote goes out with the next chunk.
    out.append(json.substr(from, value_at - from));
    out += MaskKey(json.substr(value_at, end - value_at));
    from = end;
    search = std::max(search, end);
  }
  out.append(json.substr(from));
  return out;
}

std::string Sha1HexLower(std::string_view bytes) { return HexLower(Digest(Sha1Md(), bytes)); }

std::string Md5Hex(std::string_view text, bool upper_case) {
  std::string hex = HexLower(Digest(Md5Md(), text));
  return upper_case ? ToUpperAscii(hex) : hex;
}

std::string Base64EncodeLine(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out.push_back(kB64[(v >> 18) & 63]);
    out.push_back(kB64[(v >> 12) & 63]);
    out.push_back(kB64[(v >> 6) & 63]);
    out.push_back(kB64[v & 63]);
  }
  // One leftover byte gives two characters and "==", two give three characters and "=": "M"
  // encodes as "TQ==".
  if (i < bytes.size()) {
    uint32_t v = p[i] << 16;
    if (i + 1 < bytes.size()) v |= p[i + 1] << 8;
    out.push_back(kB64[(v >> 18) & 63]);
    out.push_back(kB64[(v >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kB64[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string Base64EncodeText(std::string_view bytes) {
  const std::string line = Base64EncodeLine(bytes);
  std::string out;
  out.reserve(line.size() + line.size() / 76 * 2);
  for (size_t i = 0; i < line.size(); i += 76) {
    if (i > 0) out += "\r\n";
    out.append(line, i, 76);
  }
  return out;
}

std::string Base64DecodeText(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char ch : text) {
    // Stops at the first padding sign and skips any character outside the alphabet, such as the
    // CRLF breaks, so Base64EncodeText output decodes directly.
    if (ch == '=') break;
    int v;
    if (ch >= 'A' && ch <= 'Z')
      v = ch - 'A';
    else if (ch >= 'a' && ch <= 'z')
      v = ch - 'a' + 26;
    else if (ch >= '0' && ch <= '9')
      v = ch - '0' + 52;
    else if (ch == '+')
      v = 62;
    else if (ch == '/')
      v = 63;
    else
      continue;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    // Each time eight bits have gathered, the top eight are emitted; older bits stay in acc but
    // are masked off, and fewer than eight left at the end are dropped.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

std::string UrlEncodeText(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    // Letters, digits and !$'()*-.@_ pass unchanged and a space becomes +. Every other byte,
    // including each byte of a multi-byte UTF-8 character, becomes % and two upper-case hex
    // digits.
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '!' ||
                       c == '$' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '-' || c == '.' || c == '@' ||
                       c == '_';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string UrlDecodeText(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace brivel
