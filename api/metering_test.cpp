/*
 * Tests OnMeter, the pricing call a weighing table makes, along with the link queuing it relies
 * on. MeteringTest calls OnMeter as dining table 1 with a fresh handshake token and checks the
 * answer's members. Link writes are only queued, so RunTagWriteJobs has to run before rows in
 * T_B_RfidLink can be read back. AddRFIDLinkTest swaps the job pool for a threadless journal whose
 * batch callback just records each job's data, then checks AddRFIDLink's record text and refusals
 * directly.
 */
#include "api/metering.h"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <mutex>
#include <vector>

#include "api/testing/device_test_fixture.h"
#include "base/log.h"
#include "cache/rfid_links.h"
#include "workers/job_journal.h"

namespace brivel::api {
namespace {

namespace json = boost::json;

// The submsg answered when no terminal holds the token.
constexpr const char* kTokenless = "失败[可能是TOKEN已失效,请重新握手注册]";

class MeteringTest : public DeviceApiTest {
 protected:
  void SetUp() override {
    DeviceApiTest::SetUp();
    // A handshake for dining table 1; a later Token call for the same table replaces this token.
    token_ = Token(kTable1, 129);
  }
  // biz_content for dining table 1 with the tag and the members in `rest`.
  std::string Biz(const std::string& tag, const std::string& rest) const {
    // Joined without escaping, so `tag` and `rest` must already be valid JSON text; `rest` goes
    // after a comma.
    return "{\"token\":\"" + token_ + "\",\"tagcode\":\"" + tag + "\"" + (rest.empty() ? "" : "," + rest) + "}";
  }
  // The link row of a tag: "dish|unit|measure|total|posid", "" when none.
  std::string LinkRow(const std::string& tag) {
    // The CASTs to REAL produce the forms in the cases, such as 46.0 and 0.35; Scalar gives ""
    // when no row exists.
    return Scalar(
        "SELECT fDishID || '|' || CAST(fUnitPrice AS REAL) || '|' || CAST(fMeasure AS REAL) || '|' || "
        "CAST(fTotalPrice AS REAL) || '|' || fPOSID FROM T_B_RfidLink WHERE fUID = '" +
        tag + "'");
  }

  std::string token_;
};

// Every outcome of a pricing, with the link row it leaves once the jobs ran.
TEST_F(MeteringTest, OutcomesAnswerTheirTextsAndQueueOnlyWhatIsPriced) {
  // Measure is amount / 1000, and amount defaults to 1000: 350 gives 0.35, and 46.00 × 0.35 =
  // 16.1. Stock members appear only for a real dish, never for "000000".
  struct {
    const char* tag;
    const char* rest;
    const char* subcode;
    const char* submsg;
    bool stock;        // "producecount"/"stockcount" present
    const char* link;  // the row written, "" for none
  } cases[] = {
      // Without metertype: 22, the dish dining table 1 serves (100103 at 46.00).
      {"E004015000000001", R"("amount":350)", "00", "成功[计价成功]", true, "100103|46.0|0.35|16.1|101"},
      {"E004015000000002", R"("metertype":22)", "00", "成功[计价成功]", true, "100103|46.0|1.0|46.0|101"},
      // A dish current at another table (102) is priced for this one.
      {"E004015000000003", R"("metertype":22,"dishcode":"100203","amount":500)", "00", "成功[计价成功]", true,
       "100203|26.0|0.5|13.0|101"},
      {"E004015000000004", R"("metertype":22,"dishcode":"400101")", "01", "失败[当前设备无品项]", false, ""},
      {"E004015000000005", R"("metertype":21)", "01", "失败[未传入有效的品项编号]", false, ""},
      {"E004015000000006", R"("metertype":21,"dishcode":"000000","totalprice":12.5,"amount":500)", "00",
       "成功[临时计价成功]", false, "000000|12.5|0.5|6.25|101"},
      {"E004015000000007", R"("metertype":21,"dishcode":"000000","totalprice":12.5)", "00", "成功[临时计价成功]", false,
       "000000|12.5|1.0|12.5|101"},
      {"E004015000000008", R"("metertype":21,"dishcode":"100202","amount":350)", "00", "成功[临时计价成功]", true,
       "100202|18.0|0.35|6.3|101"},
      {"E004015000000009", R"("metertype":21,"dishcode":"999999")", "01", "失败[品项编号999999已失效]", false, ""},
      {"E004015000000010", R"("amount":0)", "01", "失败[品项计价失效]", false, ""},
      {"E004015000000011", R"("amount":-350)", "01", "失败[品项计价失效]", false, ""},
      {"E004015000000012", R"("metertype":21,"dishcode":"000000","totalprice":3,"amount":0)", "01",
       "失败[临时计价失败]", false, ""},
      {"E004015000000013", R"("metertype":23)", "01", "失败[不支持的类型]", false, ""},
      // A negative price is refused, never booked as a credit.
      {"E004015000000015", R"("metertype":21,"dishcode":"000000","totalprice":-50)", "01", "失败[临时计价失败]", false,
       ""},
      {"E004015000000016", R"("metertype":21,"dishcode":"000000","totalprice":"-0.01","amount":500)", "01",
       "失败[临时计价失败]", false, ""},
      {"E004015000000017", R"("metertype":21,"dishcode":"000000","totalprice":0)", "00", "成功[临时计价成功]", false,
       "000000|0.0|1.0|0.0|101"},
      {"E0040150FFFFFFFF", R"("amount":350)", "02", "失败[标签E0040150FFFFFFFF未入库]", false, ""},
      // A member given twice counts with its first value, as a repeated form parameter does.
      {"E004015000000018", R"("amount":350,"amount":-1)", "00", "成功[计价成功]", true, "100103|46.0|0.35|16.1|101"},
      // Numbers may come as text.
      {"E004015000000014", R"("metertype":"21","dishcode":100202,"amount":"250")", "00", "成功[临时计价成功]", true,
       "100202|18.0|0.25|4.5|101"},
  };
  for (const auto& c : cases) {
    const json::object a = Call(OnMeter, Biz(c.tag, c.rest));
    EXPECT_EQ(Text(a, "code"), "9000") << c.rest;
    EXPECT_EQ(Text(a, "msg"), "SUCCESS") << c.rest;
    EXPECT_EQ(Text(a, "subcode"), c.subcode) << c.rest;
    EXPECT_EQ(Text(a, "submsg"), c.submsg) << c.rest;
    EXPECT_EQ(a.contains("producecount"), c.stock) << c.rest;
    EXPECT_EQ(a.contains("stockcount"), c.stock) << c.rest;
    // Four members without stock (code, msg, subcode, submsg) and six with producecount and
    // stockcount.
    EXPECT_EQ(a.size(), c.stock ? 6u : 4u) << json::serialize(a);
  }
  // Rows are checked only after the queued jobs run; rejected cases must leave no row and no
  // pending job.
  RunTagWriteJobs();
  for (const auto& c : cases) EXPECT_EQ(LinkRow(c.tag), c.link) << c.tag << " " << c.rest;
  EXPECT_EQ(ctx_->Jobs->Pending(), 0u);
}

TEST_F(MeteringTest, StockMembersCountOneMoreThanTheBoard) {
  // Without a stock record: 1 and 1.
  json::object a = Call(OnMeter, Biz("E004015000000001", ""));
  EXPECT_EQ(a.at("producecount"), json::value(1));
  EXPECT_EQ(a.at("stockcount"), json::value(1));

  ASSERT_TRUE(
      Exec("INSERT INTO T_B_RfidBoard (fDate, fPOSID, fDishID, fCount_Total, fCount_Sale, fCount_Reset, "
           "fCount_Surplus, fCount_Clear) VALUES ('2026-12-09', '101', '100103', 60, 8, 2, 50, 0), "
           "('2026-12-08', '101', '100103', 40, 35, 0, 5, 0)"));
  // Stock counts come from the cache, so the inserted board rows count only after LoadFromDB; the
  // 5 in the expected stock is the earlier day's surplus.
  ASSERT_TRUE(ctx_->FStocks->LoadFromDB());
  a = Call(OnMeter, Biz("E004015000000002", ""));
  EXPECT_EQ(a.at("producecount"), json::value(59));  // 60 - 2 + 1
  EXPECT_EQ(a.at("stockcount"), json::value(56));    // 50 + 5 + 1
}

TEST_F(MeteringTest, CurrentDishMissingFromTheCatalogue) {
  // Points device 101's current dish at a code missing from the catalogue, so Meter stops at the
  // catalogue lookup and queues nothing.
  auto entry = ctx_->FCurrDishs->LocateByDeviceid("101");
  ASSERT_TRUE(entry);
  entry->fDishID = "777777";
  ASSERT_TRUE(ctx_->FCurrDishs->UpdateItem(*entry));
  const json::object a = Call(OnMeter, Biz("E004015000000001", ""));
  EXPECT_EQ(Text(a, "subcode"), "01");
  EXPECT_EQ(Text(a, "submsg"), "失败[品项无对应基础信息]");
  EXPECT_EQ(ctx_->Jobs->Pending(), 0u);
}

TEST_F(MeteringTest, TokenOfAnotherRegisterOrStaleAnswersInSubcode) {
  // A control terminal's token, a replaced token, an empty one and one with a leading space all
  // fail LocateByHttpToken, which the answer reports in subcode while code stays 9000.
  const std::string control = Token(kControl, 201);
  const std::string stale = token_;
  Token(kTable1, 129);  // a new handshake replaces the token
  for (const std::string& t : {control, stale, std::string(), " " + stale}) {
    const json::object a = Call(OnMeter, "{\"token\":\"" + t + "\",\"tagcode\":\"E004015000000001\",\"amount\":350}");
    EXPECT_EQ(Text(a, "code"), "9000");
    EXPECT_EQ(Text(a, "subcode"), "01");
    EXPECT_EQ(Text(a, "submsg"), kTokenless);
  }
  EXPECT_EQ(ctx_->Jobs->Pending(), 0u);
}

// Members that cannot be read end the step: logged, answered as built, nothing queued.
TEST_F(MeteringTest, UnreadableMembersQueueNothing) {
  std::mutex mu;
  std::vector<std::string> errors;
  // Collects only the error lines OnMeter logs under its label, so the count can be matched with
  // the cases.
  GDeviceLog().SetObserver([&](int, std::string_view msg) {
    std::lock_guard lock(mu);
    if (msg.starts_with("计价请求(Http) Err: ")) errors.emplace_back(msg);
  });
  // Members that are not numbers, or numbers too large for the amount's range or a Currency.
  const char* rests[] = {
      R"("amount":"abc")",
      R"("amount":{})",
      R"("amount":[350])",
      R"("amount":1e30)",
      R"("amount":922337203685478)",
      R"("metertype":"x")",
      R"("metertype":true)",
      R"("totalprice":"12,5","metertype":21,"dishcode":"000000")",
      R"("totalprice":1e300,"metertype":21,"dishcode":"000000")",
  };
  for (const char* rest : rests) {
    const json::object a = Call(OnMeter, Biz("E004015000000001", rest));
    EXPECT_EQ(Text(a, "code"), "9000") << rest;
    // code is already 9000 because Meter sets it before reading any member; subcode and submsg
    // keep the values the answer had before Meter ran.
    EXPECT_EQ(Text(a, "subcode"), "") << rest;
    EXPECT_EQ(Text(a, "submsg"), "未处理") << rest;
  }
  GDeviceLog().SetObserver(nullptr);
  EXPECT_EQ(errors.size(), std::size(rests));
  EXPECT_EQ(ctx_->Jobs->Pending(), 0u);
}

TEST_F(MeteringTest, QuotesAndSqlInMembersAreOnlyText) {
  // Quotes and statements in the tag are only lookup text: the tag answers "02" and the tag table
  // still has its 202 rows.
  const std::string tag = "E004'); DELETE FROM T_B_RfidTag; --";
  json::object a = Call(OnMeter, Biz(tag, ""));
  EXPECT_EQ(Text(a, "subcode"), "02");
  EXPECT_EQ(Text(a, "submsg"), "失败[标签" + tag + "未入库]");
  a = Call(OnMeter, Biz("E004015000000001", R"("metertype":21,"dishcode":"1' OR '1'='1")"));
  EXPECT_EQ(Text(a, "submsg"), "失败[品项编号1' OR '1'='1已失效]");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM T_B_RfidTag"), "202");
}

TEST_F(MeteringTest, PricesAbovePriceColumnsAreRefused) {
  // 2e14 grams at 1000.00 per kg: a total the link table cannot hold.
  ASSERT_TRUE(Exec("UPDATE T_B_Dish SET fDishPrice = 1000 WHERE fDishID = '100202'"));
  ASSERT_TRUE(ctx_->FWaress->LoadFromDB());
  // AddRFIDLink refuses the total, so the dish path answers 01 with the pricing-failed text and
  // nothing is queued.
  const json::object a =
      Call(OnMeter, Biz("E004015000000001", R"("metertype":21,"dishcode":"100202","amount":200000000000000)"));
  EXPECT_EQ(Text(a, "subcode"), "01");
  EXPECT_EQ(Text(a, "submsg"), "失败[品项计价失效]");
  EXPECT_EQ(ctx_->Jobs->Pending(), 0u);
}

// AddRFIDLink with a pool whose link jobs are only recorded.
class AddRFIDLinkTest : public DeviceApiTest {
 protected:
  void SetUp() override {
    DeviceApiTest::SetUp();
    UseRecordingJournal(workers::JournalOptions::kMaxPending);
  }
  void UseRecordingJournal(size_t max_pending) {
    // The running pool is stopped and dropped before the swap. With run_threads false, jobs run
    // only when RunTagWriteJobs is called, and returning true marks each batch done.
    ctx_->Jobs->Stop();
    ctx_->Jobs.reset();
    workers::JournalOptions options;
    options.dir = home_ / "journal" / "recorded";
    options.name = cache::TRFIDLinks::kJobKind;
    options.start_delay_bound_ms = cache::TRFIDLinks::kDelayBoundMs;
    options.max_pending = max_pending;
    options.run_threads = false;
    ctx_->Jobs = std::make_unique<workers::JobJournal>(
        options, [this](db::DbTransaction&, const std::vector<workers::JournalRecord>& batch) {
          for (const auto& r : batch) records_.emplace_back(r.data);
          return true;
        });
    ASSERT_TRUE(ctx_->Jobs->Open());
  }
  std::vector<std::string> records_;
};

// Member order is fixed and numbers take their shortest form: 1000 grams gives Measure 1, and
// 12.3457 × 0.333 stays 4.1111181, unrounded.
TEST_F(AddRFIDLinkTest, RecordTextMemberOrderAndNumberForms) {
  struct {
    const char* dish;
    double unit;
    int64_t amount;
    const char* record;
  } cases[] = {
      {"100202", 18, 350,
       R"({"POSID":"101","UID":"E004015000000001","DishID":"100202","UnitPrice":18,"Measure":0.35,"TotalPrice":6.3})"},
      {"000000", 12.5, 500,
       R"({"POSID":"101","UID":"E004015000000001","DishID":"000000","UnitPrice":12.5,"Measure":0.5,"TotalPrice":6.25})"},
      {"000000", 12.5, 1000,
       R"({"POSID":"101","UID":"E004015000000001","DishID":"000000","UnitPrice":12.5,"Measure":1,"TotalPrice":12.5})"},
      // Not rounded to four decimals.
      {"100101", 12.3457, 333,
       R"({"POSID":"101","UID":"E004015000000001","DishID":"100101","UnitPrice":12.3457,"Measure":0.333,"TotalPrice":4.1111181})"},
  };
  for (const auto& c : cases) {
    records_.clear();
    ASSERT_TRUE(ctx_->AddRFIDLink("101", "E004015000000001", c.dish, Currency::FromDouble(c.unit),
                                  Currency::FromInt(c.amount)));
    // The random first delay is below 300 ms: nothing is due later than 299 ms on.
    RunTagWriteJobs();
    ASSERT_EQ(records_.size(), 1u);
    EXPECT_EQ(records_[0], c.record);
  }
}

// Empty terminal, tag or dish, a zero or negative amount, a unit or total of 1e14 or more, and any
// negative price are each refused before anything is queued.
TEST_F(AddRFIDLinkTest, RefusesWithoutQueuing) {
  const Currency price = Currency::FromInt(18);
  const Currency grams = Currency::FromInt(350);
  struct {
    const char* posid;
    const char* uid;
    const char* dish;
    Currency unit;
    Currency count;
  } cases[] = {
      {"", "E1", "100202", price, grams},
      {"101", "", "100202", price, grams},
      {"101", "E1", "", price, grams},
      {"101", "E1", "100202", price, Currency()},
      {"101", "E1", "100202", price, Currency::FromInt(-1)},
      {"101", "E1", "000000", Currency::FromInt(100000000000000), grams},                    // unit price 1e14
      {"101", "E1", "100202", Currency::FromInt(1000), Currency::FromInt(200000000000000)},  // total 2e14
      {"101", "E1", "000000", Currency::FromDouble(-50), grams},  // a negative price is no sale
      {"101", "E1", "000000", Currency::FromRaw(-1), grams},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(ctx_->AddRFIDLink(c.posid, c.uid, c.dish, c.unit, c.count))
        << c.posid << "/" << c.uid << "/" << c.dish;
  }
  EXPECT_EQ(ctx_->Jobs->Pending(), 0u);
}

TEST_F(AddRFIDLinkTest, AFullPoolRefuses) {
  // With max_pending 1 and no threads, the first link stays pending, so the second is refused.
  UseRecordingJournal(1);
  EXPECT_TRUE(ctx_->AddRFIDLink("101", "E1", "100202", Currency::FromInt(18), Currency::FromInt(350)));
  EXPECT_FALSE(ctx_->AddRFIDLink("101", "E2", "100202", Currency::FromInt(18), Currency::FromInt(350)));
}

}  // namespace
}  // namespace brivel::api
