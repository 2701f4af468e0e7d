/*
 * Checks TMaxItem and TRecords against a test database. Named values survive insert, update and
 * select, and the event and alert procedures write their rows. Both classes report false once the
 * database is down, and TRecords also reports false when the procedure returns anything but "0".
 */
#include "cache/records.h"

#include <gtest/gtest.h>

#include "cache/testing/test_db.h"
#include "db/sqlite_procedures.h"

namespace brivel::cache {
namespace {

TEST(MaxItemTest, NamedValues) {
  testing::TestDatabase db;
  TMaxItem max;
  // The sentinel shows that a select finding no row leaves the output untouched.
  std::string value = "untouched";
  EXPECT_FALSE(max.SelectValue("seq", value));
  EXPECT_EQ(value, "untouched");
  ASSERT_TRUE(max.InsertValue("seq", "41"));
  ASSERT_TRUE(max.InsertValue("other", "x"));
  ASSERT_TRUE(max.UpdateValue("seq", "42"));
  ASSERT_TRUE(max.SelectValue("seq", value));
  EXPECT_EQ(value, "42");
  // With no clause every row is read; both loads only have to succeed.
  ASSERT_TRUE(max.LoadFromDB());
  EXPECT_EQ(max.LoadFromDB(" where [fKey] = ? ", {"other"}), true);
  // After the database goes down, SelectValue fails instead of answering from the rows it loaded
  // before.
  db.GoDown();
  EXPECT_FALSE(max.SelectValue("seq", value));
}

TEST(RecordsTest, TrueOnlyForRetZero) {
  testing::TestDatabase db;
  TRecords records;
  EXPECT_TRUE(records.RecordEvent("12", "E7", "E001", "350"));
  EXPECT_TRUE(records.RecordAlert("12", "A1", "E001", "0"));
  const auto events = db.Query("SELECT fEventID, fPOSID, fTag, fWeight FROM T_C_Event");
  ASSERT_EQ(events.RecordCount(), 1u);
  EXPECT_EQ(events.AsString(0, "fEventID"), "E7");
  EXPECT_EQ(events.AsString(0, "fPOSID"), "12");
  EXPECT_EQ(events.AsString(0, "fTag"), "E001");
  EXPECT_EQ(events.AsString(0, "fWeight"), "350");
  EXPECT_EQ(db.Query("SELECT * FROM T_C_Alert").RecordCount(), 1u);

  db.GoDown();
  EXPECT_FALSE(records.RecordEvent("12", "E7", "E001", "350"));
  EXPECT_FALSE(records.RecordAlert("12", "A1", "E001", "0"));
}

TEST(RecordsTest, OtherRetIsFalse) {
  testing::TestDatabase db;
  // "00" shows that the check compares text, not numbers; "" covers an empty return.
  for (const char* ret : {"1", "", "00"}) {
    db::RegisterSqliteProcedure({"UP_InsAlert",
                                 {"@Eventid", "@posid", "@tag", "@weight"},
                                 true,
                                 [ret](db::SqliteSession&, const db::ProcedureInputs&, std::string& r, std::string&) {
                                   r = ret;
                                   return true;
                                 }});
    EXPECT_FALSE(TRecords().RecordAlert("12", "A1", "E001", "0")) << ret;
  }
  // Restores the standard procedures so that later tests in the process see the normal UP_InsAlert
  // again.
  db::RegisterBuiltinSqliteProcedures();
}

}  // namespace
}  // namespace brivel::cache
