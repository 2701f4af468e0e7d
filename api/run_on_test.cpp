// Where the device methods run, seen from outside: with the HTTP handler pool
// saturated, the methods marked for the I/O thread still answer correctly and
// the others are refused (503) for want of a handler thread.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "api/envelope.h"
#include "api/methods.h"
#include "api/testing/device_test_fixture.h"
#include "base/helpers.h"
#include "endpoints/comm_service.h"
#include "endpoints/test_client.h"
#include "workers/tag_write_jobs.h"

namespace brivel::api {
namespace {

namespace json = boost::json;
using brivel::testing::Signal;
using brivel::testing::TestClient;

class RunOnTest : public DeviceApiTest {
 protected:
  void TearDown() override {
    signal_.Update([&] { released_ = true; });
    if (svc_) svc_->Stop();
    svc_.reset();
    DeviceApiTest::TearDown();
  }

  // The endpoints with the method table of the run context and one handler
  // thread, held by a pooled test method until the test ends.
  void StartSaturated() {
    CommServiceOptions o;
    o.address = "127.0.0.1";
    o.http.max_handler_threads = 1;
    o.http.handler_queue_limit = 0;
    svc_ = std::make_unique<TCommService>(0, 0, o);
    svc_->SetRunContextCheck([] { return GAppRunClass() != nullptr; });
    RegisterApiMethods(*ctx_, *svc_);
    svc_->RegHttpProc(
        "brivel.test.hold",
        [this](const HttpRequest&, HttpResponse&) {
          signal_.Update([&] { held_ = true; });
          signal_.WaitFor([&] { return released_; }, std::chrono::seconds(30));
          return true;
        },
        TAT_DEVICE);
    svc_->Start();
    ASSERT_TRUE(svc_->HttpActive());
    blocker_.emplace(svc_->HttpPort());
    blocker_->Write(Raw(Signed("brivel.test.hold", "{}")));
    ASSERT_TRUE(signal_.WaitFor([&] { return held_; }));
  }

  std::string Signed(const std::string& method, const std::string& biz, bool good = true) const {
    const std::string ts = std::to_string(Clock().Now().ToUnixSeconds());
    const std::string sign =
        RequestSign("method=" + method + "timestamp=" + ts + "version=1.0biz_content=" + biz, kKey);
    return "method=" + method + "&timestamp=" + ts + "&version=1.0&biz_content=" + UrlEncodeText(biz) +
           "&sign=" + (good ? sign : std::string(40, '0'));
  }
  static std::string Raw(const std::string& body) {
    return "POST /device.do HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  // The answer's members, or the HTTP status as "status".
  json::object Post(TestClient& client, const std::string& body) {
    const auto res = client.Request("POST", "/device.do", body);
    if (res.result_int() != 200) return json::object{{"status", res.result_int()}};
    boost::system::error_code ec;
    json::value v = json::parse(res.body(), ec);
    return !ec && v.is_object() ? v.get_object() : json::object{{"unparsed", res.body()}};
  }

  std::unique_ptr<TCommService> svc_;
  std::optional<TestClient> blocker_;
  Signal signal_;
  bool held_ = false;
  bool released_ = false;
};

TEST_F(RunOnTest, CacheOnlyMethodsAnswerWithThePoolSaturatedAndDatabaseMethodsNeedIt) {
  const std::string token = Token(kTable1, 129);
  StartSaturated();
  TestClient client(svc_->HttpPort());
  const std::string tok = "{\"token\":\"" + token + "\"";

  json::object a = Post(client, Signed("brivel.device.heartbeat", tok + "}"));
  EXPECT_EQ(Text(a, "subcode"), "00") << json::serialize(a);
  a = Post(client, Signed("brivel.device.getdish", tok + "}"));
  EXPECT_EQ(Text(a, "subcode"), "00") << json::serialize(a);
  EXPECT_EQ(Text(a, "dishcode"), "100103");
  a = Post(client, Signed("brivel.device.onmeter", tok + ",\"tagcode\":\"E004015000000001\",\"amount\":350}"));
  EXPECT_EQ(Text(a, "subcode"), "00") << json::serialize(a);
  EXPECT_EQ(ctx_->Jobs->Pending(), 1u);  // journalled before the answer
  // A wrong signature is refused on the I/O thread whatever the method.
  a = Post(client, Signed("brivel.device.querytags", tok + "}", false));
  EXPECT_EQ(Text(a, "code"), kDevSignError) << json::serialize(a);

  // Methods that read the database wait for a handler thread: none is free.
  for (const char* method : {"brivel.device.querytags", "brivel.device.getbasedish", "brivel.device.handshake"}) {
    EXPECT_EQ(Text(Post(client, Signed(method, tok + "}")), "status"), "503") << method;
  }
}

// At [JOURNAL] iDurability 1 a pricing waits for the disk: it goes to the pool.
TEST_F(RunOnTest, PricingGoesToThePoolWhenTheJournalSyncsEachAppend) {
  const std::string token = Token(kTable1, 129);
  ctx_->Jobs->Stop();
  workers::JournalOptions options;
  options.run_threads = false;
  options.durability = workers::JournalDurability::kPowerLoss;
  ctx_->Jobs = workers::MakeTagWriteJournal(home_, options, *ctx_->RFIDLinks);
  ASSERT_TRUE(ctx_->AddRFIDLinkWaitsForDisk());
  StartSaturated();
  TestClient client(svc_->HttpPort());
  const std::string tok = "{\"token\":\"" + token + "\"";
  EXPECT_EQ(Text(Post(client, Signed("brivel.device.onmeter", tok + ",\"tagcode\":\"E004015000000001\"}")), "status"),
            "503");
  EXPECT_EQ(Text(Post(client, Signed("brivel.device.heartbeat", tok + "}")), "subcode"), "00");
}

}  // namespace
}  // namespace brivel::api
