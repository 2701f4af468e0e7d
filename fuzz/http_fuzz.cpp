// libFuzzer target: the HTTP request path of the service, from the bytes of
// one connection to the HttpRequest a handler sees.
//
// The input is one connection's byte stream, fed in blocks to Beast's request
// parser with the server's limits the way the session does (header first,
// then the body, pipelined requests one after the other): request line,
// header fields, Content-Length and chunked bodies, Expect. Every complete
// request becomes an HttpRequest built as the session builds it, and its
// parameters are checked against a reference model of the form rules (split
// at "&" and the first "=", names without ASCII case, first value wins, the
// query before a form body, multipart bodies not read). Header lookups must
// return the first field of the name.
//
// Input: byte 0 seeds the block sizes and picks the limits (bit 7: small
// limits, so that the 413 and 431 paths are reached with short inputs); the
// rest is the stream.
#include <algorithm>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/helpers.h"
#include "base/text.h"
#include "endpoints/http_server.h"
#include "endpoints/http_types.h"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using brivel::HttpHeaders;
using brivel::HttpRequest;

[[noreturn]] void Fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "http_fuzz: %s [%.*s]\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// The parameter rules written out plainly, for comparison.
using ParamModel = std::map<std::string, std::string>;

void ModelAdd(ParamModel& m, std::string_view encoded) {
  std::string_view rest = encoded;
  for (;;) {
    const size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    if (!pair.empty()) {
      const size_t eq = pair.find('=');
      const std::string name = brivel::ToLowerAscii(brivel::UrlDecodeText(pair.substr(0, eq)));
      if (!name.empty() && m.count(name) == 0) {
        m[name] = eq == std::string_view::npos ? std::string() : brivel::UrlDecodeText(pair.substr(eq + 1));
      }
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
}

bool StartsWithIgnoreCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && brivel::EqualsIgnoreCase(s.substr(0, prefix.size()), prefix);
}

void CheckRequest(const HttpRequest& rq, std::string_view method, std::string_view target, const std::string& body) {
  const size_t q = target.find('?');
  if (rq.Path() != target.substr(0, q)) Fail("path", rq.Path());
  if (rq.Query() != (q == std::string_view::npos ? std::string_view() : target.substr(q + 1))) Fail("query");
  if (rq.Body() != body) Fail("body");

  ParamModel model;
  ModelAdd(model, rq.Query());
  const std::string_view type = brivel::TrimView(rq.Header("content-type"));
  if (brivel::EqualsIgnoreCase(method, "POST") && !StartsWithIgnoreCase(type, "multipart/")) ModelAdd(model, body);
  for (const auto& [name, value] : model) {
    if (!rq.HasParam(name)) Fail("parameter missing", name);
    if (rq.Param(name) != value) Fail("parameter value", name);
    if (rq.Param(brivel::ToUpperAscii(name)) != value) Fail("parameter case", name);
  }
  for (const std::string_view probe : {"method", "biz_content", "sign", "timestamp", "version", "app_auth_token", ""}) {
    if (model.count(std::string(probe)) == 0 && (rq.HasParam(probe) || !rq.Param(probe).empty())) {
      Fail("parameter invented", probe);
    }
  }

  // Header: the first field of the name, case ignored.
  for (const auto& [name, value] : rq.Headers()) {
    const std::string_view got = rq.Header(brivel::ToUpperAscii(name));
    for (const auto& [n2, v2] : rq.Headers()) {
      if (brivel::EqualsIgnoreCase(n2, name)) {
        if (got != v2) Fail("header", name);
        break;
      }
    }
  }
}

// One request as the session turns it into an HttpRequest.
void Handle(http::request_parser<http::string_body>& parser) {
  auto& msg = parser.get();
  HttpHeaders headers;
  for (const auto& field : msg) headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  const std::string method(msg.method_string());
  const std::string target(msg.target());
  const std::string body = msg.body();
  (void)msg.keep_alive();
  HttpRequest request(method, target, std::move(msg.body()), std::move(headers));
  request.SetPeer("127.0.0.1", true);
  CheckRequest(request, method, target, body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < 1) return 0;
  const uint8_t seed = input[0];
  const bool small_limits = (seed & 0x80) != 0;
  const size_t header_limit = small_limits ? 256 : brivel::HttpServerOptions::kHeaderLimit;
  const size_t body_limit = small_limits ? 64 : brivel::HttpServerOptions::kBodyLimit;
  std::string_view stream(reinterpret_cast<const char*>(input + 1), size - 1);

  beast::flat_buffer buffer;
  std::optional<http::request_parser<http::string_body>> parser;
  uint32_t rng = seed * 2654435761u + 1;
  bool closed = false;
  while (!closed) {
    // The next read: a block of 1 .. 64 bytes, or 4 KiB (the session's first read).
    if (!stream.empty()) {
      rng = rng * 1103515245u + 12345u;
      size_t n = (rng >> 16) % 9 == 0 ? 4096 : 1 + (rng >> 16) % 64;
      n = std::min(n, stream.size());
      const auto dest = buffer.prepare(n);
      std::memcpy(dest.data(), stream.data(), n);
      buffer.commit(n);
      stream.remove_prefix(n);
    } else if (buffer.size() == 0) {
      break;
    }
    // Parse what is buffered: requests one after the other, as the session does.
    for (;;) {
      if (!parser) {
        parser.emplace();
        parser->header_limit(static_cast<std::uint32_t>(header_limit));
        parser->body_limit(body_limit);
      }
      beast::error_code ec;
      const size_t used = parser->put(buffer.data(), ec);
      buffer.consume(used);
      if (ec == http::error::need_more) {
        if (stream.empty()) {
          // The peer closed mid-request: the session drops it.
          closed = true;
        }
        break;
      }
      if (ec) {
        // 400, 413 or 431, then the connection ends.
        closed = true;
        break;
      }
      if (parser->is_done()) {
        Handle(*parser);
        const bool keep = parser->get().keep_alive();
        parser.reset();
        if (!keep) {
          closed = true;
          break;
        }
        if (buffer.size() == 0) break;
        continue;
      }
      if (used == 0) break;
    }
  }
  return 0;
}
