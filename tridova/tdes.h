// Byte-level core of the Tridova library: triple DES on whole blocks, PKCS #7 padding and
// the Base64 form of the cipher text. Internal to the library; not installed.
//
// Every function is a pure function of its arguments and safe to call from any thread.
// Failures are returned, never raised (std::bad_alloc aside).
#ifndef TRIDOVA_TDES_H_
#define TRIDOVA_TDES_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace tridova {

inline constexpr std::size_t kKeySize = 24;  // K1 | K2 | K3, eight bytes each
inline constexpr std::size_t kBlockSize = 8;

enum class Direction { kEncipher, kDecipher };

// Runs triple DES (encipher: E(K1) D(K2) E(K3); decipher: the inverse) over every block of
// `in` independently (ECB) and stores the result in `out`. Whole blocks go in and come out:
// nothing is added, trimmed or dropped between the passes.
// REQUIRES: key.size() == kKeySize; in.size() % kBlockSize == 0.
// Returns false if the cipher is unavailable or a precondition fails.
bool tdesEcb(std::string_view key, std::string_view in, Direction direction, std::string& out);

// Appends n bytes of value n, 1 <= n <= 8, so a whole block of padding follows a text whose
// length is already a multiple of the block.
void padPkcs7(std::string& bytes);

// Drops as many bytes as the value of the last byte. Only the count is checked (a zero
// count or one beyond the text fails), not the values of the dropped bytes, so peers that
// pad carelessly still interoperate.
bool unpadPkcs7(std::string& bytes);

// RFC 4648 alphabet, '=' padding, one line.
std::string base64Encode(std::string_view bytes);

// Skips characters outside the alphabet (line breaks, spaces); '=' ends the data. Trailing
// bits that do not fill a byte are discarded.
std::string base64Decode(std::string_view text);

}  // namespace tridova

#endif  // TRIDOVA_TDES_H_
