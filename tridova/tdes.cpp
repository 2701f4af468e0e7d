/*
 * Implements the byte-level steps the library chains together. tdesEcb runs DES-EDE3 in ECB mode
 * through OpenSSL's EVP interface with padding off, while padPkcs7 and unpadPkcs7 add and strip
 * PKCS #7 padding around it. base64Encode and base64Decode convert cipher text to and from text,
 * sharing one alphabet with a decode table built at compile time. The cipher object is fetched
 * once and shared by every call, and each tdesEcb call makes its own context.
 */
#include "tridova/tdes.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

namespace tridova {
namespace {

// Fetched once: an implicit fetch on every EVP_CipherInit costs a provider lookup per call.
// Never freed, because OpenSSL's own exit handler may already have torn down the provider
// when this library's destructors run.
const EVP_CIPHER* tdesCipher() {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "DES-EDE3-ECB", nullptr);
  return cipher;
}

// EVP counts in int; larger inputs go through in slices that keep to whole blocks.
constexpr std::size_t kSlice = std::size_t{1} << 30;

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps each byte to its 6-bit value, with -1 for every byte outside the alphabet, which
// base64Decode then skips.
constexpr std::array<std::int8_t, 256> makeDecodeTable() {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  for (int i = 0; i < 64; ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}
constexpr std::array<std::int8_t, 256> kDecodeTable = makeDecodeTable();

// Widens through unsigned char so bytes of 0x80 and up do not sign-extend into the shifted groups.
std::uint32_t byteAt(std::string_view bytes, std::size_t i) { return static_cast<unsigned char>(bytes[i]); }

}  // namespace

bool tdesEcb(std::string_view key, std::string_view in, Direction direction, std::string& out) {
  if (key.size() != kKeySize || in.size() % kBlockSize != 0) return false;
  const EVP_CIPHER* cipher = tdesCipher();
  if (cipher == nullptr) return false;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) return false;
  const int encipher = direction == Direction::kEncipher ? 1 : 0;
  // Padding is off so EVP neither adds nor expects a final block; with whole-block input each
  // update writes exactly as many bytes as it reads, which the length check in the loop relies on.
  if (EVP_CipherInit_ex2(ctx.get(), cipher, reinterpret_cast<const unsigned char*>(key.data()), nullptr, encipher,
                         nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    return false;
  }
  std::string result(in.size(), '\0');
  auto* dst = reinterpret_cast<unsigned char*>(result.data());
  const auto* src = reinterpret_cast<const unsigned char*>(in.data());
  // kSlice is a multiple of 8, so every slice stays whole blocks and its length fits in the int
  // EVP takes.
  for (std::size_t done = 0; done < in.size();) {
    const std::size_t len = std::min(kSlice, in.size() - done);
    int written = 0;
    if (EVP_CipherUpdate(ctx.get(), dst + done, &written, src + done, static_cast<int>(len)) != 1 ||
        static_cast<std::size_t>(written) != len) {
      return false;
    }
    done += len;
  }
  out = std::move(result);
  return true;
}

void padPkcs7(std::string& bytes) {
  // A 13-byte text gets 3 bytes of 0x03; a 16-byte text gets a full block of eight 0x08.
  const std::size_t n = kBlockSize - bytes.size() % kBlockSize;
  bytes.append(n, static_cast<char>(n));
}

bool unpadPkcs7(std::string& bytes) {
  if (bytes.empty()) return false;
  const std::size_t n = static_cast<unsigned char>(bytes.back());
  if (n == 0 || n > bytes.size()) return false;
  bytes.resize(bytes.size() - n);
  return true;
}

std::string base64Encode(std::string_view bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = byteAt(bytes, i) << 16 | byteAt(bytes, i + 1) << 8 | byteAt(bytes, i + 2);
    text += kAlphabet[v >> 18];
    text += kAlphabet[(v >> 12) & 63];
    text += kAlphabet[(v >> 6) & 63];
    text += kAlphabet[v & 63];
  }
  // One leftover byte yields two characters and "=="; two leftover bytes yield three characters
  // and "=".
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t v = byteAt(bytes, i) << 16;
    if (rest == 2) v |= byteAt(bytes, i + 1) << 8;
    text += kAlphabet[v >> 18];
    text += kAlphabet[(v >> 12) & 63];
    text += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    text += '=';
  }
  return text;
}

std::string base64Decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    if (c == '=') break;
    const std::int8_t v = kDecodeTable[static_cast<unsigned char>(c)];
    if (v < 0) continue;
    // Only the last 24 bits are kept; each character adds 6 to count and a byte is emitted once 8
    // bits are waiting, so four characters give three bytes and two characters give one byte, with
    // their last 4 bits dropped.
    bits = (bits << 6 | static_cast<std::uint32_t>(v)) & 0xFFFFFF;
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return bytes;
}

}  // namespace tridova
