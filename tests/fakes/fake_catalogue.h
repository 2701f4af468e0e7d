// FakeCataloguePlatform: the catalogue platform as the service's form posts expect it.
//
// A request is a form post of "applyId", "cipInfo" and "sign" to <base>/<path>. The fake
// checks applyId, checks sign (lower-case hexadecimal SHA-1 of the cipher text followed by
// the signing key, CP936 bytes), deciphers cipInfo with DeCode3DES under the cipher key and
// reads the request JSON ({"comId":..} or {"size":..,"comId":..,"page":..}). A checked
// request is answered {"status":"200","encryptContent":<Base64 of the UTF-8 content>,
// "sign":<SHA-1 of encryptContent followed by the signing key>}; a request that fails a
// check is answered {"status":"400","message":<reason>} and listed in Rejections().
//
// Thread safety: all operations may be called from any thread while the server runs.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/fakes/fake_http_server.h"

namespace brivel::fakes {

struct CatalogueKeys {
  std::string applyid;
  std::string deskey;  // 24 characters or more
  std::string signkey;
  std::string comid;  // checked against the request's "comId" when not empty
};

struct CatalogueRequest {
  std::string path;  // without the leading "/", e.g. "goods/getGoodsForct"
  std::string json;  // the deciphered request text (UTF-8)
  std::string com_id;
  int page = 0;  // 0 when the request carries no paging
  int size = 0;
};

// How a reply deviates from the convention, for tests of the reply check.
struct CatalogueReplyStyle {
  std::string status = "200";
  bool status_as_number = false;
  bool upper_case_sign = false;
  bool wrong_sign = false;
};

// The reply envelope around `content` (UTF-8 JSON text).
std::string BuildCatalogueReply(std::string_view content, std::string_view signkey,
                                const CatalogueReplyStyle& style = {});

class FakeCataloguePlatform {
 public:
  using ContentFn = std::function<std::string(const CatalogueRequest&)>;

  explicit FakeCataloguePlatform(CatalogueKeys keys);

  // The value of url_dishs: "http://127.0.0.1:<port>/" (with the trailing "/").
  std::string BaseUrl() const;
  FakeHttpServer& Server() { return server_; }

  // The content answered on `path` (e.g. "phases/getPhases").
  void SetContent(const std::string& path, std::string content);
  void SetContent(const std::string& path, ContentFn fn);
  // Page n (from 1) answers {"totalPages":<pages>,"rows":<pages[n-1]>}; each entry is a JSON
  // array text. A request without paging gets page 1; a page beyond the last gets [].
  void SetPagedRows(const std::string& path, std::vector<std::string> pages);
  void SetReplyStyle(CatalogueReplyStyle style);
  // Page `page` of `path` (checked and listed in Checked() as usual) is
  // answered with `failure` instead, e.g. FakeReply::Status(500) or
  // FakeReply::Reset(); other pages are answered as set.
  void SetPageFailure(const std::string& path, int page, FakeReply failure);

  std::vector<CatalogueRequest> Checked() const;
  std::vector<std::string> Rejections() const;

 private:
  FakeReply Handle(const std::string& path, const ContentFn& fn, const RecordedRequest& r);

  const CatalogueKeys keys_;
  mutable std::mutex mu_;
  CatalogueReplyStyle style_;  // guarded by mu_
  std::map<std::pair<std::string, int>, FakeReply> page_failures_;
  std::vector<CatalogueRequest> checked_;
  std::vector<std::string> rejections_;
  FakeHttpServer server_;  // last: stopped before the state its handlers use goes away
};

}  // namespace brivel::fakes
