// Common helpers shared by the whole service: time stamps, tolerant parsing,
// text cutting and splitting, the CRC-8 of terminal frames, digests and codings.
//
// Peers (terminals, upstream platforms) check these outputs byte for byte.
// All functions are reentrant; the CRC table is built at compile time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/currency.h"
#include "base/date_time.h"

namespace brivel {

// Whole seconds since 1970-01-01 UTC of the clock's current moment.
int64_t UnixTimeNow();
// Milliseconds since 1970-01-01 UTC of a local date-time, with its millisecond part.
int64_t DateTimeToUnixMs(DateTime local);
// Uniform in 0..n-1 (0 when n <= 0). Thread-safe.
int64_t RandomBelow(int64_t n);
// Trimmed (blanks and control characters), then cut to n UTF-16 characters.
std::string TrimAndCut(std::string_view text, uint16_t n);
// "yyyy-mm-dd hh:nn:ss" after trimming; anything else gives 2000-01-01 00:00:00.
DateTime ParseDateTime2000(std::string_view text);
// Fills `list` with the parts of `source` between occurrences of `sep`
// (a trailing separator leaves a final empty item). False without a list.
bool SplitByText(std::string_view source, std::string_view sep, std::vector<std::string>* list);
// CRC-8/MAXIM (reflected 0x31, init 0, no final XOR); '123456789' gives 0xA1.
uint8_t Crc8Maxim(const uint8_t* data, size_t len);
inline uint8_t Crc8Maxim(std::string_view bytes) {
  return Crc8Maxim(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}
// Hundredths truncated toward zero.
inline int64_t CurrencyToCents(Currency c) { return c.ToCents(); }
// SHA-1 of the bytes as 40 lower-case hexadecimal digits.
std::string Sha1HexLower(std::string_view bytes);
// MD5 of the text's UTF-8 bytes as 32 hexadecimal digits.
std::string Md5Hex(std::string_view text, bool upper_case);
// Base64 of the bytes, a CR LF after every 76 output characters.
std::string Base64EncodeText(std::string_view bytes);
// Base64 without line breaks (what most peers expect in a JSON member).
std::string Base64EncodeLine(std::string_view bytes);
// Decodes Base64, skipping characters outside the alphabet; "=" ends the data.
std::string Base64DecodeText(std::string_view text);
// Unreserved: A-Z a-z 0-9 ! $ ' ( ) * - . @ _ ; blank -> "+"; others "%XX" of each UTF-8 byte.
std::string UrlEncodeText(std::string_view text);
// "+" -> blank, "%XX" -> byte XX; a "%" not followed by two hex digits stays as it is.
std::string UrlDecodeText(std::string_view text);
// A random (version 4) UUID from OpenSSL's CSPRNG, so tokens cannot be
// guessed from earlier ones; empty when the generator fails.
enum class UuidForm {
  kHexLower,   // 32 lower-case hexadecimal digits
  kUpperGuid,  // 8-4-4-4-12 upper-case hexadecimal digits
};
std::string RandomUuid(UuidForm form);
// A secret (signing key, token) as logs and records show it: its first 2
// characters, "***" and its length in characters: "Qm***(len 16)".
std::string MaskKey(std::string_view secret);
// A signature as logs show it: its first 4 characters, "***" and its length,
// so a reader of the log cannot replay it: "894d***(len 40)".
std::string MaskSign(std::string_view sign);
// A JSON text as logs show it: the string values of the members "token" and
// "app_auth_token" masked with MaskKey, everything else as it stands.
std::string MaskTokensInJson(std::string_view json);
// Lower-case hexadecimal of the bytes.
std::string HexLower(std::string_view bytes);

}  // namespace brivel
