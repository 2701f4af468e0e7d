// Terminals synchronised from the prepose server (iPlat 1), with the run
// context's worker threads running under the manual clock: a dining table
// that only the prepose server knows shakes hands and meters; when the meal
// changes, the platform thread's next poll reloads everything, and the table
// keeps its number and its token although the server now lists a new table
// before it.
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <chrono>
#include <string>
#include <thread>

#include "api/device_methods.h"
#include "api/metering.h"
#include "api/testing/device_test_fixture.h"
#include "base/testing/poll.h"
#include "tests/fakes/fake_face_platform.h"

namespace brivel::api {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using brivel::testing::Until;

constexpr const char* kSynced = "0C1A2B3C00A1";  // known only to the prepose server, device code 301
constexpr const char* kLater = "0C1A2B3C00A2";   // listed from the meal change on

std::string Buffet(const char* sn, const char* id, const char* name) {
  return std::string(R"({"id":")") + id + R"(","sn":")" + sn + R"(","name":")" + name +
         R"(","minLoad":500,"maxLoad":40000,"earlyLoad":5000})";
}

class PreposeSyncFlowTest : public DeviceApiTest {
 protected:
  std::string ExtraIni() const override {
    return "[PLAT]\niPlat=1\n[PLAT1]\nUrl_Prepose=" + prepose_.BaseUrl() + "\nUrl_ZorelPlat=" + prepose_.BaseUrl() +
           "\nDeviceSN=SN-FLOW\n";
  }
  void SetUp() override {
    // Lunch until 13:29:59, then dinner; table 301 serves 700001 at lunch and
    // 700002 at dinner on every day.
    prepose_.SetData("getChange", R"({"ctBuffer":false,"ctDininer":false,"ctItems":false,"ctBuffetArrange":false})");
    prepose_.SetData("getDininer", R"([{"id":"2","name":"午餐","startTime":"10:30","endTime":"13:29:59"},
                                       {"id":"3","name":"晚餐","startTime":"13:30","endTime":"20:00"}])");
    prepose_.SetData("getCtFileItems", R"([{"list":[
        {"num":"700001","uuid_key":"u-700001","name":"同步午餐菜","standard_price":30},
        {"num":"700002","uuid_key":"u-700002","name":"同步晚餐菜","standard_price":40}]}])");
    prepose_.SetData("getBuffetArrange", R"([{"itemFileId":"u-700001","dininerId":"2","buffetId":"301"},
                                             {"itemFileId":"u-700002","dininerId":"3","buffetId":"301"}])");
    prepose_.SetData("getBuffets",
                     "[" + Buffet("0C1A2B3C0001", "101", "1号餐台") + "," + Buffet(kSynced, "301", "同步餐台") + "]");
    DeviceApiTest::SetUp();
  }
  void TearDown() override {
    SetGAppRunClass(nullptr);
    if (ctx_ != nullptr) ctx_->DestroyThread();
    DeviceApiTest::TearDown();
  }
  size_t Asked(const std::string& path) {
    size_t n = 0;
    for (const auto& r : prepose_.Server().Requests()) n += r.path == path ? 1 : 0;
    return n;
  }
  std::string CurrentDish(const std::string& device) const {
    const auto entry = ctx_->FCurrDishs->LocateByDeviceid(device);
    return entry ? entry->fDishID : std::string();
  }

  fakes::FakePreposeServer prepose_;
};

TEST_F(PreposeSyncFlowTest, ASyncedTableKeepsItsNumberAndTokenAcrossTheForcedReloadAtTheMealChange) {
  ASSERT_TRUE(ctx_->InitThread(false));
  // The first poll of the run is a full reload: the table arrives with its dish.
  ASSERT_TRUE(Until([&] { return CurrentDish("301") == "700001"; }, [] {})) << "no synced table";
  const auto synced = ctx_->Machines->LocateByPosSN(kSynced);
  ASSERT_TRUE(synced);
  const std::string number = synced->FPosId;
  ASSERT_FALSE(number.empty());

  const std::string token = Token(kSynced, 129);
  ASSERT_FALSE(token.empty());
  json::object a = Call(OnMeter, R"({"token":")" + token + R"(","tagcode":"E004015000000140","amount":500})");
  EXPECT_EQ(Text(a, "subcode"), "00") << json::serialize(a);
  RunTagWriteJobs();
  EXPECT_EQ(Scalar("SELECT fDishID || '|' || CAST(fUnitPrice AS REAL) || '|' || fPOSID FROM T_B_RfidLink "
                   "WHERE fUID = 'E004015000000140'"),
            "700001|30.0|301");

  // From now on the server lists a new table first; it reports no change.
  prepose_.SetData("getBuffets", "[" + Buffet(kLater, "302", "新餐台") + "," + Buffet(kSynced, "301", "同步餐台") +
                                     "," + Buffet("0C1A2B3C0001", "101", "1号餐台") + "]");
  const size_t buffets_before = Asked("/prepose/api/getBuffets");

  // Dinner starts at 13:30: the device thread takes the new meal code and the
  // platform thread's next poll reloads every kind, flagged or not.
  clock_.Set(DateTime::Encode(2026, 12, 9, 13, 29, 50));
  ASSERT_TRUE(Until([&] { return GCurrMealCode().Get() == "3_3"; }, [&] { clock_.Advance(500); }))
      << GCurrMealCode().Get();
  ASSERT_TRUE(Until([&] { return Asked("/prepose/api/getBuffets") > buffets_before; }, [&] { clock_.Advance(500); }));
  // The poll after it shows the reload finished.
  const size_t polls = Asked("/prepose/api/getChange");
  ASSERT_TRUE(Until([&] { return Asked("/prepose/api/getChange") > polls; }, [&] { clock_.Advance(500); }));

  ASSERT_TRUE(ctx_->Machines->LocateByPosSN(kLater)) << "the forced reload did not register the new table";
  const auto after = ctx_->Machines->LocateByPosSN(kSynced);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->FPosId, number);
  EXPECT_EQ(after->FHttpToken, token);
  EXPECT_NE(ctx_->Machines->LocateByPosSN(kLater)->FPosId, number);
  EXPECT_EQ(CurrentDish("301"), "700002");

  a = Call(HeartBeat, R"({"token":")" + token + R"("})");
  EXPECT_EQ(Text(a, "subcode"), "00") << json::serialize(a);
  a = Call(OnMeter, R"({"token":")" + token + R"(","tagcode":"E004015000000141","amount":500})");
  EXPECT_EQ(Text(a, "subcode"), "00") << json::serialize(a);
  RunTagWriteJobs();
  EXPECT_EQ(Scalar("SELECT fDishID || '|' || CAST(fUnitPrice AS REAL) || '|' || fPOSID FROM T_B_RfidLink "
                   "WHERE fUID = 'E004015000000141'"),
            "700002|40.0|301");
}

}  // namespace
}  // namespace brivel::api
