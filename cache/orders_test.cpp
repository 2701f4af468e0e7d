/*
 * Tests the order, line, payment and sale-record caches against a test database, with a manual
 * clock that the tests advance or set. The fixture builds orders and type-98 payments with known
 * amounts and a remark holding a quote, and shares one order cache; tests that need more build
 * their own. Each test writes through a cache, then reloads with LoadFromDB or queries the table
 * directly to compare what the row kept, such as amounts cut to cents, times and state columns,
 * with what the container holds.
 */
#include <gtest/gtest.h>

#include "base/clock.h"
#include "cache/order_actives.h"
#include "cache/order_details.h"
#include "cache/order_pays.h"
#include "cache/sale_records.h"
#include "cache/testing/test_db.h"

namespace brivel::cache {
namespace {

class OrdersTest : public ::testing::Test {
 protected:
  // fvalid follows the sign, 1 only for sign 1; sum and consumption are equal, and the remark
  // "it's" checks that a quote goes through parameters.
  static Tt_s_order_activeItem Order(std::string id, std::string cid, std::string meal, int sign, Currency sum) {
    Tt_s_order_activeItem o;
    o.forderid = std::move(id);
    o.fcid = std::move(cid);
    o.fmealid = std::move(meal);
    o.fsign = sign;
    o.fvalid = sign == 1 ? 1 : 0;
    o.fmoneysum = sum;
    o.fmoneycons = sum;
    o.fremarks = "it's";
    return o;
  }
  // 12.30 paid, 5.00 consumed and 7.30 given back, payment type 98, upload left at 0.
  static Tt_s_order_payItem Pay(std::string id, std::string order) {
    Tt_s_order_payItem p;
    p.fpayid = std::move(id);
    p.forderid = std::move(order);
    p.fpaymenttype = 98;
    p.fmoneypaid = Currency::FromCents(1230);
    p.fmoneycons = Currency::FromCents(500);
    p.fmoneyback = Currency::FromCents(730);
    return p;
  }

  ManualClock clock_{DateTime::Encode(2024, 1, 15, 11, 30)};
  ScopedClock scoped_{clock_};
  testing::TestDatabase db_;
  Tt_s_order_actives orders_;
};

TEST_F(OrdersTest, CountsPerMealAndLinesAdded) {
  ASSERT_TRUE(orders_.InsertToDB(Order("NO1", "C1", "1_2", 0, {})));
  ASSERT_TRUE(orders_.InsertToDB(Order("NO2", "C2", "1_2", 1, Currency::FromInt(5))));
  ASSERT_TRUE(orders_.InsertToDB(Order("NO3", "C3", "1_2", 2, {})));
  ASSERT_TRUE(orders_.InsertToDB(Order("NO4", "C1", "1_3", 0, {})));

  // Both start at -1 so that outputs left untouched fail the checks.
  int all = -1, curr = -1;
  // Three orders have meal 1_2; only NO2 has sign 1, and curr is expected to be 1.
  ASSERT_TRUE(orders_.GetNumber("1_2", all, curr));
  EXPECT_EQ(all, 3);
  EXPECT_EQ(curr, 1);
  // A meal with no orders still succeeds, with both counts 0.
  ASSERT_TRUE(orders_.GetNumber("9_9", all, curr));
  EXPECT_EQ(all, 0);
  EXPECT_EQ(curr, 0);

  // A raw unit is a ten-thousandth here: 12345 raw is 1.2345 and FromCents(100) is 10000 raw, so
  // the cached sum becomes 22345 raw, 2.2345, with two lines counted.
  ASSERT_TRUE(orders_.AddDetail("NO1", Currency::FromRaw(12345)));
  ASSERT_TRUE(orders_.AddDetail("NO1", Currency::FromCents(100)));
  const auto cached = orders_.LocateByREQ(0, "NO1");
  EXPECT_EQ(cached->frecordcount, 2);
  EXPECT_EQ(cached->fmoneysum, Currency::FromRaw(22345));
  ASSERT_TRUE(orders_.LoadFromDB());
  // Read back from the row, 2.2345 has become 2.23.
  EXPECT_EQ(orders_.LocateByREQ(0, "NO1")->fmoneysum, Currency::FromCents(223));  // the table keeps cents
  // NO1 was never ended, so its end time comes back as the table's default.
  EXPECT_EQ(orders_.LocateByREQ(0, "NO1")->fendtime, DateTime::Encode(2000, 1, 1));
  EXPECT_EQ(orders_.LocateByREQ(0, "NO2")->fcreatetime, clock_.Now());  // the database's time

  struct {
    int field;
    std::string value;
    std::string order;
  } cases[] = {{1, "C1", "NO1"},    {4, "1_3", "NO4"}, {6, "5.00", "NO2"}, {9, "2", "NO3"},
               {11, "it's", "NO1"}, {12, "0", ""},     {5, "2", "NO1"}};
  // Each selector compares its column with text: "5.00" under 6 finds NO2, the only order with a
  // sum of 5, and "0" under 12 finds nothing, giving the empty id.
  for (const auto& c : cases) {
    const auto o = orders_.LocateByREQ(c.field, c.value);
    EXPECT_EQ(o ? o->forderid : "", c.order) << c.field;
  }
}

TEST_F(OrdersTest, EndOrderAndSigns) {
  ASSERT_TRUE(orders_.InsertToDB(Order("NO1", "C1", "1_2", 0, Currency::FromInt(8))));
  auto end = Order("NO1", "C1", "1_2", 1, Currency::FromInt(8));
  end.fsign_pay = 1;
  // Signs -2 and -3 are refused, and the cached sign stays 0 afterwards.
  for (const int refused : {-2, -3}) {
    auto o = end;
    o.fsign = refused;
    EXPECT_FALSE(orders_.EndOrderToDB(o)) << refused;
  }
  EXPECT_EQ(orders_.LocateByREQ(0, "NO1")->fsign, 0);
  EXPECT_FALSE(orders_.EndOrderToDB(Order("NO9", "C1", "1_2", 1, {})));  // not cached

  // One minute passes, so the end time read back below differs from the creation time.
  clock_.Advance(60000);
  ASSERT_TRUE(orders_.EndOrderToDB(end));
  // UpdateSign refuses 2 and accepts 1, which also sets fsign_detail in the cache.
  EXPECT_FALSE(orders_.UpdateSign("NO1", 2));
  ASSERT_TRUE(orders_.UpdateSign("NO1", 1));
  EXPECT_EQ(orders_.LocateByREQ(0, "NO1")->fsign_detail, 1);

  ASSERT_TRUE(orders_.LoadFromDB());
  const auto o = orders_.LocateByREQ(0, "NO1");
  EXPECT_EQ(o->fsign, 1);
  EXPECT_EQ(o->fvalid, 1);
  EXPECT_EQ(o->fsign_pay, 1);
  EXPECT_EQ(o->fsign_detail, 1);
  EXPECT_EQ(o->fendtime, clock_.Now());
}

TEST_F(OrdersTest, ACompareAndSetCloseLosesToAnEarlierOne) {
  ASSERT_TRUE(orders_.InsertToDB(Order("NO1", "C1", "1_2", 0, Currency::FromInt(8))));
  // Another process closed it; this cache still sees it open.
  ASSERT_TRUE(db_.Exec("update t_s_order_active set sign = 2 where orderid = 'NO1'"));
  auto paid = Order("NO1", "C1", "1_2", 1, Currency::FromInt(8));
  // The expected sign 0 no longer matches the row's 2, so nothing is written and the cached sign
  // stays 0; with 2 expected the close goes through in cache and table.
  EXPECT_FALSE(orders_.EndOrderToDBIf(paid, 0));
  EXPECT_EQ(orders_.LocateByREQ(0, "NO1")->fsign, 0);
  EXPECT_TRUE(orders_.EndOrderToDBIf(paid, 2));
  EXPECT_EQ(orders_.LocateByREQ(0, "NO1")->fsign, 1);
  EXPECT_EQ(db_.Query("select sign from t_s_order_active").AsInteger(0, "sign"), 1);
}

TEST_F(OrdersTest, OtherChargedOrdersOfTheMealThatDay) {
  ASSERT_TRUE(orders_.InsertToDB(Order("NO1", "C1", "1_2", 1, Currency::FromInt(5))));
  // One second apart, so NO1 is the earlier of the two charged 1_2 orders.
  clock_.Advance(1000);
  ASSERT_TRUE(orders_.InsertToDB(Order("NO2", "C1", "1_2", 1, Currency::FromInt(6))));
  ASSERT_TRUE(orders_.InsertToDB(Order("NO3", "C1", "1_2", 1, {})));  // nothing charged
  ASSERT_TRUE(orders_.InsertToDB(Order("NO4", "C1", "1_3", 1, Currency::FromInt(6))));
  ASSERT_TRUE(orders_.InsertToDB(Order("NO5", "C1", "1_2", 0, {})));

  std::string first = "stale";
  // Of C1's 1_2 orders that day NO1 and NO2 are charged with sign 1, NO3 has no sum, NO4 is
  // another meal and NO5 is excluded by id, so 2 with NO1 first.
  EXPECT_EQ(orders_.LocateUserHaveCurrMealOrder("C1", "1_2", "2024-01-15", "NO5", first), 2);
  EXPECT_EQ(first, "NO1");
  EXPECT_EQ(orders_.LocateUserHaveCurrMealOrder("C1", "1_2", "2024-01-15", "NO1", first), 1);
  EXPECT_EQ(first, "NO2");
  // A day without orders gives 0 and clears first, which started as "stale" to show it is written.
  EXPECT_EQ(orders_.LocateUserHaveCurrMealOrder("C1", "1_2", "2024-01-14", "NO5", first), 0);
  EXPECT_EQ(first, "");
  EXPECT_EQ(orders_.Count(), 5u);  // the container is not touched
  db_.GoDown();
  EXPECT_EQ(orders_.LocateUserHaveCurrMealOrder("C1", "1_2", "2024-01-15", "NO5", first), 0);
}

TEST_F(OrdersTest, RowLimitsApplyOnlyWithACondition) {
  // Twelve orders NO100..NO111, each with a payment inserted through a fresh payment cache; only
  // the rows matter.
  for (int i = 0; i < 12; ++i) {
    const std::string n = std::to_string(100 + i);
    ASSERT_TRUE(orders_.InsertToDB(Order("NO" + n, "C1", "1_2", 1, {})));
    Tt_s_order_pays pays;
    ASSERT_TRUE(pays.InsertToDB(Pay("PI" + n, "NO" + n)));
  }
  struct {
    std::string where;
    int top;
    size_t orders, pays;
  } cases[] = {
      {"", 0, 12, 12},
      {"", 5, 12, 12},
      {" where cid = ? ", 0, 12, 0},  // orders: no limit with top 0; payments: "top 0"
      {" where cid = ? ", 10, 10, 10},
  };
  // New caches per case keep counts from piling up; "NO1%" matches every one of the twelve
  // payments, so only the limit cuts the count, 10 rows for top 10.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where + std::to_string(c.top));
    Tt_s_order_actives orders;
    Tt_s_order_pays pays;
    const db::Params p = c.where.empty() ? db::Params{} : db::Params{"C1"};
    const db::Params pay_p = c.where.empty() ? db::Params{} : db::Params{"NO1%"};
    ASSERT_TRUE(orders.LoadFromDB(c.where, c.top, p));
    ASSERT_TRUE(pays.LoadFromDB(c.where.empty() ? "" : " where orderid like ? ", c.top, pay_p));
    EXPECT_EQ(orders.Count(), c.orders);
    EXPECT_EQ(pays.Count(), c.pays);
  }
}

TEST_F(OrdersTest, LinesAndPaymentsWriteThrough) {
  Tt_s_order_details details;
  Tt_s_order_detailItem line;
  line.fdetailid = "ND1";
  line.forderid = "NO1";
  // The amount is written with three decimals and returns as 0.346; the sum of 69120 raw, 6.912,
  // returns as 6.91.
  line.famount = 0.3456;
  line.funitprice = Currency::FromInt(20);
  line.fmoneysum = Currency::FromRaw(69120);
  // SQL text in a value is stored verbatim, since every value is passed as a parameter.
  line.finputinfo = "'; drop table t_s_order_detail; --";
  ASSERT_TRUE(details.InsertToDB(line));
  line.fdetailid = "ND2";
  ASSERT_TRUE(details.InsertToDB(line));
  EXPECT_FALSE(details.Upload("", 1, "x"));
  // Both lines of NO1 get state 2 and the remark in the table.
  ASSERT_TRUE(details.Upload("NO1", 2, "refused 'x'"));
  EXPECT_EQ(details.LocateByREQ(0, "ND1")->fupload, 0);  // the container is not changed
  // line now carries ND2, so only the second line goes, from table and container.
  ASSERT_TRUE(details.DeleteToDB(line));
  EXPECT_FALSE(details.LocateByREQ(0, "ND2"));
  ASSERT_TRUE(details.LoadFromDB(" where orderid = ? ", {"NO1"}));
  ASSERT_EQ(details.Count(), 1u);
  const auto stored = details.LocateByREQ(0, "ND1");
  EXPECT_DOUBLE_EQ(stored->famount, 0.346);
  EXPECT_EQ(stored->fmoneysum, Currency::FromCents(691));
  EXPECT_EQ(stored->finputinfo, line.finputinfo);
  EXPECT_EQ(stored->fupload, 2);
  EXPECT_EQ(stored->fremarks, "refused 'x'");
  // The clock stands on a whole second, so the truncated upload time equals Now().
  EXPECT_EQ(stored->fuptime, clock_.Now());
  EXPECT_FALSE(details.LocateByREQ(1, "NO1"));

  Tt_s_order_pays pays;
  auto pay = Pay("PI1", "NO1");
  ASSERT_TRUE(pays.InsertToDB(pay));
  EXPECT_FALSE(pays.uploadtimes(""));
  ASSERT_TRUE(pays.uploadtimes("PI1"));
  pay.fupload = 1;
  pay.frecno = "TR9";
  ASSERT_TRUE(pays.AlReadySubmitted(pay));
  EXPECT_EQ(pays.LocateByREQ(0, "PI1")->frecno, "TR9");
  // One attempt from uploadtimes and one from AlReadySubmitted give upcount 2.
  EXPECT_EQ(db_.Query("select upcount from t_s_order_pay where payid = 'PI1'").AsInteger(0, "upcount"), 2);
  // AlReadySubmitted wrote upload 1, so the payment is no longer pending and none is read.
  ASSERT_TRUE(pays.LoadFromDB(" where paymenttype = 98 and upload = 0 order by upcount, payid ", 20));
  EXPECT_EQ(pays.Count(), 0u);
}

TEST_F(OrdersTest, DayEndMovesFinishedOrders) {
  auto done = Order("NO1", "C1", "1_2", 1, {});
  done.fsign_pay = 1;
  done.fsign_detail = 1;
  ASSERT_TRUE(orders_.InsertToDB(done));
  ASSERT_TRUE(orders_.EndOrderToDB(done));
  // Five seconds into the next day DoNextDay removes the ended order, which has both flags set,
  // from the active table.
  clock_.Set(DateTime::Encode(2024, 1, 16, 0, 0, 5));
  ASSERT_TRUE(orders_.DoNextDay());
  ASSERT_TRUE(orders_.LoadFromDB());
  EXPECT_EQ(orders_.Count(), 0u);
  db_.GoDown();
  EXPECT_FALSE(orders_.DoNextDay());
}

TEST_F(OrdersTest, SaleRecordBatches) {
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(
        db_.Exec("insert into T_C_TotalRec (fKey, fPOSCode, fMoneyCons, fPayType, fSign, fUpload, fRecNo) "
                 "values (?, '1', 2.5, 98, 1, 1, ?)",
                 {"K" + std::to_string(i), "R" + std::to_string(i)}));
    ASSERT_TRUE(db_.Exec("insert into T_C_DetailRec (fKey, fWaresCode, fCount, fGuid) values (?, 'D1', 1.5, 'G1')",
                         {"K" + std::to_string(i)}));
  }
  TTRecss sales;
  // Three records match, but the limit of 2 reads only two.
  ASSERT_TRUE(sales.LoadFromDB(" where fPayType = 98 and fSign = 1 and fUpload = 1 and fUploadDetail = 0 ", 2));
  ASSERT_EQ(sales.Count(), 2u);
  const auto first = *sales.Items(0);
  // fServerNo comes from the fRecNo column; 2.5 is 250 cents.
  EXPECT_EQ(first.fServerNo, "R0");
  EXPECT_EQ(first.fMoneyCons, Currency::FromCents(250));

  EXPECT_FALSE(sales.SetUploadDetail(1, ""));
  // fCode identifies the record; state 3 and the detail time go to that row only, so one row
  // matches after.
  ASSERT_TRUE(sales.SetUploadDetail(3, std::to_string(first.fCode)));
  ASSERT_TRUE(sales.LoadFromDB(" where fUploadDetail = ? ", 20, {3}));
  ASSERT_EQ(sales.Count(), 1u);
  EXPECT_EQ(db_.Query("select fUpTimeDetail from T_C_TotalRec where fUploadDetail = 3").AsDateTime(0, "fUpTimeDetail"),
            clock_.Now());

  TDRecss lines;
  ASSERT_TRUE(lines.LoadFromDB(" where fKey = ? ", 20, {"K1"}));
  ASSERT_EQ(lines.Count(), 1u);
  // fCount is a Currency, so 1.5 is 15000 raw.
  EXPECT_EQ(lines.Items(0)->fCount, Currency::FromRaw(15000));
  EXPECT_EQ(lines.Items(0)->fGuid, "");  // the select has no fGuid column
}

}  // namespace
}  // namespace brivel::cache
