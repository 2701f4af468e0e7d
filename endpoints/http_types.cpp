/*
 * Builds a request's parameters once, in the constructor. The target is split at the first "?".
 * The query string is then split on "&" and "=" and URL-decoded into params_ under lower-cased
 * names, and so is the body when the request is a POST whose Content-Type is not multipart.
 * Lookups lower-case the asked name only when it holds an upper-case letter, so a lower-case name
 * finds its entry without a temporary string. Headers stay a list searched in order without regard
 * to ASCII case, and an error response carries just the phrase from HttpReason.
 */
#include "endpoints/http_types.h"

#include "base/helpers.h"
#include "base/text.h"

namespace brivel {

namespace {

// Lets Param and HasParam skip the lower-casing copy for a name that is already lower case; only A
// to Z count, so a non-ASCII byte never triggers it.
bool HasUpperAscii(std::string_view s) {
  for (const char c : s) {
    if (c >= 'A' && c <= 'Z') return true;
  }
  return false;
}

bool IsFormBody(std::string_view method, std::string_view content_type) {
  if (!EqualsIgnoreCase(method, "POST")) return false;
  // Terminals send a form whatever type they declare (none, text/plain, ...);
  // only a multipart body is something else, left to the handler.
  const std::string_view type = TrimView(content_type);
  // Trimming first lets " Multipart/Mixed" match; the size check keeps a type shorter than the
  // ten-character prefix from being compared at all.
  return !(type.size() >= 10 && EqualsIgnoreCase(type.substr(0, 10), "multipart/"));
}

}  // namespace

HttpRequest::HttpRequest(std::string method, std::string_view target, std::string body, HttpHeaders headers)
    : method_(std::move(method)), body_(std::move(body)), headers_(std::move(headers)) {
  // With no "?", q is npos: substr(0, npos) takes the whole target as the path and query_ stays
  // empty.
  const size_t q = target.find('?');
  path_ = std::string(target.substr(0, q));
  if (q != std::string_view::npos) query_ = std::string(target.substr(q + 1));
  // The query goes in before the body and try_emplace keeps the first value, so a name present in
  // both reads from the query.
  AddParams(query_);
  if (IsFormBody(method_, Header("Content-Type"))) AddParams(body_);
}

// The loop runs while pos <= size so the last pair is still taken; pos = amp + 1 then passes the
// end. Example: "a=1&&b" gives "a=1", an empty pair that is skipped, then "b" with value "".
void HttpRequest::AddParams(std::string_view encoded) {
  size_t pos = 0;
  while (pos <= encoded.size()) {
    size_t amp = encoded.find('&', pos);
    if (amp == std::string_view::npos) amp = encoded.size();
    const std::string_view pair = encoded.substr(pos, amp - pos);
    pos = amp + 1;
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    // With no "=", the whole pair is the name; "=x" yields an empty name and the pair is dropped.
    std::string name = ToLowerAscii(UrlDecodeText(pair.substr(0, eq)));
    if (name.empty()) continue;
    std::string value = eq == std::string_view::npos ? std::string() : UrlDecodeText(pair.substr(eq + 1));
    params_.try_emplace(std::move(name), std::move(value));
  }
}

std::string_view HttpRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers_) {
    if (EqualsIgnoreCase(key, name)) return value;
  }
  // An empty view, which a caller cannot tell from a header present with an empty value.
  return {};
}

const std::string& HttpRequest::Param(std::string_view name) const {
  // A static empty string gives a reference that stays valid when the name is missing.
  static const std::string kEmpty;
  const auto it = HasUpperAscii(name) ? params_.find(ToLowerAscii(name)) : params_.find(name);
  return it == params_.end() ? kEmpty : it->second;
}

bool HttpRequest::HasParam(std::string_view name) const {
  return HasUpperAscii(name) ? params_.count(ToLowerAscii(name)) != 0 : params_.find(name) != params_.end();
}

HttpResponse HttpResponse::Error(int status) {
  HttpResponse r;
  r.status = status;
  r.body = std::string(HttpReason(status));
  return r;
}

std::string_view HttpReason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Payload Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Unknown";
  }
}

}  // namespace brivel
