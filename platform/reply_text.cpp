/*
 * Pulls the charset parameter out of a Content-Type value and converts a reply body from that
 * charset to UTF-8 through iconv. CharsetOf lower-cases the whole value, so ReplyTextToUtf8's
 * UTF-8 checks and the iconv lookup see a single spelling. Whenever no conversion applies or the
 * converter cannot be opened, the body comes back as given.
 */
#include "platform/reply_text.h"

#include <iconv.h>

#include <cerrno>

#include "base/text.h"

namespace brivel {

std::string CharsetOf(std::string_view content_type) {
  const std::string lower = ToLowerAscii(content_type);
  size_t pos = 0;
  while ((pos = lower.find(';', pos)) != std::string::npos) {
    ++pos;
    // For the last parameter, find returns npos, and npos - pos makes substr run to the end of the
    // value.
    std::string_view param = TrimView(std::string_view(lower).substr(pos, lower.find(';', pos) - pos));
    // This is a prefix test after trimming: "xcharset" fails it, and "charsetx=gbk" passes it only
    // to fail the '=' check below.
    if (param.substr(0, 7) != "charset") continue;
    param = TrimView(param.substr(7));
    if (param.empty() || param.front() != '=') continue;
    param = TrimView(param.substr(1));
    if (param.size() >= 2 && param.front() == '"' && param.back() == '"') param = param.substr(1, param.size() - 2);
    return std::string(param);
  }
  return {};
}

std::string ReplyTextToUtf8(std::string body, std::string_view content_type) {
  const std::string charset = CharsetOf(content_type);
  if (charset.empty() || charset == "utf-8" || charset == "utf8" || body.empty()) return body;
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return body;
  // The buffer starts at four output bytes per input byte plus slack, and E2BIG below doubles it
  // if that is still too short.
  std::string out(body.size() * 4 + 16, '\0');
  char* in_ptr = body.data();
  size_t in_left = body.size();
  char* out_ptr = out.data();
  size_t out_left = out.size();
  while (in_left > 0) {
    if (iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      // Resizing may move the string, so the write position is rebuilt from the byte count already
      // produced.
      const size_t used = out.size() - out_left;
      out.resize(out.size() * 2);
      out_ptr = out.data() + used;
      out_left = out.size() - used;
      continue;
    }
    // A byte the charset does not define: keep the text readable rather than fail the reply.
    ++in_ptr;
    --in_left;
    if (out_left == 0) {
      const size_t used = out.size();
      out.resize(out.size() * 2);
      out_ptr = out.data() + used;
      out_left = out.size() - used;
    }
    *out_ptr++ = '?';
    --out_left;
  }
  iconv_close(cd);
  out.resize(out.size() - out_left);
  return out;
}

}  // namespace brivel
