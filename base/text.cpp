/*
 * Converts between UTF-8 and CP936 through iconv, replacing each unconvertible unit with '?'. It
 * also validates UTF-8, counts and converts UTF-16, trims, folds ASCII case and parses whole-text
 * numbers. Each thread builds one converter per direction on its first non-ASCII call. ASCII text
 * skips iconv, since it is the same in both encodings.
 */
#include "base/text.h"

#include <iconv.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace brivel {
namespace {

// One converter per thread and direction: iconv_t is not thread-safe and
// opening one per call costs more than the conversion of a short text.
class Converter {
 public:
  Converter(const char* to, const char* from) {
    cd_ = iconv_open(to, from);
    // Some iconv builds know the code page only as GBK, so each direction retries under that name.
    // A converter that still fails keeps cd_ at -1, and Run then returns the input unchanged.
    if (cd_ == reinterpret_cast<iconv_t>(-1) && std::strcmp(from, "CP936") == 0) cd_ = iconv_open(to, "GBK");
    if (cd_ == reinterpret_cast<iconv_t>(-1) && std::strcmp(to, "CP936") == 0) cd_ = iconv_open("GBK", from);
  }
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts `in`; an unconvertible or invalid unit is replaced by '?' and skipped
  // by `skip(ptr, left)` bytes.
  template <typename Skip>
  std::string Run(std::string_view in, Skip skip) {
    std::string out;
    if (!ok()) return std::string(in);
    // Twice the input plus a little is usually enough; on E2BIG the buffer doubles and iconv
    // resumes where it stopped.
    out.resize(in.size() * 2 + 8);
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    size_t used = 0;
    // Clears any shift state left by the previous use of this thread's converter.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    while (src_left > 0) {
      char* dst = out.data() + used;
      size_t dst_left = out.size() - used;
      const size_t r = iconv(cd_, &src, &src_left, &dst, &dst_left);
      used = out.size() - dst_left;
      if (r != static_cast<size_t>(-1)) break;
      if (errno == E2BIG) {
        out.resize(out.size() * 2);
        continue;
      }
      // EILSEQ or EINVAL (truncated sequence at the end): one '?' for the unit.
      if (out.size() - used < 1) out.resize(out.size() * 2);
      out[used++] = '?';
      // The skip function gives the byte count of the bad unit, so a whole broken character yields
      // one '?'. Both skip functions return at least 1, so the loop always advances.
      const size_t n = skip(src, src_left);
      src += n;
      src_left -= n;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(used);
    return out;
  }

 private:
  iconv_t cd_;
};

// Takes the sequence length from the lead byte, then cuts it at `left` and at the first
// non-continuation byte. For E4 B8 41 this gives 2, so 41 ('A') is still converted. A stray
// continuation byte or an invalid lead gives 1.
size_t Utf8SeqLen(const char* p, size_t left) {
  const unsigned char c = static_cast<unsigned char>(*p);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  if (n > left) n = left;
  for (size_t i = 1; i < n; ++i) {
    if ((static_cast<unsigned char>(p[i]) & 0xC0) != 0x80) return i;
  }
  return n;
}

size_t AnsiSeqLen(const char* p, size_t left) {
  const unsigned char c = static_cast<unsigned char>(*p);
  // A lead byte with a valid trail byte is one unmappable character; else skip one byte.
  if (c >= 0x81 && c <= 0xFE && left >= 2) {
    const unsigned char t = static_cast<unsigned char>(p[1]);
    if (t >= 0x40 && t <= 0xFE && t != 0x7F) return 2;
  }
  return 1;
}

}  // namespace

bool IsAsciiText(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

std::string Utf8ToAnsi(std::string_view utf8) {
  if (IsAsciiText(utf8)) return std::string(utf8);
  thread_local Converter conv("CP936", "UTF-8");
  return conv.Run(utf8, Utf8SeqLen);
}

std::string AnsiToUtf8(std::string_view ansi) {
  if (IsAsciiText(ansi)) return std::string(ansi);
  thread_local Converter conv("UTF-8", "CP936");
  return conv.Run(ansi, AnsiSeqLen);
}

bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c >> 5) == 6) {
      n = 2;
      cp = c & 0x1F;
    } else if ((c >> 4) == 14) {
      n = 3;
      cp = c & 0x0F;
    } else if ((c >> 3) == 30) {
      n = 4;
      cp = c & 0x07;
    } else
      return false;
    if (i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      const unsigned char t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0 in two bytes), surrogate code points and values
    // past U+10FFFF.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n;
  }
  return true;
}

std::string ToUtf8Lenient(std::string_view text) { return IsValidUtf8(text) ? std::string(text) : AnsiToUtf8(text); }

size_t Utf16Length(std::string_view s) {
  size_t units = 0;
  for (unsigned char c : s) {
    // Counts without validating: 'a' followed by the four bytes of U+1F600 gives 1 + 2 = 3.
    if ((c & 0xC0) != 0x80) units += 1;  // a lead or ASCII byte starts a character
    if ((c >> 3) == 30) units += 1;      // four-byte sequences need a surrogate pair
  }
  return units;
}

std::string Utf16Left(std::string_view s, size_t n) {
  size_t units = 0, i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    const size_t u = len == 4 ? 2 : 1;
    // Stops before a character that would exceed n. For "a", U+1F600, "b" with n = 2, the emoji
    // needs two more units, so only "a" is kept.
    if (units + u > n) break;
    units += u;
    i += len;
  }
  // A lead byte near the end can claim more bytes than remain, moving i past the end.
  if (i > s.size()) i = s.size();
  return std::string(s.substr(0, i));
}

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<uint8_t>(s[i]);
    uint32_t cp;
    size_t n;
    if (b < 0x80) {
      cp = b;
      n = 1;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F;
      n = 2;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F;
      n = 3;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07;
      n = 4;
    } else {
      out.push_back(u'?');
      ++i;
      continue;
    }
    bool ok = i + n <= s.size();
    for (size_t k = 1; ok && k < n; ++k) {
      const auto c = static_cast<uint8_t>(s[i + k]);
      ok = (c & 0xC0) == 0x80;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Only the lead byte is consumed, so each following stray continuation byte becomes its own
    // '?'.
    if (!ok) {
      out.push_back(u'?');
      ++i;
      continue;
    }
    // U+1F600 gives 0xF600 after the subtraction, so the pair is D83D (0xD800 + 0x3D) and DE00
    // (0xDC00 + 0x200).
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return out;
}

std::string_view TrimView(std::string_view s) {
  // Bytes up to 0x20 include space, tab, CR, LF and NUL. UTF-8 bytes of non-ASCII characters are
  // 0x80 or above and are never trimmed.
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  return s.substr(b, e - b);
}

std::string Trim(std::string_view s) { return std::string(TrimView(s)); }

std::string ToLowerAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r) {
    // Only A to Z change, so the bytes of UTF-8 characters pass through untouched.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return r;
}

std::string ToUpperAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return r;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

bool ContainsIgnoreCase(std::string_view haystack, std::string_view needle) {
  // An empty needle is found in any text.
  return ToLowerAscii(haystack).find(ToLowerAscii(needle)) != std::string::npos;
}

std::string CompactText(std::string_view s) {
  const std::string_view t = TrimView(s);
  // Most texts hold neither pair: one copy instead of two passes byte by byte.
  if (memmem(t.data(), t.size(), "\r\n", 2) == nullptr && memmem(t.data(), t.size(), "  ", 2) == nullptr) {
    return std::string(t);
  }
  std::string no_crlf;
  no_crlf.reserve(t.size());
  for (size_t i = 0; i < t.size(); ++i) {
    // Only CR followed by LF is dropped; a lone CR or LF stays.
    if (t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n') {
      ++i;
      continue;
    }
    no_crlf.push_back(t[i]);
  }
  // Each pair of adjacent blanks goes; the scan resumes after the pair, so
  // three blanks leave one and four leave none.
  std::string out;
  out.reserve(no_crlf.size());
  for (size_t i = 0; i < no_crlf.size(); ++i) {
    if (no_crlf[i] == ' ' && i + 1 < no_crlf.size() && no_crlf[i + 1] == ' ') {
      ++i;
      continue;
    }
    out.push_back(no_crlf[i]);
  }
  return out;
}

namespace {

// The trimmed text without its one leading '+' (from_chars takes none).
std::string_view NumberBody(std::string_view text) {
  std::string_view t = TrimView(text);
  // Only one '+' is removed, so "++1" fails to parse.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  return t;
}

template <typename T>
std::optional<T> ParseWhole(std::string_view text) {
  const std::string_view t = NumberBody(text);
  if (t.empty()) return std::nullopt;
  T v{};
  // A value outside T's range sets an error code and gives nullopt.
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The end check makes the match whole-text: "12a" stops at 'a' and is refused.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<int64_t> ParseInt64(std::string_view text) { return ParseWhole<int64_t>(text); }
std::optional<double> ParseDouble(std::string_view text) { return ParseWhole<double>(text); }

}  // namespace brivel
