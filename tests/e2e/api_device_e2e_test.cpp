// The device API of the running service: handshake and pairing, heartbeat,
// base-data pages and metering with its tag links, over real HTTP against
// the real binary on the demo canteen.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <string>

#include "tests/e2e/service_process.h"

namespace brivel::e2e {
namespace {

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

// Key that AnswerSignOk uses to check the signature on every device answer.
const std::string kDeviceKey = "Qm4TrX7wPz2LkV9c";
constexpr const char* kTable1 = "0C1A2B3C0001";   // device code 101, terminal number 1
constexpr const char* kControl = "0C1A2B3D0201";  // settlement terminal 201
// Refusal text expected when a token is stale, and also when it belongs to a terminal that the
// method does not serve.
constexpr const char* kTokenless = "失败[可能是TOKEN已失效,请重新握手注册]";

// Lunch lasts all day and dining table 1 serves 100202 (18.00 per kg) on every
// weekday, so the current dish does not depend on when the test runs.
const std::string kAllDayLunch =
    "UPDATE T_B_MealSet SET fBegin_Time = '1900-01-01 00:00:00.000', fEnd_Time = '1900-01-01 23:59:59.999' "
    "WHERE fMeal_Id = '2';\n"
    "DELETE FROM T_B_MealSet WHERE fMeal_Id IN ('1', '3');\n"
    "UPDATE T_B_Dish_AR SET fDishID = '100202' WHERE fDeviceCode = 101;\n";

// All tests in the suite share one service process, started once, so state such as issued tokens
// and link rows carries over between tests.
class ApiDeviceE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ServiceOptions options;
    options.iplat = 0;  // unknown dining tables are entered for pairing
    options.fixture_sql = {kAllDayLunch};
    svc_ = new ServiceProcess(options);
    ASSERT_TRUE(svc_->Start()) << svc_->error();
  }
  static void TearDownTestSuite() {
    delete svc_;
    svc_ = nullptr;
  }

  // Posts a device method; expects HTTP 200 and a correct answer signature.
  static json::object Device(const std::string& method, const std::string& biz) {
    // When the body is not a JSON object, an empty object is returned, so Text yields "" instead
    // of throwing.
    const HttpAnswer a = svc_->Post("/device.do", DeviceForm(method, biz));
    EXPECT_EQ(a.status, 200) << method << " " << biz;
    EXPECT_TRUE(AnswerSignOk(a.body, kDeviceKey)) << a.body;
    boost::system::error_code ec;
    json::value v = json::parse(a.body, ec);
    EXPECT_FALSE(ec) << a.body;
    return v.is_object() ? v.get_object() : json::object{};
  }
  static std::string Text(const json::object& a, const char* name) {
    const json::value* v = a.if_contains(name);
    if (v == nullptr) return {};
    // Non-string values are serialized, so a numeric code such as 9000 compares equal to the text
    // "9000".
    return v->is_string() ? std::string(v->get_string()) : json::serialize(*v);
  }
  static std::string Token(const std::string& sn, int type) {
    const json::object a =
        Device("brivel.device.handshake", "{\"sn\":\"" + sn + "\",\"type\":" + std::to_string(type) + "}");
    EXPECT_EQ(Text(a, "subcode"), "00") << json::serialize(a);
    return Text(a, "token");
  }
  // The JSON is built by plain concatenation with no escaping. For example, Biz("t", "\"page\":0")
  // gives {"token":"t","page":0}.
  static std::string Biz(const std::string& token, const std::string& rest) {
    return "{\"token\":\"" + token + "\"" + (rest.empty() ? "" : "," + rest) + "}";
  }

  static ServiceProcess* svc_;
};
ServiceProcess* ApiDeviceE2eTest::svc_ = nullptr;

TEST_F(ApiDeviceE2eTest, HandshakeOfAPairedTableReplacesItsToken) {
  const HttpAnswer raw =
      svc_->Post("/device.do", DeviceForm("brivel.device.handshake", "{\"sn\":\"0C1A2B3C0001\",\"type\":129}"));
  EXPECT_NE(raw.body.find("\"groupno\":101,"), std::string::npos) << raw.body;  // a number on the wire
  EXPECT_TRUE(AnswerSignOk(raw.body, kDeviceKey));
  const json::object a = json::parse(raw.body).as_object();
  EXPECT_EQ(Text(a, "code"), "9000");
  EXPECT_EQ(Text(a, "subcode"), "00");
  const std::string first = Text(a, "token");
  EXPECT_EQ(first.size(), 32u);
  // The token must be 32 characters and contain lowercase hex digits only.
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
  EXPECT_TRUE(a.at("servertime").is_int64());

  const std::string second = Token(kTable1, 129);
  EXPECT_NE(second, first);
  // Once the second handshake has replaced the token, the first one is refused.
  const json::object stale = Device("brivel.device.getdish", Biz(first, ""));
  EXPECT_EQ(Text(stale, "code"), "9001");
  EXPECT_EQ(Text(stale, "subcode"), "01");
  EXPECT_EQ(Text(stale, "submsg"), kTokenless);
  EXPECT_EQ(Text(Device("brivel.device.heartbeat", Biz(second, "")), "subcode"), "00");
}

TEST_F(ApiDeviceE2eTest, UnknownTableIsEnteredForPairingAndOtherTypesAreRefused) {
  const std::string biz = "{\"sn\":\"0C1A2B3C0E01\",\"type\":129}";
  json::object a = Device("brivel.device.handshake", biz);
  EXPECT_EQ(Text(a, "subcode"), "01");
  EXPECT_EQ(Text(a, "submsg"), "失败[需在软件中配对后才能使用]");
  // The first handshake from an unknown serial number stores it with type 1 and match id 0, and
  // refuses it with subcode 01.
  EXPECT_EQ(svc_->QueryScalar("SELECT FType || '|' || FMatchId FROM T_B_DeviceDentified WHERE fSnNum = '0C1A2B3C0E01'"),
            "1|0");
  a = Device("brivel.device.handshake", biz);
  // The second handshake finds the stored but unpaired row, so it refuses with a different
  // message.
  EXPECT_EQ(Text(a, "submsg"), "失败[设备未绑定,需在软件中配对后才能使用]");

  // A paired serial number with an unsupported type gets no token.
  a = Device("brivel.device.handshake", "{\"sn\":\"0C1A2B3C0001\",\"type\":150}");
  EXPECT_EQ(Text(a, "code"), "9000");
  EXPECT_EQ(Text(a, "subcode"), "01");
  EXPECT_EQ(Text(a, "submsg"), "失败[不支持的设备类型]");
  EXPECT_FALSE(a.contains("token"));
}

// A notice is pending from the moment a terminal's dish is set until the
// terminal takes it or, not being on the TCP link, is dropped at the next
// due scan (3 s later); each attempt sets the dish and asks at once.
TEST_F(ApiDeviceE2eTest, HeartbeatTellsATableOfAPendingChange) {
  const json::object auth =
      json::parse(
          svc_->Post("/gateway.do", GatewayForm("brivel.auth.token", "{\"app_auth_code\":\"DEMO-BACKOFFICE-0001\"}"))
              .body)
          .as_object();
  // The gateway call to brivel.dishs.setdevicedish needs this client token.
  const std::string client = Text(auth.at("private_response").as_object(), "app_auth_token");
  ASSERT_FALSE(client.empty()) << json::serialize(auth);
  const std::string table = Token(kTable1, 129);
  const std::string control = Token(kControl, 201);

  bool told = false;
  for (int attempt = 0; attempt < 5 && !told; ++attempt) {
    const HttpAnswer set =
        svc_->Post("/gateway.do", GatewayForm("brivel.dishs.setdevicedish",
                                              R"({"devicedish":[{"devicecode":"101","dishcode":"100202"}]})", client));
    ASSERT_NE(set.body.find("\"result\":\"9000\""), std::string::npos) << set.body;
    const json::object a = Device("brivel.device.heartbeat", Biz(table, ""));
    EXPECT_EQ(Text(a, "subcode"), "00");
    ASSERT_TRUE(a.at("changetype").is_int64());
    // A changetype of 1 on the dining table's heartbeat means the pending notice was seen.
    told = a.at("changetype").as_int64() == 1;
  }
  EXPECT_TRUE(told);
  // Nothing was set for the settlement terminal, so its changetype stays 0.
  const json::object c = Device("brivel.device.heartbeat", Biz(control, ""));
  EXPECT_EQ(c.at("changetype"), json::value(0));
}

TEST_F(ApiDeviceE2eTest, BasePageBelowZeroReadsPageZero) {
  const std::string control = Token(kControl, 201);
  const auto rows = [&](const std::string& rest) {
    const json::object a = Device("brivel.device.getbasedisharrange", Biz(control, rest));
    EXPECT_EQ(Text(a, "subcode"), "00") << rest;
    // The result is -1 when the answer has no values, so a missing page fails the comparison.
    return a.contains("values") ? a.at("values").at("recordcount").to_number<int64_t>() : -1;
  };
  // A negative page must give the same record count as page 0. Page 1 is expected to hold 100
  // records.
  EXPECT_EQ(rows(R"("page":-3)"), 168);
  EXPECT_EQ(rows(R"("page":0)"), 168);
  EXPECT_EQ(rows(R"("page":1)"), 100);
}

TEST_F(ApiDeviceE2eTest, MeteringAnswersAndItsLinkRows) {
  const std::string token = Token(kTable1, 129);
  // The device thread sets the day's current dishes a few seconds after start.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  // This is a busy-wait, for up to 30 s, until getdish succeeds.
  while (Text(Device("brivel.device.getdish", Biz(token, "")), "subcode") != "00" && Clock::now() < deadline) {
  }
  ASSERT_EQ(Text(Device("brivel.device.getdish", Biz(token, "")), "dishcode"), "100202");

  // One answer first: its link row is there within a second.
  const auto row = [&](const std::string& tag) {
    return svc_->QueryScalar(
        "SELECT fDishID || '|' || CAST(fUnitPrice AS REAL) || '|' || CAST(fMeasure AS REAL) || '|' || "
        "CAST(fTotalPrice AS REAL) || '|' || fPOSID FROM T_B_RfidLink WHERE fUID = '" +
        tag + "'");
  };
  // The amount of 350 becomes a measure of 0.35, and 0.35 × 18.0 = 6.3. The row also records
  // position 101.
  json::object a = Device("brivel.device.onmeter", Biz(token, R"("tagcode":"E004015000000101","amount":350)"));
  const auto answered = Clock::now();
  EXPECT_EQ(Text(a, "submsg"), "成功[计价成功]");
  std::string first;
  // The link row appears asynchronously, so this polls for up to one second after the answer.
  while ((first = row("E004015000000101")).empty() && Clock::now() < answered + std::chrono::seconds(1)) {
  }
  EXPECT_EQ(first, "100202|18.0|0.35|6.3|101");

  // A null stock means both counts must be integers. An empty stock means both must be absent, and
  // an empty link means no row may be written for that tag.
  struct {
    const char* tag;
    const char* rest;
    const char* code;
    const char* subcode;
    const char* submsg;
    const char* stock;  // "producecount/stockcount", "" when absent
    const char* link;
  } cases[] = {
      {"E004015000000102", R"("metertype":22)", "9000", "00", "成功[计价成功]", nullptr, "100202|18.0|1.0|18.0|101"},
      {"E004015000000103", R"("metertype":22,"dishcode":"100202","amount":250)", "9000", "00", "成功[计价成功]",
       nullptr, "100202|18.0|0.25|4.5|101"},
      {"E004015000000104", R"("metertype":21,"dishcode":"000000","totalprice":12.5,"amount":500)", "9000", "00",
       "成功[临时计价成功]", "", "000000|12.5|0.5|6.25|101"},
      {"E004015000000105", R"("metertype":21,"dishcode":"500102","amount":200)", "9000", "00", "成功[临时计价成功]",
       "1/1", "500102|28.0|0.2|5.6|101"},  // no stock record
      {"E004015000000106", R"("metertype":21,"dishcode":"999999")", "9000", "01", "失败[品项编号999999已失效]", "", ""},
      {"E0040150FFFFFFFF", R"("amount":350)", "9000", "02", "失败[标签E0040150FFFFFFFF未入库]", "", ""},
      {"E004015000000107", R"("amount":0)", "9000", "01", "失败[品项计价失效]", "", ""},
      {"E004015000000108", R"("metertype":23)", "9000", "01", "失败[不支持的类型]", "", ""},
      {"E004015000000109", R"("amount":"abc")", "9000", "", "未处理", "", ""},
      {"E004015000000110", R"("amount":-5,"metertype":"x")", "9000", "", "未处理", "", ""},
  };
  int priced = 1;
  for (const auto& c : cases) {
    a = Device("brivel.device.onmeter", Biz(token, std::string("\"tagcode\":\"") + c.tag + "\"," + c.rest));
    EXPECT_EQ(Text(a, "code"), c.code) << c.rest;
    EXPECT_EQ(Text(a, "subcode"), c.subcode) << c.rest;
    EXPECT_EQ(Text(a, "submsg"), c.submsg) << c.rest;
    if (c.stock == nullptr) {
      EXPECT_TRUE(a.at("producecount").is_int64() && a.at("stockcount").is_int64()) << c.rest;
    } else if (*c.stock == '\0') {
      EXPECT_FALSE(a.contains("producecount") || a.contains("stockcount")) << c.rest;
    } else {
      EXPECT_EQ(Text(a, "producecount") + "/" + Text(a, "stockcount"), c.stock) << c.rest;
    }
    if (Text(a, "subcode") == "00") ++priced;
  }
  // Every "00" leaves its row; nothing else does.
  const auto until = Clock::now() + std::chrono::seconds(10);
  // Polls for up to 10 s until the row count matches the number of successful answers.
  while (svc_->QueryScalar("SELECT COUNT(*) FROM T_B_RfidLink") != std::to_string(priced) && Clock::now() < until) {
  }
  EXPECT_EQ(svc_->QueryScalar("SELECT COUNT(*) FROM T_B_RfidLink"), std::to_string(priced));
  for (const auto& c : cases) EXPECT_EQ(row(c.tag), c.link) << c.tag;

  // A control terminal's token is not a dining table's.
  a = Device("brivel.device.onmeter", Biz(Token(kControl, 201), R"("tagcode":"E004015000000111")"));
  EXPECT_EQ(Text(a, "code"), "9000");
  EXPECT_EQ(Text(a, "subcode"), "01");
  EXPECT_EQ(Text(a, "submsg"), kTokenless);
}

}  // namespace
}  // namespace brivel::e2e
