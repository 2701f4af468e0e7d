/*
 * Tests the signed envelope end to end. Requests are built as URL-encoded forms and passed through
 * GatewayValidation or DeviceValidation, and the written status, content type, body and GDeviceLog
 * lines are compared with fixed expected texts. Answers are checked as a client would check them:
 * the final "sign" member is cut off and SHA-1 is recomputed over the ANSI text plus the key. Log
 * lines are captured by a DeviceLogTap that lives for one test or one loop pass. ParsedBizContent
 * is exercised on the test thread, both with and without ReleaseParsedBiz between calls.
 */
#include "api/envelope.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <mutex>
#include <vector>

#include "base/clock.h"
#include "base/helpers.h"
#include "base/log.h"
#include "base/text.h"

namespace brivel {
namespace {

// Every expected body and signature below depends on these exact key bytes, so changing either key
// changes those expectations.
constexpr std::string_view kGwKey = "gw-secret-key";
constexpr std::string_view kDevKey = "Qm4TrX7wPz2LkV9c";

// Collects GDeviceLog lines during a test.
class DeviceLogTap {
 public:
  // The observer captures this, so the tap must stay alive while logging can happen; `lines` is
  // guarded by mu_ here and in both lookups.
  DeviceLogTap() {
    GDeviceLog().SetObserver([this](int level, std::string_view msg) {
      std::lock_guard lock(mu_);
      lines.push_back({level, std::string(msg)});
    });
  }
  // Clearing the observer keeps it from calling into a destroyed tap; with two taps alive, the
  // second replaces the first's observer and either destructor clears it.
  ~DeviceLogTap() { GDeviceLog().SetObserver(nullptr); }
  // Matches the level and the whole message, including any trailing blank.
  bool Has(int level, const std::string& text) {
    std::lock_guard lock(mu_);
    for (auto& [l, m] : lines) {
      if (l == level && m == text) return true;
    }
    return false;
  }
  // Substring search at any level; used to show that a full signature never reaches the log.
  bool Contains(const std::string& part) {
    std::lock_guard lock(mu_);
    for (auto& [l, m] : lines) {
      if (m.find(part) != std::string::npos) return true;
    }
    return false;
  }
  std::vector<std::pair<int, std::string>> lines;

 private:
  std::mutex mu_;
};

// What a client does: cut the final "sign" member off and recompute it.
bool ClientVerifies(const std::string& body, std::string_view key) {
  // For the answer {} the body is {"sign":"<40 hex>"}, so there is no comma: the member is found
  // at 1, and T becomes "{" + "}" = "{}".
  const bool only_member = body.rfind("{\"sign\":\"", 0) == 0;
  const std::string_view member = only_member ? "\"sign\":\"" : ",\"sign\":\"";
  const size_t at = body.rfind(member);
  // The body must end exactly after the member: its start, plus the member text, plus 40 hex
  // digits, plus the closing quote and brace.
  if (at == std::string::npos || body.size() != at + member.size() + 40 + 2) return false;
  if (body.compare(body.size() - 2, 2, "\"}") != 0) return false;
  const std::string sign = body.substr(at + member.size(), 40);
  // T is everything before the member plus the brace that SignCanonicalText removed.
  const std::string t = body.substr(0, at) + "}";
  return Sha1HexLower(Utf8ToAnsi(t) + std::string(key)) == sign;
}

// Only values are URL-encoded; keys are written as given and joined by "&".
std::string Form(std::vector<std::pair<std::string, std::string>> params) {
  std::string out;
  for (auto& [k, v] : params) {
    if (!out.empty()) out += "&";
    out += k + "=" + UrlEncodeText(v);
  }
  return out;
}

// biz_content holds a non-ASCII character, so the expected signature depends on RequestSign's
// UTF-8 to ANSI conversion.
HttpRequest GatewayRequest(std::string sign, bool with_token) {
  std::vector<std::pair<std::string, std::string>> p = {
      {"app_id", "A01"},        {"method", "brivel.auth.getservertime"},
      {"format", "JSON"},       {"charset", "utf-8"},
      {"sign_type", "SHA1"},    {"timestamp", "2024-05-06 11:30:00"},
      {"version", "1.0"},       {"biz_content", R"({"x":"价"})"},
      {"sign", std::move(sign)}};
  // with_token adds an empty app_auth_token; without it the parameter is absent, and both must
  // sign the same text.
  if (with_token) p.push_back({"app_auth_token", ""});
  return HttpRequest("POST", "/gateway.do", Form(p));
}

// The timestamp is plain Unix seconds, and the default biz_content is a JSON object, so only the
// sign decides the outcome.
HttpRequest DeviceRequest(std::string sign, std::string biz = R"({"token":"abc"})") {
  return HttpRequest("POST", "/device.do",
                     Form({{"method", "brivel.device.heartbeat"},
                           {"timestamp", "1715000000"},
                           {"version", "1.0"},
                           {"biz_content", std::move(biz)},
                           {"sign", std::move(sign)}}));
}

// The failure body is re-canonicalised: kGatewaySignFailureBody lists public_response first with
// blanks, but the wire carries private_response first, no blanks, and sign last.
TEST(EnvelopeTest, GatewaySignatureFailureAnswerOnTheWire) {
  DeviceLogTap tap;
  HttpResponse rs;
  EXPECT_FALSE(GatewayValidation(GatewayRequest("0000", true), rs, kGwKey));
  EXPECT_EQ(rs.status, 200);
  EXPECT_EQ(rs.content_type, "application/json; charset=utf-8");
  EXPECT_EQ(rs.body, R"({"private_response":null,"public_response":{"code":"1001","msg":"Validation_error"},)"
                     R"("sign":"0181d5f4802d80749bb337a9d99762af6bc0f03a"})");
  // Signatures are masked to four characters plus a length and the key to two; Has needs the whole
  // line, trailing blank included.
  EXPECT_TRUE(tap.Has(llDebug,
                      "Validation_error : Recive-[0000***(len 4)] signKey-[gw***(len 13)] Cala-["
                      "f8ea***(len 40)] "));
  // The correct signature of the request is not in the log: it cannot be read
  // there and sent again.
  EXPECT_FALSE(tap.Contains("f8ea76c71faccf07b2bf3d6c27f467d1045ee5f8"));
}

// The device failure answer is DeviceEnvelope's four members in sorted order with sign last, with
// no public/private nesting.
TEST(EnvelopeTest, DeviceSignatureFailureAnswerOnTheWire) {
  DeviceLogTap tap;
  HttpResponse rs;
  EXPECT_FALSE(DeviceValidation(DeviceRequest("bad"), rs, kDevKey));
  EXPECT_EQ(rs.body, R"({"code":"1001","msg":"签名(Sign)校验错误","subcode":"","submsg":"未处理",)"
                     R"("sign":"ec780efb32c54d8896738ab132d0715740d419ea"})");
  EXPECT_TRUE(tap.Has(llDebug,
                      "Validation_Device_error : Recive-[bad***(len 3)] signKey-[Qm***(len 16)] Cala-["
                      "9d66***(len 40)] "));
  // The signature the service computed must not appear, in full, in any log line.
  EXPECT_FALSE(tap.Contains("9d66d195d966043372766bc68b54495e7b1912dd"));
}

// An absent app_auth_token reads as empty, so the key name is directly followed by biz_content=
// and one signature serves both requests; a passing check writes nothing.
TEST(EnvelopeTest, AnAbsentTokenIsSignedAsAnEmptyValue) {
  const char* kSigned = "f8ea76c71faccf07b2bf3d6c27f467d1045ee5f8";
  for (bool with_token : {false, true}) {
    const HttpRequest rq = GatewayRequest(kSigned, with_token);
    EXPECT_NE(GatewaySignedText(rq).find("app_auth_token=biz_content="), std::string::npos);
    HttpResponse rs;
    EXPECT_TRUE(GatewayValidation(rq, rs, kGwKey)) << with_token;
    EXPECT_TRUE(rs.body.empty());
  }
}

// Comparison is byte-exact: upper-case hex, a leading blank and an empty sign all fail, and each
// failure writes the 1001 answer.
TEST(EnvelopeTest, SignaturesCompareExactlySoUpperCaseHexIsRejected) {
  struct {
    const char* sign;
    bool ok;
  } cases[] = {
      {"9d66d195d966043372766bc68b54495e7b1912dd", true},
      {"9D66D195D966043372766BC68B54495E7B1912DD", false},
      {" 9d66d195d966043372766bc68b54495e7b1912dd", false},
      {"", false},
  };
  for (const auto& c : cases) {
    HttpResponse rs;
    EXPECT_EQ(DeviceValidation(DeviceRequest(c.sign), rs, kDevKey), c.ok) << c.sign;
    EXPECT_EQ(rs.body.find(R"("code":"1001")") != std::string::npos, !c.ok) << c.sign;
  }
  const HttpRequest upper = GatewayRequest("F8EA76C71FACCF07B2BF3D6C27F467D1045EE5F8", true);
  HttpResponse rs;
  EXPECT_FALSE(GatewayValidation(upper, rs, kGwKey));
}

// Every request is correctly signed, so only biz_content decides: a non-JSON text, an array or an
// empty text gets 1003. The body is logged through MaskTokensInJson before the JSON check, so
// every case logs it.
TEST(EnvelopeTest, DeviceCheckLogsTheBodyAndNeedsAJsonObject) {
  struct {
    std::string biz;
    bool ok;
  } cases[] = {
      {R"({"token":"abc"})", true},
      {"not json", false},
      {"[1,2]", false},
      {"", false},
  };
  for (const auto& c : cases) {
    DeviceLogTap tap;
    // The device signed text joins method, timestamp, version and biz_content in that order, with
    // no separators between the pairs.
    const std::string text = "method=brivel.device.heartbeattimestamp=1715000000version=1.0biz_content=" + c.biz;
    HttpResponse rs;
    EXPECT_EQ(DeviceValidation(DeviceRequest(RequestSign(text, kDevKey), c.biz), rs, kDevKey), c.ok) << c.biz;
    EXPECT_TRUE(tap.Has(llDebug, "brivel.device.heartbeat 请求: Body-" + MaskTokensInJson(c.biz))) << c.biz;
    if (c.ok) {
      EXPECT_TRUE(rs.body.empty());
    } else {
      EXPECT_EQ(rs.body, R"j({"code":"1003","msg":"缺失参数(biz_content)","subcode":"","submsg":"未处理",)j"
                         R"("sign":"9a6ab75f678162bd979d0c22ae604bad61f0ceee"})");
    }
  }
}

// The signature check and the method skeleton share one parse of
// biz_content; what they are handed always belongs to the text asked about.
TEST(EnvelopeTest, ParsedBizContentFollowsTheTextAskedAbout) {
  // About 100 KiB, above kKeptBizLimit (64 KiB), so it is parsed again on each call instead of
  // being kept.
  const std::string big = R"({"pad":")" + std::string(100 * 1024, 'x') + R"("})";
  struct {
    std::string text;
    const char* json;  // nullptr: not JSON
  } cases[] = {
      {R"({"a":1})", R"({"a":1})"},
      {R"({"a":1})", R"({"a":1})"},
      {R"({"a":2})", R"({"a":2})"},
      {"{bad", nullptr},
      {"{bad", nullptr},
      {"[1,2]", "[1,2]"},
      {big, nullptr},  // checked by size below
      {big, nullptr},
      {R"({"a":1,"a":2})", R"({"a":1})"},
  };
  // Results must be the same whether the kept parse stays or is dropped after each call. Repeated
  // texts reuse the kept parse, "[1,2]" is valid JSON and is returned, and the duplicate-key case
  // expects the first "a" to be kept.
  for (const bool release_between : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.text.substr(0, 20));
      const boost::json::value* v = ParsedBizContent(c.text);
      // The big text is checked by its string length instead of against a second parse.
      if (c.text == big) {
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->at("pad").as_string().size(), 100u * 1024);
      } else if (c.json == nullptr) {
        EXPECT_EQ(v, nullptr);
      } else {
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(*v, boost::json::parse(c.json));
      }
      if (release_between) ReleaseParsedBiz();
    }
  }
}

// Canonical form removes the two blanks inside the string value, writes 6.30 as 6.3 and sorts the
// members; the signature covers this shortened text, not the text given.
TEST(EnvelopeTest, TwoBlanksInAValueGoAndTheSignCoversTheShortenedText) {
  HttpResponse rs;
  ASSERT_TRUE(HttpSend(rs, R"({"total":6.30,"msg":"a  b"})", kGwKey));
  EXPECT_EQ(rs.body, R"({"msg":"ab","total":6.3,"sign":"4a46d5298a98f8a05302eac145447115af85e91b"})");
}

// Each answer, signed with each key including an empty one, must verify the client's way and
// reparse with sign as its last member; {} gives a body whose only member is sign.
TEST(EnvelopeTest, EveryAnswerVerifiesByCuttingOffTheFinalSign) {
  const char* answers[] = {
      R"({"public_response":{"code":"9000","msg":"SUCCESS"},"private_response":{"servertime":"2024-05-06 11:30:00"}})",
      R"({"code":"9000","msg":"SUCCESS","subcode":"00","submsg":"成功","values":[{"b":1,"a":"菜  品"}],"z":0.35})",
      R"({"zz":1,"a":{"y":"\ud83d\ude00","x":[]}})",
      R"({})",
  };
  for (const char* a : answers) {
    for (std::string_view key : {kGwKey, kDevKey, std::string_view()}) {
      HttpResponse rs;
      ASSERT_TRUE(DeviceHttpSend(rs, a, key)) << a;
      EXPECT_TRUE(ClientVerifies(rs.body, key)) << rs.body;
      const auto reparsed = boost::json::parse(rs.body).as_object();
      EXPECT_EQ(reparsed.size() > 0 ? (reparsed.end() - 1)->key() : "", "sign") << rs.body;
    }
  }
}

// Empty text, invalid text, an array and a string all make both senders return false, and the
// shared rs stays unwritten.
TEST(EnvelopeTest, AnswerThatIsNotAJsonObjectIsNotWritten) {
  for (const char* text : {"", "oops", "[1]", "\"s\""}) {
    HttpResponse rs;
    EXPECT_FALSE(HttpSend(rs, text, kGwKey)) << text;
    EXPECT_FALSE(DeviceHttpSend(rs, text, kDevKey)) << text;
    EXPECT_TRUE(rs.body.empty());
  }
}

// The clock is fixed at 1715000000 s. With skew 300 the bounds are inclusive: ±300 passes and ±301
// fails. Skew 0 turns the check off, so "1" passes. Thirteen digits are milliseconds divided by
// 1000, and empty or unparsable stamps fail with 1001.
TEST(EnvelopeTest, ClockSkewCheckIsOffUnlessSet) {
  ManualClock clock(DateTime::FromUnixMs(1715000000000));
  ScopedClock use(clock);
  const std::string biz = R"({"token":"abc"})";
  struct {
    std::string timestamp;
    int skew;
    bool ok;
  } cases[] = {
      {"1715000000", 0, true},      {"1", 0, true},
      {"1715000300", 300, true},    {"1714999700", 300, true},
      {"1715000301", 300, false},   {"1714999699", 300, false},
      {"1715000000123", 300, true}, {"", 300, false},
      {"abc", 300, false},          {DateTime::FromUnixMs(1715000000000).Format("yyyy-mm-dd hh:nn:ss"), 300, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timestamp + " / " + std::to_string(c.skew));
    DeviceLogTap tap;
    // Each request is signed over its own timestamp, so only the skew check can refuse it.
    const std::string text = "method=brivel.device.heartbeattimestamp=" + c.timestamp + "version=1.0biz_content=" + biz;
    const HttpRequest rq("POST", "/device.do",
                         Form({{"method", "brivel.device.heartbeat"},
                               {"timestamp", c.timestamp},
                               {"version", "1.0"},
                               {"biz_content", biz},
                               {"sign", RequestSign(text, kDevKey)}}));
    HttpResponse rs;
    EXPECT_EQ(DeviceValidation(rq, rs, kDevKey, c.skew), c.ok);
    EXPECT_EQ(rs.body.find(R"("code":"1001")") != std::string::npos, !c.ok) << rs.body;
    EXPECT_EQ(tap.Contains("Validation_Device_error : timestamp[" + c.timestamp + "]"), !c.ok);
  }
}

// Two characters are kept, counted as characters rather than bytes: "密钥abc" keeps both CJK
// characters and reports length 5.
TEST(EnvelopeTest, KeysAreMaskedToTwoCharactersAndALength) {
  EXPECT_EQ(MaskKey("Qm4TrX7wPz2LkV9c"), "Qm***(len 16)");
  EXPECT_EQ(MaskKey(""), "***(len 0)");
  EXPECT_EQ(MaskKey("密钥abc"), "密钥***(len 5)");
}

// MaskSign keeps four characters, or all of a shorter text. MaskTokensInJson works on the raw
// text: it masks string values named exactly token or app_auth_token and keeps numbers and
// look-alike names. Non-JSON text is left alone, and broken text and escaped quotes are handled.
TEST(EnvelopeTest, SignaturesAndTokensAreMaskedForTheLog) {
  EXPECT_EQ(MaskSign("894408c859dd18765d22b754a4e4057be0b6b41b"), "8944***(len 40)");
  EXPECT_EQ(MaskSign("ab"), "ab***(len 2)");
  struct {
    const char* json;
    const char* logged;
  } cases[] = {
      {R"j({"token":"3b6dc82e854e4787ad570775ca90d1be","tagcode":"E1"})j",
       R"j({"token":"3b***(len 32)","tagcode":"E1"})j"},
      {R"j({"private_response":{"app_auth_token":"B4DE7BC2-EE40-4C35-B146-5A50D23EE615","expirytime":"x"}})j",
       R"j({"private_response":{"app_auth_token":"B4***(len 36)","expirytime":"x"}})j"},
      {R"j({ "token" : "abcdef", "sn":"token", "x":{"token":"q\"r"}})j",
       R"j({ "token" : "ab***(len 6)", "sn":"token", "x":{"token":"q\***(len 4)"}})j"},
      {R"j({"tokens":"keep","token":5})j", R"j({"tokens":"keep","token":5})j"},
      {"not json", "not json"},
      {R"j({"token":"cut)j", R"j({"token":"cu***(len 3))j"},
      {R"j({"app_auth_token":"abcdef","x_token":"keep1","token":"uvwxyz","my_app_auth_token":"zz"})j",
       R"j({"app_auth_token":"ab***(len 6)","x_token":"keep1","token":"uv***(len 6)","my_app_auth_token":"zz"})j"},
      {R"j({"token":"a"token":"bcd"})j", R"j({"token":"a***(len 1)"token":"bc***(len 3)"})j"},
      {R"j(token":"x" "token"	:	"abc")j", R"j(token":"x" "token"	:	"ab***(len 3)")j"},
      {R"j("app_auth_token":)j", R"j("app_auth_token":)j"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskTokensInJson(c.json), c.logged) << c.json;
}

}  // namespace
}  // namespace brivel
