// Text helpers: the CP936 ("ANSI") code page, UTF-16 lengths, trimming and
// case-insensitive comparison.
//
// Inside the program text is UTF-8. Peers that sign, frame or encipher text
// see the Windows code page 936 (GBK) bytes, so those places convert through
// Utf8ToAnsi / AnsiToUtf8. Lengths that the system counts in characters are
// counted in UTF-16 code units. All functions are reentrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brivel {

// UTF-8 to CP936 bytes; characters CP936 cannot hold (and invalid UTF-8) become "?".
std::string Utf8ToAnsi(std::string_view utf8);
// CP936 bytes to UTF-8; byte sequences that are not CP936 become "?".
std::string AnsiToUtf8(std::string_view ansi);
bool IsValidUtf8(std::string_view text);
// Only bytes below 0x80: the same text in UTF-8 and in CP936.
bool IsAsciiText(std::string_view text);
// Valid UTF-8 stays as it is; anything else is read as CP936 (files written by Windows tools).
std::string ToUtf8Lenient(std::string_view text);

// Length in UTF-16 code units (a character outside the BMP counts 2).
size_t Utf16Length(std::string_view utf8);
// The UTF-16 code units of a UTF-8 text; a byte that does not start a valid
// sequence becomes one '?'.
std::u16string Utf8ToUtf16(std::string_view utf8);
// The first n UTF-16 code units of the text, never splitting a character.
std::string Utf16Left(std::string_view utf8, size_t n);

// Removes leading and trailing blanks and control characters (bytes <= 0x20).
std::string_view TrimView(std::string_view s);
std::string Trim(std::string_view s);
std::string ToLowerAscii(std::string_view s);
std::string ToUpperAscii(std::string_view s);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool ContainsIgnoreCase(std::string_view haystack, std::string_view needle);

// Whole-text numbers, one rule for every reader of text: the text is trimmed
// (TrimView), may carry a leading '+' or '-', and must be a decimal number
// to its end ("12", "+12", " -3.5 "; not "", "12a", "0x1F", "1 2"). Integers
// outside int64 give nullopt; reals take C's general form ("1e3" included).
std::optional<int64_t> ParseInt64(std::string_view text);
std::optional<double> ParseDouble(std::string_view text);

// Trims, removes every CR LF pair, then every pair of adjacent blanks scanning
// left to right (three blanks leave one). Used on JSON texts before they go out.
std::string CompactText(std::string_view s);

}  // namespace brivel
