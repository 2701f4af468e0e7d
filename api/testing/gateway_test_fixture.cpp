/*
 * Sets up the gateway tests on the demo canteen, with the gateway key in [PLAT0], and records
 * debug and message log lines under a mutex. Handlers are called directly. Request builds the
 * url-encoded form, Call runs the handler and reads the signed envelope back, and DemoToken chains
 * the two to obtain a token.
 */
#include "api/testing/gateway_test_fixture.h"

#include <stdlib.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <fstream>

#include "api/auth_methods.h"
#include "base/helpers.h"
#include "base/log.h"
#include "base/text.h"
#include "db/initdb.h"

namespace brivel::api::testing {

namespace fs = std::filesystem;
namespace json = boost::json;

const DateTime GatewayTest::kNow = DateTime::Encode(2026, 12, 9, 11, 30);

void GatewayTest::SetUp() {
  demo_.emplace(std::string("[PLAT0]\nsignkey=") + kKey + "\n" + ExtraIni(), AppWiring{}, WorkMode());
  ASSERT_EQ(demo_->error(), "");
  home_ = demo_->home();
  ctx_ = demo_->ctx();
  ctx_->UpdateBaseInfo(utiMeals);
  SetGAppRunClass(ctx_);
  GDeviceLog().SetObserver([this](int level, std::string_view msg) {
    if (level != llDebug && level != llMessage) return;
    // The lock keeps Lines() from reading lines_ while a line is being added.
    std::lock_guard lock(mu_);
    lines_.emplace_back(msg);
  });
}

void GatewayTest::TearDown() {
  GDeviceLog().SetObserver(nullptr);
  SetGAppRunClass(nullptr);
  ctx_ = nullptr;
  demo_.reset();
}

HttpRequest GatewayTest::Request(const std::string& biz, const std::string& token, const std::string& timestamp,
                                 const std::string& method) {
  std::string form = "method=" + UrlEncodeText(method) + "&timestamp=" + UrlEncodeText(timestamp) +
                     "&biz_content=" + UrlEncodeText(biz);
  // An empty token leaves app_auth_token out of the form altogether.
  if (!token.empty()) form += "&app_auth_token=" + UrlEncodeText(token);
  return HttpRequest("POST", "/gateway.do", form);
}

GatewayReply GatewayTest::Call(Handler handler, const HttpRequest& request) {
  HttpResponse response;
  handler(request, response);
  GatewayReply r;
  r.status = response.status;
  r.body = response.body;
  const size_t at = r.body.rfind(",\"sign\":\"");
  if (at == std::string::npos) return r;
  const std::string t = r.body.substr(0, at) + "}";
  // sign_ok needs the sign to be the very last member: exactly 40 hex digits followed by a quote
  // and a brace, equal to the lowercase SHA-1 of the ANSI text with the key appended. A body
  // without a sign returns only its status and body.
  r.sign_ok = r.body.size() == at + 51 && r.body.compare(at + 9, 40, Sha1HexLower(Utf8ToAnsi(t) + kKey)) == 0;
  boost::system::error_code ec;
  // The whole body, sign included, is parsed for its public and private parts; a body that does
  // not parse leaves code, msg and data empty.
  const json::value v = json::parse(r.body, ec);
  if (ec || !v.is_object()) return r;
  if (const auto* pub = v.get_object().if_contains("public_response"); pub && pub->is_object()) {
    if (const auto* c = pub->get_object().if_contains("code"); c && c->is_string()) r.code = c->get_string();
    if (const auto* m = pub->get_object().if_contains("msg"); m && m->is_string()) r.msg = m->get_string();
  }
  // data keeps private_response in whatever JSON type it has, and stays null when the member is
  // absent.
  if (const auto* p = v.get_object().if_contains("private_response")) r.data = *p;
  return r;
}

std::string GatewayTest::DemoToken() {
  const GatewayReply r = Call(AuthToken, Request(std::string(R"({"app_auth_code":")") + kDemoCode + "\"}"));
  EXPECT_EQ(r.code, "9000") << r.body;
  if (!r.data.is_object()) return {};
  return std::string(r.data.get_object().at("app_auth_token").get_string());
}

bool GatewayTest::Exec(std::string_view sql, const db::Params& params) {
  return db::GSQLConnPool().SQLExec(sql, params, false);
}

db::DataSet GatewayTest::Query(std::string_view sql, const db::Params& params) {
  db::DataSet ds;
  // A failed query returns an empty set, so a test cannot tell it apart from a query that found no
  // rows.
  if (!db::GSQLConnPool().SQLQuery(sql, params, ds, false)) ds.Clear();
  return ds;
}

std::vector<std::string> GatewayTest::Lines() {
  std::lock_guard lock(mu_);
  return lines_;
}

bool GatewayTest::Logged(const std::string& line) {
  const auto lines = Lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace brivel::api::testing
