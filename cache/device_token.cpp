#include "cache/device_token.h"

#include <array>
#include <string_view>

#include <openssl/rand.h>

#include "service/helpers.h"

namespace brivel::cache {

std::string NewDeviceToken() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) return {};
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return HexLower(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

}  // namespace brivel::cache
