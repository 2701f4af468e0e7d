/*
 * Maps an upstream platform number and a client kind to the headers and options a pool client
 * sends, reading nothing but its arguments.
 */
#include "platform/upstream_settings.h"

namespace brivel {

UpstreamSettings UpstreamSettingsFor(int iPlat, int kind) {
  UpstreamSettings s;
  switch (iPlat) {
    case 0:
      s.has_header_set = true;
      s.content_type = "application/x-www-form-urlencoded";
      s.follow_redirects = true;
      s.user_agent = kUpstreamUserAgent;
      s.connection = "close";
      break;
    case 1:
    case 2:
    case 3:
      s.has_header_set = true;
      s.content_type = "application/json";
      s.user_agent = kUpstreamUserAgent;
      s.accept = "*/*";
      s.connection = "close";
      s.follow_redirects = true;
      // HTTPS clients keep cookies and state charset and language, while HTTP clients instead ask
      // for no caching and compressed replies, which also turns on decoding.
      if (kind == kUpstreamHttps) {
        s.cookies = true;
        s.accept_charset = "UTF-8";
        s.accept_language = "zh-cn";
      } else {
        s.cache_control = "no-cache";
        s.accept_encoding = "gzip, deflate";
      }
      break;
    default:
      break;
  }
  return s;
}

}  // namespace brivel
