// HttpRequest and HttpResponse: what a handler sees of one HTTP exchange.
//
// A request is a value built once by the transport (or by a test) and then
// only read: its parameters are parsed in the constructor from the query
// string and, for a POST, from the body read as URL-encoded whatever type it
// declares, unless it is multipart. Names match without
// regard to ASCII case; percent escapes decode to bytes (UTF-8 text), "+" reads
// as a blank, a malformed escape such as "%zz" stays as written; when a name
// repeats, its first value wins (the query string comes before the body); a
// missing parameter reads as "".
//
// Thread safety: a const HttpRequest may be read from any number of threads.
// HttpResponse is owned by the one handler that fills it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace brivel {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

class HttpRequest {
 public:
  HttpRequest() = default;
  // `target` is the request target as sent ("/device.do?x=1"); it is split at
  // the first "?" into path and query string. The path is kept undecoded, so
  // routes compare with exactly what the client wrote.
  HttpRequest(std::string method, std::string_view target, std::string body, HttpHeaders headers = {});

  const std::string& Method() const { return method_; }
  const std::string& Path() const { return path_; }
  const std::string& Query() const { return query_; }
  const std::string& Body() const { return body_; }
  const HttpHeaders& Headers() const { return headers_; }

  // The first header of that name (ASCII case ignored), or "".
  std::string_view Header(std::string_view name) const;

  // Where the request came from, as the transport saw it: the peer's address
  // and whether it is a loopback address (127.0.0.0/8, ::1, or 127.x mapped
  // into IPv6). A request built without a transport has neither.
  void SetPeer(std::string address, bool loopback) {
    peer_address_ = std::move(address);
    from_loopback_ = loopback;
  }
  const std::string& PeerAddress() const { return peer_address_; }
  bool FromLoopback() const { return from_loopback_; }
  // The parameter's decoded value, or "" when it is missing.
  const std::string& Param(std::string_view name) const;
  bool HasParam(std::string_view name) const;

 private:
  void AddParams(std::string_view encoded);

  std::string method_;
  std::string path_;
  std::string query_;
  std::string body_;
  HttpHeaders headers_;
  // Looked up by a string_view without a copy (callers name parameters in
  // lower case already).
  struct ParamHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::string, ParamHash, std::equal_to<>> params_;  // keys lower-cased
  std::string peer_address_;
  bool from_loopback_ = false;
};

struct HttpResponse {
  int status = 200;
  std::string body;
  std::string content_type = "text/plain; charset=utf-8";
  HttpHeaders headers;  // more header fields, written as given

  // The server's own answer for an error status: the reason phrase as a
  // plain-text body ("Not Found"), nothing of the application.
  static HttpResponse Error(int status);
};

// The reason phrase of a status ("Not Found"), "Unknown" for an odd one.
std::string_view HttpReason(int status);

}  // namespace brivel
