/*
 * Tests TStocks against a test database whose clock the fixture fixes at 2024-01-15 11:00, so
 * "today" is the 15th unless a case moves the clock. The first test covers loading today's board
 * counts with the surplus carried over from earlier days. The second covers purging board and link
 * rows older than a cut-off that follows the time of day. GoDown makes every later database call
 * fail, which shows what each method returns and keeps on failure.
 */
#include "cache/stocks.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "cache/testing/test_db.h"

namespace brivel::cache {
namespace {

class StocksTest : public ::testing::Test {
 protected:
  // Every row gets fCount_Sale 1 and fCount_Clear 0; the loaded sale count of 1 checked below
  // comes from here.
  void Board(std::string day, std::string pos, std::string dish, int total, int reset, int surplus) {
    ASSERT_TRUE(
        db_.Exec("insert into T_B_RfidBoard (fDate, fPOSID, fDishID, fCount_Total, fCount_Sale, "
                 "fCount_Reset, fCount_Surplus, fCount_Clear) values (?, ?, ?, ?, 1, ?, ?, 0)",
                 {day, pos, dish, total, reset, surplus}));
  }
  // The table name is pasted into the statement, so it only ever receives the fixed names used
  // here.
  int64_t Rows(std::string_view table) {
    return db_.Query("select count(*) as n from " + std::string(table)).AsInteger(0, "n");
  }

  // Declared before scoped_ because members are built in declaration order and scoped_ is
  // initialised from clock_.
  ManualClock clock_{DateTime::Encode(2024, 1, 15, 11, 0)};
  ScopedClock scoped_{clock_};
  testing::TestDatabase db_;
  TStocks stocks_;
};

TEST_F(StocksTest, TodaysCountsAndTheSurplusCarriedOver) {
  // Expected outcome: D1 at POS 10 takes today's 20/2/5 and the 14th's surplus 3 as
  // fCount_Surplus_Old.
  Board("2024-01-15", "10", "D1", 20, 2, 5);
  Board("2024-01-14", "10", "D1", 9, 0, 3);
  // D2 at POS 11 still gets an entry: today's counts are 0 and its old surplus is 4.
  Board("2024-01-13", "11", "D2", 7, 0, 4);  // earlier days only
  Board("2024-01-16", "10", "D3", 1, 0, 1);  // tomorrow: not yet
  ASSERT_TRUE(stocks_.LoadFromDB());
  // Two entries, D1/10 and D2/11: the D3 row dated the 16th contributes nothing.
  EXPECT_EQ(stocks_.Count(), 2u);

  const auto d1 = stocks_.loadByDishIdAndPosid("D1", "10");
  ASSERT_TRUE(d1);
  EXPECT_EQ(d1->fCount_Total, 20);
  EXPECT_EQ(d1->fCount_Reset, 2);
  EXPECT_EQ(d1->fCount_Surplus, 5);
  EXPECT_EQ(d1->fCount_Sale, 1);
  EXPECT_EQ(d1->fCount_Surplus_Old, 3);

  const auto d2 = stocks_.loadByDishIdAndPosid("D2", "11");
  ASSERT_TRUE(d2);
  EXPECT_EQ(d2->fCount_Total, 0);
  EXPECT_EQ(d2->fCount_Surplus, 0);
  EXPECT_EQ(d2->fCount_Surplus_Old, 4);

  // Entries are keyed by the dish and POS pair, so D1 exists only at POS 10.
  EXPECT_FALSE(stocks_.loadByDishIdAndPosid("D1", "11"));
  EXPECT_FALSE(stocks_.loadByDishIdAndPosid("D3", "10"));

  // A failed reload returns false and leaves the two entries loaded before.
  db_.GoDown();
  EXPECT_FALSE(stocks_.LoadFromDB());
  EXPECT_EQ(stocks_.Count(), 2u);
}

// The database rounds "yesterday at this time" to the nearest midnight: before
// noon that is yesterday's, from noon on today's.
TEST_F(StocksTest, PurgesKeepRowsFromTheNearestMidnight) {
  // Worked cut-off: at 11:59:59 the 14th's midnight is kept, leaving the 14th and 15th boards and
  // two links; at 12:00 the cut moves to the 15th's midnight, leaving one of each.
  struct {
    DateTime now;
    int64_t boards_left;
    int64_t links_left;
  } cases[] = {
      {DateTime::Encode(2024, 1, 15, 11, 59, 59), 2, 2},
      {DateTime::Encode(2024, 1, 15, 12, 0, 0), 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now.Format("hh:nn:ss"));
    // Both tables are emptied so each case starts from the same three boards and three links.
    ASSERT_TRUE(db_.Exec("delete from T_B_RfidBoard"));
    ASSERT_TRUE(db_.Exec("delete from T_B_RfidLink"));
    for (const char* day : {"2024-01-13", "2024-01-14", "2024-01-15"}) Board(day, "10", day, 1, 0, 1);
    // One millisecond before the 14th's midnight, exactly on it, and within the 15th: the first
    // stamp is always purged, the second only from noon on.
    const char* stamps[] = {"2024-01-13 23:59:59.999", "2024-01-14 00:00:00.000", "2024-01-15 08:00:00.000"};
    for (const char* stamp : stamps) {
      ASSERT_TRUE(db_.Exec("insert into T_B_RfidLink (fPOSID, fUID, fDishID, fDate) values ('10', ?, 'D1', ?)",
                           {std::string("U") + stamp, stamp}));
    }
    // The clock moves only after the rows are written, so the purge reads the case's time.
    clock_.Set(c.now);
    EXPECT_TRUE(stocks_.DeleteOverdueBoard());
    EXPECT_TRUE(stocks_.DeleteOverdueLink());
    EXPECT_EQ(Rows("T_B_RfidBoard"), c.boards_left);
    EXPECT_EQ(Rows("T_B_RfidLink"), c.links_left);
  }
  db_.GoDown();
  EXPECT_FALSE(stocks_.DeleteOverdueBoard());
  EXPECT_FALSE(stocks_.DeleteOverdueLink());
}

}  // namespace
}  // namespace brivel::cache
