// The gateway methods of API clients and information through the real
// binary: tokens from issue to expiry, the reloads, setting a terminal's dish,
// the method table of each work mode, and the terminal simulator
// tools/brivel-term against the running service. Every answer's "sign" is
// checked with the gateway key.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <ctime>
#include <filesystem>

#include "base/helpers.h"
#include "tests/e2e/service_process.h"

namespace brivel::e2e {
namespace {

namespace json = boost::json;

// Gateway sign key, written into the [PLAT0] section by Options. GatewayForm and StampedForm sign
// requests with it, and Read checks every HTTP 200 answer's "sign" against it, so a service
// started with another key fails in Read.
const std::string kKey = "gw-e2e-k3y";
const std::string kDeviceKey = "Qm4TrX7wPz2LkV9c";

// More API clients beside the demo one, so that each test exchanges its own code.
const std::string kClients =
    "INSERT INTO T_B_Client (FClientID, FClientCode, FClientName, FCharger, FYXQ, FToken, FYXQ2, FCreate, FGroupID)"
    " VALUES (2, 'E2E-RELOAD', 'e2e', 'e2e', '2099-12-31 23:59:59.000', '', NULL, '2024-01-01 00:00:00.000',"
    " '[1][2]'),"
    " (3, 'E2E-FLOOR1', 'e2e', 'e2e', '2099-12-31 23:59:59.000', '', NULL, '2024-01-01 00:00:00.000', '[1]'),"
    " (4, 'E2E-TERM', 'e2e', 'e2e', '2099-12-31 23:59:59.000', '', NULL, '2024-01-01 00:00:00.000', '[1][2]');";

// Start options shared by every test here. The work mode picks the gateway's method table, the
// extra INI sets the sign key, and the fixture adds clients 2 to 4 so each test exchanges its own
// code. FGroupID '[1]' limits E2E-FLOOR1 to group 1, while the others get '[1][2]'.
ServiceOptions Options(int work_mode) {
  ServiceOptions o;
  o.work_mode = work_mode;
  o.extra_ini = "[PLAT0]\nsignkey=" + kKey + "\n";
  o.fixture_sql = {kClients};
  return o;
}

// Local time, as the service reads the reloadex time stamp.
std::string LocalStamp(int offset_seconds) {
  // The offset is in seconds: -660 gives a stamp eleven minutes back. The format always yields 19
  // characters, e.g. "2024-03-05 12:00:00", which is the length the refresh test expects of
  // "expirytime".
  const std::time_t t = std::time(nullptr) + offset_seconds;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// `status` and `body` are always set. `code`, `msg` and `data` are filled only for HTTP 200 with a
// JSON object body, so other answers leave them empty and null.
struct Reply {
  int status = 0;
  std::string code;
  std::string msg;
  json::value data;  // "private_response"
  std::string body;
};

// Non-200 answers return before the signature check, since there is nothing signed to verify.
// `at()` throws when "public_response", "code", "msg" or "private_response" is absent, and gtest
// reports that as a failure of the calling test.
Reply Read(const HttpAnswer& a) {
  Reply r;
  r.status = a.status;
  r.body = a.body;
  if (a.status != 200) return r;
  EXPECT_TRUE(AnswerSignOk(a.body, kKey)) << a.body;
  boost::system::error_code ec;
  const json::value v = json::parse(a.body, ec);
  if (ec || !v.is_object()) {
    ADD_FAILURE() << "not a JSON object: " << a.body;
    return r;
  }
  const json::object& pub = v.at("public_response").as_object();
  r.code = pub.at("code").as_string();
  r.msg = pub.at("msg").as_string();
  r.data = v.at("private_response");
  return r;
}

// Returns "<missing>" for a non-object or an absent member, so an absent member can be told from
// an empty string. Strings come back unquoted and anything else serialised, e.g. the number 1
// reads "1" and null reads "null".
std::string Text(const json::value& v, const char* name) {
  if (!v.is_object() || !v.as_object().contains(name)) return "<missing>";
  const json::value& m = v.as_object().at(name);
  return m.is_string() ? std::string(m.as_string()) : json::serialize(m);
}

// A signed gateway form with the time stamp given.
std::string StampedForm(const std::string& method, const std::string& timestamp, const std::string& token = "") {
  // The same biz text goes URL-encoded into the form and raw into GatewaySign, because the
  // signature is computed over the raw values.
  const std::string biz = "{}";
  std::string form = "app_id=e2e&method=" + UrlEncodeText(method) + "&format=json&charset=utf-8&sign_type=SHA1" +
                     "&timestamp=" + UrlEncodeText(timestamp) + "&version=1.0&biz_content=" + UrlEncodeText(biz);
  // The token field is added only when non-empty, and GatewaySign receives the same token, so the
  // form and the signature always agree.
  if (!token.empty()) form += "&app_auth_token=" + UrlEncodeText(token);
  return form + "&sign=" + GatewaySign("e2e", method, "json", "utf-8", "SHA1", timestamp, "1.0", token, biz, kKey);
}

class ApiGatewayE2eTest : public ::testing::Test {
 protected:
  // One work-mode-2 service is shared by every TEST_F of this suite, so database and memory state
  // carry over between tests. That is why each test issues its own client code: a second exchange
  // of a code is refused.
  static void SetUpTestSuite() {
    svc_ = new ServiceProcess(Options(2));
    ASSERT_TRUE(svc_->Start()) << svc_->error();
  }
  static void TearDownTestSuite() {
    delete svc_;
    svc_ = nullptr;
  }
  // An empty token leaves app_auth_token out of the form.
  static Reply Gw(const std::string& method, const std::string& biz, const std::string& token = "") {
    return Read(svc_->Post("/gateway.do", GatewayForm(method, biz, token, kKey)));
  }
  // Uses EXPECT rather than ASSERT, so a failed exchange still returns Text's result and the
  // test's later calls show the failure.
  static std::string Issue(const std::string& code) {
    const Reply r = Gw("brivel.auth.token", R"({"app_auth_code":")" + code + "\"}");
    EXPECT_EQ(r.code, "9000") << r.body;
    return Text(r.data, "app_auth_token");
  }
  static ServiceProcess* svc_;
};
ServiceProcess* ApiGatewayE2eTest::svc_ = nullptr;

TEST_F(ApiGatewayE2eTest, TokenFromIssueToExpiry) {
  const std::string demo = R"({"app_auth_code":"DEMO-BACKOFFICE-0001"})";
  const Reply issued = Gw("brivel.auth.token", demo);
  ASSERT_EQ(issued.code, "9000") << issued.body;
  const std::string token = Text(issued.data, "app_auth_token");
  EXPECT_EQ(token.size(), 36u);
  EXPECT_EQ(svc_->QueryScalar("SELECT FToken FROM T_B_Client WHERE FClientID = 1"), token);
  EXPECT_EQ(svc_->QueryScalar("SELECT Ftype FROM T_B_LOG"), "3");

  // A second exchange of the same code, also with the method in capitals.
  for (const char* method : {"brivel.auth.token", "BRIVEL.AUTH.TOKEN"}) {
    const Reply again = Gw(method, demo);
    EXPECT_EQ(again.status, 200) << method;
    EXPECT_EQ(again.code, "9002") << method;
    EXPECT_EQ(again.msg, "CODE_IS_INVALID");
    EXPECT_EQ(Text(again.data, "app_auth_token"), "");
    EXPECT_EQ(Text(again.data, "expirytime"), "1899-12-30 00:00:00");
  }

  const Reply refreshed = Gw("Brivel.Auth.RefreshToken", demo, token);
  EXPECT_EQ(refreshed.code, "9000");
  EXPECT_EQ(Text(refreshed.data, "app_auth_token"), token);
  // 19 characters is the "YYYY-MM-DD HH:MM:SS" layout that LocalStamp also produces.
  EXPECT_EQ(Text(refreshed.data, "expirytime").size(), 19u);
  const Reply time = Gw("brivel.auth.getservertime", "", token);
  EXPECT_EQ(time.code, "9000");
  // Only the year is compared, so the seconds between the service's answer and this call do not
  // matter.
  EXPECT_EQ(Text(time.data, "servertime").substr(0, 4), LocalStamp(0).substr(0, 4));
  EXPECT_EQ(Gw("brivel.meter.heartbeat", "{}", token).code, "9000");

  // The token expired a minute ago (issued twelve months before that, after
  // the code's creation); a reload of "devices" brings the API clients into
  // memory again.
  ASSERT_TRUE(svc_->RunSql("UPDATE T_B_Client SET FYXQ2 = '" + LocalStamp(-60) + ".000' WHERE FClientID = 1;"));
  EXPECT_EQ(Gw("brivel.info.reload", R"({"infocode":"devices"})", token).code, "9000");
  const Reply late = Gw("brivel.auth.refreshtoken", demo, token);
  EXPECT_EQ(late.code, "9003");
  EXPECT_EQ(late.msg, "CODE_IS_FAILURE");
  // The gateway's token check refuses the expired token.
  const Reply refused = Gw("brivel.auth.getservertime", "", token);
  EXPECT_EQ(refused.code, "1002");
  EXPECT_EQ(refused.msg, "Authorization_failure");
  // Even the refusal carries a "servertime" member.
  EXPECT_NE(Text(refused.data, "servertime"), "<missing>");
  // A mixed-case spelling of the method is refused the same way.
  EXPECT_EQ(Gw("brivel.Meter.heartBeat", "{}", token).code, "1002");
  EXPECT_EQ(Gw("brivel.devices.list", "{}", token).code, "1002");
}

TEST_F(ApiGatewayE2eTest, ReloadAndReloadEx) {
  const std::string token = Issue("E2E-RELOAD");
  const Reply upper = Gw("brivel.info.reload", R"({"infocode":"ALL"})", token);
  EXPECT_EQ(upper.code, "9000");
  EXPECT_NE(Text(upper.data, "reloadtime"), "<missing>");
  const Reply none = Gw("brivel.info.reload", "{}", token);
  // An absent "infocode" is answered with its own code, yet "reloadtime" is still present.
  EXPECT_EQ(none.code, "9006");
  EXPECT_EQ(none.msg, "infocode_is_null");
  EXPECT_NE(Text(none.data, "reloadtime"), "<missing>");
  EXPECT_EQ(Gw("brivel.info.reload", R"({"infocode":"all"})", token).code, "9000");

  // The exact spelling "brivel.info.reloadEX" goes without a signature.
  const auto unsigned_form = [](const std::string& stamp) {
    // This form has no app_id, format or version, and "none" as its sign; only this exact spelling
    // is taken without a signature check.
    return "method=brivel.info.reloadEX&timestamp=" + UrlEncodeText(stamp) + "&sign=none";
  };
  // A stamp 660 s old is past the 600 s named in the log line. The service answers 9001 with
  // reloadtime "0", and the next check confirms no terminal reload was logged.
  const Reply old = Read(svc_->Post("/gateway.do", unsigned_form(LocalStamp(-11 * 60))));
  EXPECT_EQ(old.code, "9001");
  EXPECT_EQ(old.msg, "SUCCESS");
  EXPECT_EQ(json::serialize(old.data), R"({"reloadtime":"0"})");
  EXPECT_TRUE(svc_->WaitForLog("DEVICE.log", "系统重载 Send: sendtime > 600s"));
  EXPECT_EQ(svc_->CountInLog("DEVICE.log", "重载[终端] - "), 0);

  // A stamp 9 minutes ahead is accepted, and the reload it starts is seen through the two log
  // waits below.
  const Reply ahead = Read(svc_->Post("/gateway.do", unsigned_form(LocalStamp(9 * 60))));
  EXPECT_EQ(ahead.code, "9000");
  EXPECT_EQ(ahead.msg, "SUCCESS");
  EXPECT_TRUE(svc_->WaitForLog("DEVICE.log", "重载[终端] - True [9]"));
  EXPECT_TRUE(svc_->WaitForLog("DEVICE.log", "重载[控制终端授权] - True [4]"));

  // Any other spelling is signature-checked first.
  const std::string other = "method=brivel.info.reloadex&timestamp=" + UrlEncodeText(LocalStamp(0)) + "&sign=none";
  EXPECT_EQ(Read(svc_->Post("/gateway.do", other)).code, "1001");
  EXPECT_EQ(Read(svc_->Post("/gateway.do", StampedForm("brivel.info.reloadex", LocalStamp(0)))).code, "9000");
}

TEST_F(ApiGatewayE2eTest, SetDeviceDishWithinTheClientsGroups) {
  const std::string token = Issue("E2E-FLOOR1");  // group 1: tables 101 .. 104
  const Reply r = Gw("brivel.dishs.setdevicedish",
                     R"({"devicedish":[{"devicecode":"101","dishcode":"100105"},)"
                     R"({"devicecode":"105","dishcode":"100105"}]})",
                     token);
  // The call as a whole succeeds even though one entry fails: the result is reported per entry.
  ASSERT_EQ(r.code, "9000") << r.body;
  const json::array& entries = r.data.at("devicedish").as_array();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(Text(entries[0], "result"), "9000");
  // Table 105 lies outside group 1, the only group of this client, so its entry is refused.
  EXPECT_EQ(Text(entries[1], "result"), "9006");
  EXPECT_EQ(Text(entries[1], "resultmsg"), "NOT_POWER");

  const Reply list = Gw("brivel.devices.list", "{}", token);
  ASSERT_EQ(list.code, "9000") << list.body;
  EXPECT_EQ(Text(list.data, "groupcount"), "1");
  // Takes the first device of the first group and expects it to be 101, the table just set.
  const json::value& first = list.data.at("group_list").as_array()[0].at("devices_list").as_array()[0];
  EXPECT_EQ(Text(first, "devicecode"), "101");
  EXPECT_EQ(Text(first, "dishcode"), "100105");

  // "devices" is not the expected key, so the request counts as having no devicedish list.
  const Reply missing = Gw("brivel.dishs.setdevicedish", R"({"devices":[]})", token);
  EXPECT_EQ(missing.code, "9001");
  EXPECT_EQ(missing.msg, "biz_content or devicedish is null");
  EXPECT_EQ(Gw("brivel.dishs.list", "{}", token).code, "9000");
}

// Runs tools/brivel-term; its exit status, with its standard output in `out`.
int Term(const std::string& args, std::string* out) {
  // The tool is found relative to this source file, not to the working directory the test runs in.
  const std::filesystem::path tool = std::filesystem::path(__FILE__).parent_path() / "../../tools/brivel-term";
  // `args` goes into a shell command unquoted, so callers single-quote their JSON. stderr is
  // discarded, leaving only the tool's stdout in `out`.
  FILE* p = popen(("python3 '" + tool.string() + "' " + args + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out->append(buf, n);
  const int status = pclose(p);
  // Returns -1 when popen fails or the tool does not exit normally, else its exit code. The test
  // expects 0 on success, 1 when the answer's signature fails to verify, and 2 for an unknown
  // device method.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ApiGatewayE2eTest, TheTerminalSimulatorSignsSendsAndChecks) {
  // The trailing space lets the remaining arguments be appended directly.
  const std::string url = "--url http://127.0.0.1:" + std::to_string(svc_->http_port()) + " ";
  std::string out;
  EXPECT_EQ(Term(url + "--key " + kKey + " brivel.auth.token '{\"app_auth_code\":\"E2E-TERM\"}'", &out), 0);
  // Only the first output line is taken as the answer. It is wrapped as an HTTP 200 so Read also
  // verifies its signature with kKey.
  const Reply issued = Read(HttpAnswer{200, out.substr(0, out.find('\n'))});
  EXPECT_EQ(issued.code, "9000");
  const std::string token = Text(issued.data, "app_auth_token");

  out.clear();
  EXPECT_EQ(Term(url + "--key " + kKey + " --token " + token + " brivel.auth.getservertime", &out), 0);
  EXPECT_NE(out.find("\"servertime\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"9000\""), std::string::npos) << out;

  // A wrong key: the service refuses the request and signs its refusal with
  // its own key, which the simulator cannot verify.
  out.clear();
  EXPECT_EQ(Term(url + "--key wrong brivel.auth.getservertime", &out), 1);
  EXPECT_NE(out.find("\"1001\""), std::string::npos) << out;

  // The device route: the paired dining table of serial 0C1A2B3C0001.
  out.clear();
  EXPECT_EQ(Term(url + "brivel.device.handshake '{\"sn\":\"0C1A2B3C0001\",\"type\":129}'", &out), 0);
  EXPECT_NE(out.find("\"subcode\":\"00\""), std::string::npos) << out;
  out.clear();
  EXPECT_EQ(Term(url + "--route device brivel.device.nosuchmethod", &out), 2);
}

TEST(ApiGatewayModesE2eTest, TheMethodTableFollowsTheWorkMode) {
  struct {
    int mode;
    bool info_methods;  // devices.list, dishs.list, info.reload, setdevicedish, reloadex
  } cases[] = {{0, false}, {1, true}, {4, false}, {40, false}};  // modes above 31 keep the methods of every mode
  for (const auto& c : cases) {
    SCOPED_TRACE("WorkMode " + std::to_string(c.mode));
    ServiceProcess svc(Options(c.mode));
    ASSERT_TRUE(svc.Start()) << svc.error();
    const auto status = [&](const std::string& method) {
      // Only the HTTP status is used: 404 means the method is absent from the table. Methods that
      // are present answer 200 even without a token.
      return svc.Post("/gateway.do", GatewayForm(method, "{}", "", kKey)).status;
    };
    for (const char* always : {"brivel.auth.token", "brivel.auth.refreshtoken", "brivel.auth.getservertime",
                               "brivel.Meter.heartBeat", "brivel.meter.heartbeat"}) {
      EXPECT_EQ(status(always), 200) << always;
    }
    for (const char* info : {"brivel.devices.list", "brivel.dishs.list", "brivel.info.reload",
                             "brivel.dishs.setdevicedish", "brivel.info.reloadex"}) {
      EXPECT_EQ(status(info), c.info_methods ? 200 : 404) << info;
    }
    // Account binding exists in work mode 2 only.
    EXPECT_EQ(status("brivel.users.bind"), 404);
    // An unknown token is refused with 1002 and a null "private_response", unlike the expired
    // token earlier, whose refusal still carried "servertime".
    const Reply hb = Read(svc.Post("/gateway.do", GatewayForm("brivel.Meter.heartBeat", "{}", "nobody", kKey)));
    EXPECT_EQ(hb.code, "1002");
    EXPECT_TRUE(hb.data.is_null());
  }
}

}  // namespace
}  // namespace brivel::e2e
