/*
 * Checks both skeletons through what they emit: the response body, compared without its trailing
 * sign member, and the llDebug lines that an observer on GDeviceLog captures. The fixture installs
 * that observer in its constructor and removes it in its destructor. The cases cover a failed
 * token check, the three request-log forms, and byte equality between a gateway body written from
 * pieces and the whole envelope signed. They also cover the 1003 answer for biz_content that is
 * not an object, sorted device members with masked tokens, and a device step that throws.
 */
#include "api/method_skeleton.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "api/envelope.h"
#include "base/helpers.h"
#include "base/json_text.h"
#include "base/log.h"
#include "base/text.h"

namespace brivel {
namespace {

namespace json = boost::json;

// Signing key for every call. The pieces test recomputes the sign from it as lowercase SHA-1 hex
// of the canonical text followed by this key.
constexpr std::string_view kKey = "k3y";

class SkeletonTest : public ::testing::Test {
 protected:
  SkeletonTest() {
    // Only llDebug lines are kept, so llWarning and llAlert lines never appear in the
    // expectations. mu_ guards lines_ against the copy Lines() takes.
    GDeviceLog().SetObserver([this](int level, std::string_view msg) {
      std::lock_guard lock(mu_);
      if (level == llDebug) lines_.emplace_back(msg);
    });
  }
  // The observer is cleared so that no log call reaches this fixture after it is destroyed.
  ~SkeletonTest() override { GDeviceLog().SetObserver(nullptr); }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // Builds a POST form body with token and biz url-encoded. The default "T-1" is the only token
  // the first test's check accepts.
  static HttpRequest Request(std::string_view path, std::string biz, std::string token = "T-1") {
    return HttpRequest("POST", path,
                       "method=x&app_auth_token=" + UrlEncodeText(token) + "&biz_content=" + UrlEncodeText(biz));
  }
  // The body without its final "sign" member.
  static std::string Unsigned(const HttpResponse& rs) {
    // The sign is the last member, so cutting at the last ",\"sign\":\"" and closing with "}"
    // turns {"a":1,"sign":"…"} into {"a":1}. A body without it is returned unchanged.
    const size_t at = rs.body.rfind(",\"sign\":\"");
    return at == std::string::npos ? rs.body : rs.body.substr(0, at) + "}";
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(SkeletonTest, GatewayUnknownTokenAnswers1002WithoutRunningTheStep) {
  bool ran = false;
  HttpResponse rs;
  EXPECT_TRUE(GatewayCall(
      Request("/gateway.do", "{}", "nobody"), rs, kKey, "账户查询", GatewayRecLog::kTokenAndBody,
      [](const std::string& t) { return t == "T-1"; }, [&](const GatewayCallInput&, GatewayAnswer&) { ran = true; }));
  // The step must not run when the check fails.
  EXPECT_FALSE(ran);
  const std::string t = R"({"private_response":null,"public_response":{"code":"1002","msg":"Authorization_failure"}})";
  EXPECT_EQ(Unsigned(rs), t);
  // Only the Send line appears: the Rec line would come after the token check, which failed.
  EXPECT_EQ(Lines(), std::vector<std::string>{"账户查询 Send:" + t});
}

TEST_F(SkeletonTest, GatewayStepFillsTheEnvelopeAndBothLogFormsAreWritten) {
  struct {
    GatewayRecLog rec;
    const char* rec_line;
  } cases[] = {
      {GatewayRecLog::kTokenAndBody, R"(获取时间 Rec: antu_token-T-***(len 3) biz_content-{"a":1})"},
      {GatewayRecLog::kBody, R"(获取时间 Rec:{"a":1})"},
      {GatewayRecLog::kNone, nullptr},
  };
  for (const auto& c : cases) {
    HttpResponse rs;
    // A nullptr check skips the token step, so all three cases reach the step.
    GatewayCall(Request("/gateway.do", R"({"a":1})"), rs, kKey, "获取时间", c.rec, nullptr,
                [](const GatewayCallInput& in, GatewayAnswer& a) {
                  a.code = "9000";
                  a.msg = "SUCCESS";
                  a.private_response = {{"servertime", "2024-05-06 11:30:00"}, {"echo", in.biz_content}};
                });
    // Keys come out sorted: "echo" before "servertime", and "private_response" before
    // "public_response".
    const std::string t = R"({"private_response":{"echo":"{\"a\":1}","servertime":"2024-05-06 11:30:00"},)"
                          R"("public_response":{"code":"9000","msg":"SUCCESS"}})";
    EXPECT_EQ(Unsigned(rs), t);
    const auto lines = Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "获取时间 Send:" + t);
    // kNone writes no Rec line, so only the Send line is checked.
    if (c.rec_line) {
      ASSERT_GE(lines.size(), 2u);
      EXPECT_EQ(lines[lines.size() - 2], c.rec_line);
    }
  }
}

// The envelope is written from the canonical text of its pieces, never as one
// JSON value; the bytes and the signature are those of the whole envelope
// taken to canonical form and signed, as a client checks them.
TEST_F(SkeletonTest, GatewayAnswerWrittenFromPiecesEqualsTheWholeEnvelopeSigned) {
  // The values cover null, unsorted keys, nested arrays with 2.50, runs of blanks, an emoji, CRLF,
  // a "token" member, and a bare string.
  const json::value values[] = {
      nullptr,
      json::parse(R"({"b":"2","a":"1"})"),
      json::parse(R"({"group_list":[{"z":"称重","a":[{"y":1,"x":2.50}]}],"groupcount":"1"})"),
      json::parse(R"({"t":"two  blanks, three   and four    ","u":"emoji 😀 and 顿号、","v":"a\r\nb"})"),
      json::parse(R"({"token":"secret-token-1","n":[1,2]})"),
      json::value("  text with blanks  "),
  };
  for (const json::value& v : values) {
    SCOPED_TRACE(json::serialize(v));
    json::object envelope;
    envelope["public_response"] = json::object{{"code", "9000"}, {"msg", "SUCCESS"}};
    envelope["private_response"] = v;
    // The expected body is built by hand: canonical ANSI text, the sign inserted before the final
    // brace, then converted to UTF-8.
    const std::string t_ansi = CanonicalAnsi(envelope);
    const std::string sign = Sha1HexLower(t_ansi + std::string(kKey));
    const std::string body = AnsiToUtf8(t_ansi.substr(0, t_ansi.size() - 1) + ",\"sign\":\"" + sign + "\"}");

    // Both the kept canonical text and the plain JSON value must give the same body.
    for (const bool kept : {false, true}) {
      HttpResponse rs;
      GatewayCall(Request("/gateway.do", "{}"), rs, kKey, "获取设备列表", GatewayRecLog::kNone, nullptr,
                  [&](const GatewayCallInput&, GatewayAnswer& a) {
                    a.code = "9000";
                    a.msg = "SUCCESS";
                    if (kept) {
                      a.private_text = std::make_shared<const CanonicalPiece>(CanonicalPieceOf(v));
                    } else {
                      a.private_response = v;
                    }
                  });
      EXPECT_EQ(rs.body, body) << kept;
      // The log masks the "token" member, while the body above carries it as is.
      EXPECT_EQ(Lines().back(), "获取设备列表 Send:" + MaskTokensInJson(AnsiToUtf8(t_ansi))) << kept;
    }
  }
}

TEST_F(SkeletonTest, DeviceBodyThatIsNotAnObjectAnswers1003) {
  // An empty, a malformed and an array biz_content must all answer 1003.
  for (const char* biz : {"", "{bad", "[]"}) {
    bool ran = false;
    HttpResponse rs;
    DeviceCall(Request("/device.do", biz), rs, kKey, "心跳(Http)",
               [&](const DeviceCallInput&, DeviceAnswer&) { ran = true; });
    EXPECT_FALSE(ran);
    // The 1003 answer keeps the default subcode "" and submsg.
    EXPECT_EQ(Unsigned(rs), R"({"code":"1003","msg":"缺失参数 - biz_content","subcode":"","submsg":"未处理"})") << biz;
  }
}

TEST_F(SkeletonTest, DeviceStepResultIsSentSortedWithLogLines) {
  HttpResponse rs;
  DeviceCall(Request("/device.do", R"({"token":" abc ","n":1})"), rs, kKey, "心跳(Http)",
             [](const DeviceCallInput& in, DeviceAnswer& a) {
               // The token reaches the step untrimmed, with its blanks.
               EXPECT_EQ(in.token, " abc ");
               EXPECT_EQ(in.biz.at("n").as_int64(), 1);
               a.data["servertime"] = 1715000000;
               a.data["changetype"] = 0;
               a.Succeed("00", "成功");
             });
  const std::string t =
      R"({"changetype":0,"code":"9000","msg":"SUCCESS","servertime":1715000000,"subcode":"00","submsg":"成功"})";
  EXPECT_EQ(Unsigned(rs), t);
  // A 40-digit SHA-1 hex sign plus the closing "\"}" leaves ,"sign":" starting 9 + 40 + 2 = 51
  // characters from the end.
  EXPECT_EQ(rs.body.substr(rs.body.size() - 51, 9), R"(,"sign":")");
  // The token " abc " is masked as " a***(len 5)" both in the body line and in the Rece line.
  EXPECT_EQ(Lines(), (std::vector<std::string>{R"j(心跳(Http) 请求: Body-{"token":" a***(len 5)","n":1})j",
                                               "心跳(Http) Rece: [TOKEN: a***(len 5)]", "心跳(Http) Send: " + t}));
}

TEST_F(SkeletonTest, DeviceStepThatThrowsIsLoggedAndTheEnvelopeAsBuiltIsSent) {
  HttpResponse rs;
  DeviceCall(
      Request("/device.do", R"({"sn":"S1"})"), rs, kKey, "握手注册(Http)",
      [](const DeviceCallInput&, DeviceAnswer& a) {
        a.code = "9000";
        a.msg = "SUCCESS";
        a.data["sn"] = "S1";
        // Throws after filling code, msg and data, so those go out and subcode and submsg keep
        // their defaults.
        throw std::runtime_error("db down");
      },
      DeviceTokenLog::kNone);
  EXPECT_EQ(Unsigned(rs), R"({"code":"9000","msg":"SUCCESS","sn":"S1","subcode":"","submsg":"未处理"})");
  const auto lines = Lines();
  // There are three lines (request, Err, Send), with no Rece line because of kNone.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "握手注册(Http) Err: db down");
}

}  // namespace
}  // namespace brivel
