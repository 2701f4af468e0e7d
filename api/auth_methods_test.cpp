/*
 * Drives the three auth handlers through the GatewayTest fixture. Call runs a handler on a built
 * request and returns the reply with its signature check, code, msg and private data. Query and
 * Exec reach the database, Logged and Lines read the log, and clock_ sets the time the handlers
 * see. The cases cover a single-use code, malformed bodies, refresh and expiry, client validity
 * against code re-creation, the server time and the one-year expiry.
 */
#include "api/auth_methods.h"

#include <gtest/gtest.h>

#include <regex>

#include "api/testing/gateway_test_fixture.h"
#include "base/helpers.h"

namespace brivel::api {
namespace {

namespace json = boost::json;
using testing::GatewayReply;

// This is what a DateTime never set by GetAUThToKen prints as, and every failed token call answers
// it.
constexpr const char* kZeroTime = "1899-12-30 00:00:00";
const std::string kDemoBiz = R"({"app_auth_code":"DEMO-BACKOFFICE-0001"})";

class AuthMethodsTest : public testing::GatewayTest {
 protected:
  // Placeholders instead of throwing let a missing or non-string member show up as a plain
  // mismatch in the failure message.
  static std::string Member(const GatewayReply& r, const char* name) {
    if (!r.data.is_object()) return "<no data>";
    const auto* v = r.data.get_object().if_contains(name);
    return v && v->is_string() ? std::string(v->get_string()) : "<not a string>";
  }
  // The demo client's row and the log rows, as the table holds them.
  std::string StoredToken() { return Query("select FToken from T_B_Client where FClientID = 1").AsString(0, "FToken"); }
  size_t LogRows() { return Query("select * from T_B_LOG").RecordCount(); }
};

TEST_F(AuthMethodsTest, TokenIsIssuedOnceThenTheCodeIsInvalid) {
  const GatewayReply first = Call(AuthToken, Request(kDemoBiz));
  EXPECT_TRUE(first.sign_ok) << first.body;
  EXPECT_EQ(first.code, "9000");
  EXPECT_EQ(first.msg, "SUCCESS");
  const std::string token = Member(first, "app_auth_token");
  // The token is an upper-case GUID: 8-4-4-4-12 hex digits.
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}"))) << token;
  // The expiry is one year after the fixture clock's start, which is when the call is made.
  EXPECT_EQ(Member(first, "expirytime"), "2027-12-09 11:30:00");
  EXPECT_EQ(StoredToken(), token);
  // An empty token masks as "***(len 0)".
  EXPECT_TRUE(Logged("获取TOKEN Rec: antu_token-***(len 0) biz_content-" + kDemoBiz));
  // rfind at position 0 is a prefix test. The body starts with private_response, then
  // public_response, then sign, which is the sorted member order of the canonical text.
  EXPECT_EQ(first.body.rfind("{\"private_response\":{\"app_auth_token\":\"" + token +
                                 "\",\"expirytime\":\"2027-12-09 11:30:00\"},\"public_response\":{\"code\":\"9000\","
                                 "\"msg\":\"SUCCESS\"},\"sign\":\"",
                             0),
            0u)
      << first.body;

  // One second on, the same code is refused and the stored token is untouched, so a code issues
  // only once.
  clock_.Advance(1000);
  const GatewayReply second = Call(AuthToken, Request(kDemoBiz));
  EXPECT_TRUE(second.sign_ok);
  EXPECT_EQ(second.code, "9002");
  EXPECT_EQ(second.msg, "CODE_IS_INVALID");
  EXPECT_EQ(Member(second, "app_auth_token"), "");
  EXPECT_EQ(Member(second, "expirytime"), kZeroTime);
  EXPECT_EQ(StoredToken(), token);
}

TEST_F(AuthMethodsTest, MalformedRequestsAnswerTheirCodesAndWriteNothing) {
  // Bodies that do not parse answer 9001, and so do 100 nested arrays. Parsed bodies with no exact
  // "app_auth_code" member in an object answer 9004. A member that is present but is not the
  // stored code as text answers 9002; this includes null, numbers, objects, other case and quote
  // characters.
  struct {
    const char* name;
    std::string biz;
    const char* code;
    const char* msg;
  } cases[] = {
      {"not JSON", "app_auth_code=DEMO", "9001", "UNKNOWN_ERROR"},
      {"empty", "", "9001", "UNKNOWN_ERROR"},
      {"unterminated", R"({"app_auth_code":"DEMO-BACKOFFICE-0001")", "9001", "UNKNOWN_ERROR"},
      {"too deep", std::string(100, '[') + std::string(100, ']'), "9001", "UNKNOWN_ERROR"},
      {"array", R"(["DEMO-BACKOFFICE-0001"])", "9004", "AUTHCODE_IS_NULL"},
      {"string", R"("DEMO-BACKOFFICE-0001")", "9004", "AUTHCODE_IS_NULL"},
      {"no member", R"({"code":"DEMO-BACKOFFICE-0001"})", "9004", "AUTHCODE_IS_NULL"},
      {"member name case", R"({"APP_AUTH_CODE":"DEMO-BACKOFFICE-0001"})", "9004", "AUTHCODE_IS_NULL"},
      {"null", R"({"app_auth_code":null})", "9002", "CODE_IS_INVALID"},
      {"number", R"({"app_auth_code":1})", "9002", "CODE_IS_INVALID"},
      {"huge number", R"({"app_auth_code":1e999})", "9002", "CODE_IS_INVALID"},
      {"long integer", R"({"app_auth_code":123456789012345678901234567890})", "9002", "CODE_IS_INVALID"},
      {"object", R"({"app_auth_code":{"code":"DEMO-BACKOFFICE-0001"}})", "9002", "CODE_IS_INVALID"},
      {"code case", R"({"app_auth_code":"demo-backoffice-0001"})", "9002", "CODE_IS_INVALID"},
      {"quote", R"({"app_auth_code":"DEMO-BACKOFFICE-0001' OR '1'='1"})", "9002", "CODE_IS_INVALID"},
      {"statement", R"({"app_auth_code":"x'; DELETE FROM T_B_Client; --"})", "9002", "CODE_IS_INVALID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const GatewayReply r = Call(AuthToken, Request(c.biz));
    EXPECT_TRUE(r.sign_ok) << r.body;
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.msg, c.msg);
    EXPECT_EQ(Member(r, "app_auth_token"), "");
    EXPECT_EQ(Member(r, "expirytime"), kZeroTime);
  }
  // None of the cases added a client, stored a token or wrote a log row.
  EXPECT_EQ(Query("select * from T_B_Client").RecordCount(), 1u);
  EXPECT_EQ(StoredToken(), "");
  EXPECT_EQ(LogRows(), 0u);
  // A request that is not JSON is not logged as received.
  for (const auto& line : Lines()) EXPECT_EQ(line.find("app_auth_code=DEMO"), std::string::npos) << line;
  // The demo code still issues afterwards, so no malformed call used it up.
  EXPECT_EQ(Call(AuthToken, Request(kDemoBiz)).code, "9000");
}

TEST_F(AuthMethodsTest, RefreshExtendsTheCurrentTokenUntilItExpires) {
  const std::string token = DemoToken();
  clock_.Advance(31LL * 24 * 3600 * 1000);  // 2027-01-09 11:30

  // Thirty-one days on, the refresh keeps the same token and sets the expiry one year from the
  // current time.
  const GatewayReply r = Call(AuthRefreshtoken, Request(kDemoBiz, token));
  EXPECT_TRUE(r.sign_ok);
  EXPECT_EQ(r.code, "9000");
  EXPECT_EQ(Member(r, "app_auth_token"), token);
  EXPECT_EQ(Member(r, "expirytime"), "2028-01-09 11:30:00");
  EXPECT_TRUE(Logged("刷新TOKEN Rec: antu_token-" + MaskKey(token) + " biz_content-" + kDemoBiz));
  // The refresh writes the second T_B_LOG row, after the issue's row, with Ftype 4.
  EXPECT_EQ(Query("select Ftype from T_B_LOG order by fKeyID").AsString(1, "Ftype"), "4");

  struct {
    const char* name;
    std::string biz;
    std::string token;
    int64_t advance_ms;
    const char* code;
    const char* expiry;
  } cases[] = {
      {"another token", kDemoBiz, "6F9619FF-8B86-D011-B42D-00C04FC964FF", 0, "9002", kZeroTime},
      {"no token", kDemoBiz, "", 0, "9002", kZeroTime},
      {"another code", R"({"app_auth_code":"OTHER"})", token, 0, "9002", kZeroTime},
      {"no code", "{}", token, 0, "9004", kZeroTime},
      {"not JSON", "{", token, 0, "9001", kZeroTime},
      // 2028-01-09 11:30:01: one second after the expiry.
      {"expired", kDemoBiz, token, 365LL * 24 * 3600 * 1000 + 1000, "9003", kZeroTime},
  };
  // The cases share the clock, and only the last one moves it: 365 days and one second past the
  // refresh is one second after the new expiry, which gives 9003.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock_.Advance(c.advance_ms);
    const GatewayReply f = Call(AuthRefreshtoken, Request(c.biz, c.token));
    EXPECT_TRUE(f.sign_ok);
    EXPECT_EQ(f.code, c.code);
    EXPECT_EQ(Member(f, "app_auth_token"), c.token);  // always the token as sent
    EXPECT_EQ(Member(f, "expirytime"), c.expiry);
  }
}

TEST_F(AuthMethodsTest, AnExpiredClientGetsNoTokenButRefreshesItsOwn) {
  const std::string token = DemoToken();
  // Puts the client's FYXQ before the fixture clock and FCreate one minute after the token was
  // issued. The cache must be reloaded because the handlers read FAuTh, not the table.
  ASSERT_TRUE(
      Exec("update T_B_Client set FYXQ = ?, FCreate = ?", {"2026-12-01 00:00:00.000", "2026-12-09 11:31:00.000"}));
  ASSERT_TRUE(ctx_->FAuTh->LoadFromDB());
  // The code was re-created (so a new issue would be allowed) but the client has expired.
  clock_.Advance(120000);
  const GatewayReply issue = Call(AuthToken, Request(kDemoBiz));
  EXPECT_EQ(issue.code, "9003");
  EXPECT_EQ(issue.msg, "CODE_IS_FAILURE");
  // Re-creation makes the old token unrefreshable...
  EXPECT_EQ(Call(AuthRefreshtoken, Request(kDemoBiz, token)).code, "9002");
  // ...without re-creation, a refresh ignores the client's validity.
  ASSERT_TRUE(Exec("update T_B_Client set FCreate = ?", {"2024-01-01 00:00:00.000"}));
  ASSERT_TRUE(ctx_->FAuTh->LoadFromDB());
  EXPECT_EQ(Call(AuthRefreshtoken, Request(kDemoBiz, token)).code, "9000");
}

TEST_F(AuthMethodsTest, ServerTimeGoesOutWhateverTheToken) {
  const std::string token = DemoToken();
  clock_.Advance(5000);
  struct {
    const char* name;
    std::string token;
    const char* code;
    const char* msg;
  } cases[] = {
      {"current token", token, "9000", "SUCCESS"},
      {"unknown token", "NO-SUCH-TOKEN", "1002", "Authorization_failure"},
      {"no token", "", "1002", "Authorization_failure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const GatewayReply r = Call(AuthGetservertime, Request("", c.token));
    EXPECT_TRUE(r.sign_ok);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.msg, c.msg);
    // This is the fixture start plus five seconds, whatever the code.
    EXPECT_EQ(Member(r, "servertime"), "2026-12-09 11:30:05");
  }
  // Unlike the token methods, server time logs every request, with the masked token and an empty
  // body.
  EXPECT_TRUE(Logged("获取时间 Rec: antu_token-" + MaskKey(token) + " biz_content-"));
}

// Mended: a stored token whose expiry has passed fails the gateway's token
// check ("1002") instead of passing it forever.
TEST_F(AuthMethodsTest, AnExpiredTokenFailsTheTokenCheck) {
  const std::string token = DemoToken();
  // This is exactly one year after issue, the token's expiry.
  clock_.Set(DateTime::Encode(2027, 12, 9, 11, 30));
  EXPECT_EQ(Call(AuthGetservertime, Request("", token)).code, "9000");  // the expiry itself still counts
  // One millisecond later the check fails, yet the time still prints in the same second.
  clock_.Advance(1);
  const GatewayReply r = Call(AuthGetservertime, Request("", token));
  EXPECT_EQ(r.code, "1002");
  EXPECT_EQ(Member(r, "servertime"), "2027-12-09 11:30:00");
}

TEST_F(AuthMethodsTest, ATokenIssuedOn29FebruaryExpiresOn28February) {
  clock_.Set(DateTime::Encode(2028, 2, 29, 8, 0));
  // The one-year step clamps to the last day of the month when the same day does not exist in the
  // next year.
  const GatewayReply r = Call(AuthToken, Request(kDemoBiz));
  EXPECT_EQ(r.code, "9000");
  EXPECT_EQ(Member(r, "expirytime"), "2029-02-28 08:00:00");
}

}  // namespace
}  // namespace brivel::api
