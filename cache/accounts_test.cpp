/*
 * Exercises the user-base and user-active caches against a test database under a manual clock.
 * Each write goes to the database and the cache, and rows are then found by the text of a numbered
 * field. The pinned clock lets the 24-hour activity window be stepped to its exact edge.
 */
#include <gtest/gtest.h>

#include "base/clock.h"
#include "cache/testing/test_db.h"
#include "cache/user_actives.h"
#include "cache/user_bases.h"

namespace brivel::cache {
namespace {

class AccountsTest : public ::testing::Test {
 protected:
  // Builds a binding whose binding and last times are both `last`, so each row has one moment that
  // decides whether it is active; the position id is always "1".
  static Tt_s_user_activeItem Binding(std::string order, std::string cid, std::string tag, DateTime last) {
    Tt_s_user_activeItem b;
    b.forderid = std::move(order);
    b.fcid = std::move(cid);
    b.ftag = std::move(tag);
    b.fposid = "1";
    b.frecognizemethod = 2;
    b.fbindingtime = last;
    b.flasttime = last;
    return b;
  }

  // Members initialize in declaration order, so now_ must stay above clock_, and clock_ above
  // scoped_, through which the code under test reads time.
  const DateTime now_ = DateTime::Encode(2024, 1, 15, 11, 30);
  ManualClock clock_{now_};
  ScopedClock scoped_{clock_};
  testing::TestDatabase db_;
};

TEST_F(AccountsTest, UserBasesWriteThroughAndLocateByRenderedField) {
  Tt_s_user_bases users;
  Tt_s_user_baseItem u;
  u.fcid = "C'1";
  // Quotes and statement text in cid and name must come back unchanged through insert, update and
  // reload.
  u.fname = "张三'); delete from t_s_user_base; --";
  u.fsex = 1;
  u.femployeecode = "E7";
  u.fmobile = "139";
  u.ficcode = "IC9";
  u.fbalance = Currency::FromCents(1250);
  u.fstate = 3;
  u.flastupdatetime = DateTime::Encode(2024, 1, 15, 8, 0, 0, 5);
  ASSERT_TRUE(users.InsertToDB(u));
  u.fbalance = Currency::FromCents(999);
  ASSERT_TRUE(users.UpdateToDB(u));
  ASSERT_TRUE(users.LoadFromDB());
  ASSERT_EQ(users.Count(), 1u);

  // Field numbers select columns, matched against their rendered text. The balance of 999 cents
  // matches only "9.99", not "9.990", and the time carries milliseconds. Fields 8 and -1 fall
  // outside the columns and match nothing.
  struct {
    int field;
    std::string value;
    bool found;
  } cases[] = {
      {0, "C'1", true},  {1, u.fname, true},  {2, "1", true},
      {3, "E7", true},   {4, "139", true},    {5, "IC9", true},
      {6, "9.99", true}, {6, "9.990", false}, {7, "2024-01-15 08:00:00.005", true},
      {0, "C1", false},  {8, "3", false},     {-1, "C'1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(users.LocateByREQ(c.field, c.value).has_value(), c.found) << c.field << " " << c.value;
  }
  EXPECT_EQ(users.LocateByREQ(0, "C'1")->fstate, 3);

  // A filtered load replaces the cache with the matching rows, here none.
  ASSERT_TRUE(users.LoadFromDB("where cid = ?", {"other"}));
  EXPECT_EQ(users.Count(), 0u);
}

TEST_F(AccountsTest, BindingsAreFoundNewestFirstAndActiveFor24Hours) {
  Tt_s_user_actives actives;
  const DateTime day_ago = now_.AddHours(-24);
  ASSERT_TRUE(actives.InsertToDB(Binding("NO1", "C1", "T1", day_ago.AddMs(1))));  // still active
  ASSERT_TRUE(actives.InsertToDB(Binding("NO2", "C2", "T1", now_.AddMinutes(-5))));
  ASSERT_TRUE(actives.InsertToDB(Binding("NO3", "C3", "T2", day_ago)));  // exactly 24 h: not active
  ASSERT_TRUE(actives.LoadFromDB());

  // NO3 is exactly 24 h old, so LocateByREQ finds it and LocateActiveByREQ never does. Field 3 is
  // the position id shared by all rows. An empty tag and field 6 match nothing.
  struct {
    int field;
    std::string value;
    std::string any_order;     // LocateByREQ
    std::string active_order;  // LocateActiveByREQ
  } cases[] = {
      {2, "T1", "NO2", "NO2"}, {2, "T2", "NO3", ""},   {0, "NO1", "NO1", "NO1"},
      {1, "C3", "NO3", ""},    {3, "1", "NO3", "NO2"}, {5, day_ago.Format("yyyy-mm-dd hh:nn:ss.zzz"), "NO3", ""},
      {2, "", "", ""},         {6, "T1", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.field) + " " + c.value);
    const auto any = actives.LocateByREQ(c.field, c.value);
    EXPECT_EQ(any ? any->forderid : "", c.any_order);
    const auto active = actives.LocateActiveByREQ(c.field, c.value);
    EXPECT_EQ(active ? active->forderid : "", c.active_order);
  }
  EXPECT_EQ(actives.GetActiveCount(), 2);
  clock_.Advance(1);
  EXPECT_EQ(actives.GetActiveCount(), 1);  // NO1 turns 24 h old
}

TEST_F(AccountsTest, BindingWritesFollowTheOrderNumber) {
  Tt_s_user_actives actives;
  auto b = Binding("NO1", "C1", "T1", now_.AddMinutes(-30));
  ASSERT_TRUE(actives.InsertToDB(b));

  b.ftag = "T9";
  // Updating the last time also writes the changed tag, since the row is matched by its order
  // number: afterwards T9 finds it and T1 does not.
  ASSERT_TRUE(actives.UpdateLastTime(b, now_));
  EXPECT_EQ(actives.LocateByREQ(2, "T9")->flasttime, now_);
  EXPECT_FALSE(actives.LocateByREQ(2, "T1"));

  b = *actives.LocateByREQ(0, "NO1");
  b.fcid = "C2";
  ASSERT_TRUE(actives.UpdateToDB(b));
  ASSERT_TRUE(actives.LoadFromDB());
  const auto stored = actives.LocateByREQ(0, "NO1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->fcid, "C2");
  EXPECT_EQ(stored->flasttime, now_);

  // The delete reaches the database too, as the reload after it shows.
  EXPECT_TRUE(actives.DeleteToDB(b));
  EXPECT_EQ(actives.Count(), 0u);
  EXPECT_FALSE(actives.DeleteToDB(b));  // none cached
  ASSERT_TRUE(actives.LoadFromDB());
  EXPECT_EQ(actives.Count(), 0u);
}

}  // namespace
}  // namespace brivel::cache
