/*
 * Stands in for the catalogue platform on a local HTTP server. Each path set through SetContent or
 * SetPagedRows becomes a route whose handler checks the POST form (applyId, the sign over
 * cipInfo), deciphers cipInfo with the 3DES key, parses its JSON and checks comId. Every accepted
 * request is recorded, and then either the page failure set for it or the content, wrapped in a
 * signed reply, is returned. The recorded requests, the rejections, the reply style and the page
 * failures are shared with the test thread under mu_.
 */
#include "tests/fakes/fake_catalogue.h"

#include <boost/json.hpp>
#include <utility>

#include "base/helpers.h"
#include "base/text.h"
#include "tridova/tridova.h"

namespace brivel::fakes {
namespace {

namespace json = boost::json;

// The same signature serves both directions: SHA-1 in lowercase hex over the ANSI bytes of the
// text with the key appended.
std::string Sign(std::string_view text, std::string_view signkey) {
  return Sha1HexLower(Utf8ToAnsi(std::string(text) + std::string(signkey)));
}

// Handle records the reason in rejections_ before building this reply.
FakeReply Refuse(const std::string& reason) {
  json::object o;
  o["status"] = "400";
  o["message"] = reason;
  return FakeReply::Json(json::serialize(o));
}

}  // namespace

// The sign covers the Base64 text, not the plain content. wrong_sign is applied after
// upper_case_sign, so it overrides it. With status_as_number, a status that is not numeric makes
// std::stoll throw.
std::string BuildCatalogueReply(std::string_view content, std::string_view signkey, const CatalogueReplyStyle& style) {
  const std::string encrypt_content = Base64EncodeLine(content);
  std::string sign = Sign(encrypt_content, signkey);
  if (style.upper_case_sign) sign = ToUpperAscii(sign);
  if (style.wrong_sign) sign = Sign(encrypt_content + "x", signkey);
  json::object o;
  if (style.status_as_number) {
    o["status"] = std::stoll(style.status);
  } else {
    o["status"] = style.status;
  }
  o["encryptContent"] = encrypt_content;
  o["sign"] = sign;
  return json::serialize(o);
}

FakeCataloguePlatform::FakeCataloguePlatform(CatalogueKeys keys) : keys_(std::move(keys)) {}

std::string FakeCataloguePlatform::BaseUrl() const { return server_.BaseUrl() + "/"; }

void FakeCataloguePlatform::SetContent(const std::string& path, std::string content) {
  SetContent(path, [content = std::move(content)](const CatalogueRequest&) { return content; });
}

void FakeCataloguePlatform::SetContent(const std::string& path, ContentFn fn) {
  server_.Route("/" + path, [this, path, fn = std::move(fn)](const RecordedRequest& r) { return Handle(path, fn, r); });
}

// Requested page 0, or no page given, maps to page 1. A page past the end gets "[]" while
// totalPages still reports the real count. For example, with 2 pages, page 3 returns
// {"totalPages":2,"rows":[]}.
void FakeCataloguePlatform::SetPagedRows(const std::string& path, std::vector<std::string> pages) {
  SetContent(path, [pages = std::move(pages)](const CatalogueRequest& r) {
    const size_t page = r.page < 1 ? 1 : static_cast<size_t>(r.page);
    const std::string rows = page <= pages.size() ? pages[page - 1] : "[]";
    return "{\"totalPages\":" + std::to_string(pages.size()) + ",\"rows\":" + rows + "}";
  });
}

void FakeCataloguePlatform::SetReplyStyle(CatalogueReplyStyle style) {
  std::lock_guard lock(mu_);
  style_ = std::move(style);
}

void FakeCataloguePlatform::SetPageFailure(const std::string& path, int page, FakeReply failure) {
  std::lock_guard lock(mu_);
  page_failures_[{path, page}] = std::move(failure);
}

std::vector<CatalogueRequest> FakeCataloguePlatform::Checked() const {
  std::lock_guard lock(mu_);
  return checked_;
}

std::vector<std::string> FakeCataloguePlatform::Rejections() const {
  std::lock_guard lock(mu_);
  return rejections_;
}

FakeReply FakeCataloguePlatform::Handle(const std::string& path, const ContentFn& fn, const RecordedRequest& r) {
  auto reject = [&](std::string reason) {
    std::lock_guard lock(mu_);
    rejections_.push_back(reason);
    return Refuse(reason);
  };
  // The checks run in a fixed order and stop at the first mismatch: method, applyId, sign,
  // decipherment, JSON, comId.
  if (r.method != "POST") return reject("not a POST");
  std::string apply_id, cip_info, sign;
  for (const auto& [name, value] : ParseForm(r.body)) {
    if (name == "applyId") apply_id = value;
    if (name == "cipInfo") cip_info = value;
    if (name == "sign") sign = value;
  }
  if (apply_id != keys_.applyid) return reject("applyId mismatch");
  if (sign != Sign(cip_info, keys_.signkey)) return reject("sign mismatch");
  const std::string ansi_key = Utf8ToAnsi(keys_.deskey);
  const char* plain = DeCode3DES(cip_info.c_str(), ansi_key.c_str());
  CatalogueRequest request;
  request.path = path;
  request.json = AnsiToUtf8(plain != nullptr ? plain : "");
  if (request.json.empty()) return reject("cipInfo cannot be deciphered");
  boost::system::error_code ec;
  const json::value v = json::parse(request.json, ec);
  // A wrong key yields bytes, not an error: only the JSON shows the text was deciphered.
  if (ec || !v.is_object()) return reject("cipInfo cannot be deciphered");
  const json::object& o = v.as_object();
  if (const auto* c = o.if_contains("comId"); c != nullptr && c->is_string())
    request.com_id = std::string(c->as_string());
  // An empty comid in the keys accepts any comId, including a missing one.
  if (!keys_.comid.empty() && request.com_id != keys_.comid) return reject("comId mismatch");
  if (const auto* p = o.if_contains("page"); p != nullptr && p->is_int64())
    request.page = static_cast<int>(p->as_int64());
  if (const auto* s = o.if_contains("size"); s != nullptr && s->is_int64())
    request.size = static_cast<int>(s->as_int64());

  CatalogueReplyStyle style;
  {
    std::lock_guard lock(mu_);
    // The request is recorded before the failure lookup, so a page that fails still appears in
    // Checked().
    checked_.push_back(request);
    style = style_;
    // The page is normalised as in SetPagedRows, so a failure set for page 1 also hits requests
    // that carry no page.
    const auto failure = page_failures_.find({path, request.page < 1 ? 1 : request.page});
    if (failure != page_failures_.end()) return failure->second;
  }
  // The content function runs outside the lock.
  const std::string content = fn(request);
  return FakeReply::Json(BuildCatalogueReply(content, keys_.signkey, style));
}

}  // namespace brivel::fakes
