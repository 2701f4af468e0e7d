#include "tridova/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <cstddef>

namespace tridova {
namespace {

constexpr const char* kAnsi = "CP936";
constexpr const char* kUtf8 = "UTF-8";

// Length of the well-formed UTF-8 sequence at p, or 0 if there is none. iconv reports a
// character that the target cannot hold with the same error as a malformed byte; telling
// them apart gives one '?' per character rather than one per byte.
std::size_t utf8SequenceLength(const unsigned char* p, std::size_t left) {
  std::size_t len = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (p[0] >= 0xC2 && p[0] <= 0xDF) {
    len = 2;
  } else if (p[0] >= 0xE0 && p[0] <= 0xEF) {
    len = 3;
    if (p[0] == 0xE0) lo = 0xA0;
    if (p[0] == 0xED) hi = 0x9F;  // surrogates
  } else if (p[0] >= 0xF0 && p[0] <= 0xF4) {
    len = 4;
    if (p[0] == 0xF0) lo = 0x90;
    if (p[0] == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (left < len || p[1] < lo || p[1] > hi) return 0;
  for (std::size_t i = 2; i < len; ++i) {
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  }
  return len;
}

class Converter {
 public:
  Converter(const char* to, const char* from, bool fromUtf8) : cd_(iconv_open(to, from)), fromUtf8_(fromUtf8) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool convert(std::string_view in, std::string& out) {
    if (!ok()) return false;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string result(in.size() * 2 + 8, '\0');
    char* src = const_cast<char*>(in.data());  // iconv's signature; the input is not written
    std::size_t srcLeft = in.size();
    std::size_t written = 0;
    while (srcLeft > 0) {
      char* dst = result.data() + written;
      std::size_t dstLeft = result.size() - written;
      const std::size_t rc = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
      written = result.size() - dstLeft;
      if (rc != static_cast<std::size_t>(-1)) break;
      if (errno == E2BIG) {
        result.resize(result.size() * 2);
        continue;
      }
      std::size_t skip = 1;
      if (errno == EINVAL) {
        skip = srcLeft;  // a character cut off at the end of the text
      } else if (fromUtf8_) {
        if (const std::size_t len = utf8SequenceLength(reinterpret_cast<const unsigned char*>(src), srcLeft)) {
          skip = len;
        }
      }
      if (written == result.size()) result.resize(result.size() * 2);
      result[written++] = '?';
      src += skip;
      srcLeft -= skip;
    }
    result.resize(written);
    out = std::move(result);
    return true;
  }

 private:
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  const iconv_t cd_;
  const bool fromUtf8_;
};

}  // namespace

bool ansiToUtf8(std::string_view ansi, std::string& utf8) {
  thread_local Converter converter(kUtf8, kAnsi, false);
  return converter.convert(ansi, utf8);
}

bool utf8ToAnsi(std::string_view utf8, std::string& ansi) {
  thread_local Converter converter(kAnsi, kUtf8, true);
  return converter.convert(utf8, ansi);
}

}  // namespace tridova
