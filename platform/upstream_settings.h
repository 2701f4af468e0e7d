// The request settings each pool client carries, by upstream platform and client kind (HTTP, HTTPS).
//
// A pure description: UpstreamSettingsFor has no side effects and is safe from any thread.
// TConnLink turns an UpstreamSettings into libcurl options before every request, so a client
// never carries the settings of a previous request or a previous iPlat.
#pragma once

#include <optional>
#include <string>

namespace brivel {

// Client kinds: the index of the slot array a request takes its client from.
inline constexpr int kUpstreamHttp = 0;
inline constexpr int kUpstreamHttps = 1;

struct UpstreamSettings {
  // False for an iPlat without a header set: the client then sends only what the pool
  // itself always sets (time-outs, HTTP/1.1, TLS verification).
  bool has_header_set = false;
  std::string content_type;
  std::string user_agent;
  std::string accept;
  std::string accept_charset;
  std::string accept_language;
  std::string cache_control;
  std::string connection;
  // Set: advertised in Accept-Encoding, and replies in those codings are decoded.
  std::optional<std::string> accept_encoding;
  bool cookies = false;
  bool follow_redirects = false;
};

inline constexpr const char* kUpstreamUserAgent =
    "Mozilla/5.0 (Windows NT 6.1; WOW64; Trident/7.0; rv:11.0) like Gecko";

// The settings of a client of `kind` (kUpstreamHttp or kUpstreamHttps) talking to the upstream
// platform `iPlat`.
UpstreamSettings UpstreamSettingsFor(int iPlat, int kind);

}  // namespace brivel
