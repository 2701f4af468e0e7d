/*
 * Drives TRFIDLinks against a test database while capturing every log line through an observer, so
 * each test can check both what was stored and what was logged. The fixture installs the observer
 * in SetUp and removes it in TearDown. The observer appends under mu_, and Lines returns a copy
 * taken under the same lock.
 */
#include "cache/rfid_links.h"

#include <gtest/gtest.h>

#include <mutex>

#include "base/log.h"
#include "cache/testing/test_db.h"

namespace brivel::cache {
namespace {

// A full record with every number present; 6.3 is 18 × 0.35.
constexpr const char* kRecord =
    R"({"POSID":"12","UID":"E001","DishID":"001","UnitPrice":18,"Measure":0.35,"TotalPrice":6.3})";

class RfidLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each captured line is "<level> <message>", which is why the refusal test expects a leading
    // "3 ".
    GPlatLog().SetObserver([this](int level, std::string_view msg) {
      std::lock_guard lk(mu_);
      lines_.push_back(std::to_string(level) + " " + std::string(msg));
    });
  }
  // The observer captures `this`, so it is removed before the fixture is destroyed.
  void TearDown() override { GPlatLog().SetObserver({}); }

  std::vector<std::string> Lines() {
    std::lock_guard lk(mu_);
    return lines_;
  }

  testing::TestDatabase db_;
  TRFIDLinks links_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(RfidLinksTest, WritesTheLink) {
  EXPECT_TRUE(links_.DoInsertAndUPItem(kRecord));
  const auto rows = db_.Query(
      "SELECT fPOSID, fDishID, fUnitPrice, fMeasure, fTotalPrice FROM T_B_RfidLink "
      "WHERE fUID = 'E001'");
  ASSERT_EQ(rows.RecordCount(), 1u);
  EXPECT_EQ(rows.AsString(0, "fPOSID"), "12");
  EXPECT_EQ(rows.AsString(0, "fDishID"), "001");
  EXPECT_EQ(rows.AsCurrency(0, "fUnitPrice"), Currency::FromInt(18));
  EXPECT_EQ(rows.AsCurrency(0, "fMeasure"), Currency::FromDouble(0.35));
  EXPECT_EQ(rows.AsCurrency(0, "fTotalPrice"), Currency::FromDouble(6.3));
  // A successful write logs nothing at all.
  EXPECT_TRUE(Lines().empty());
}

TEST_F(RfidLinksTest, DefaultsForMissingNumbers) {
  links_.DoInsertAndUPItem(R"({"POSID":"12","UID":"E002","DishID":"000000"})");
  const auto rows = db_.Query("SELECT fUnitPrice, fMeasure, fTotalPrice FROM T_B_RfidLink WHERE fUID = 'E002'");
  ASSERT_EQ(rows.RecordCount(), 1u);
  // UnitPrice fell back to 0, which equals a default Currency; Measure fell back to 1.
  EXPECT_EQ(rows.AsCurrency(0, "fUnitPrice"), Currency());
  EXPECT_EQ(rows.AsCurrency(0, "fMeasure"), Currency::FromInt(1));
}

TEST_F(RfidLinksTest, NotJsonEndsSilently) {
  // Unparseable text, empty text and a JSON array all count as done and write no row.
  for (const char* job : {"not json", "", "[1,2]"}) EXPECT_TRUE(links_.DoInsertAndUPItem(job));
  EXPECT_TRUE(Lines().empty());
  EXPECT_EQ(db_.Query("SELECT * FROM T_B_RfidLink").RecordCount(), 0u);
}

TEST_F(RfidLinksTest, RefusalIsOnlyLogged) {
  // The procedure refuses a tag-less link: done, only logged.
  EXPECT_TRUE(links_.DoInsertAndUPItem(R"({"POSID":"12","UID":"","DishID":"001"})"));
  // The refusal is logged once at level 3 with the terminal, empty UID and dish, and the call
  // still reports true.
  EXPECT_EQ(Lines(), (std::vector<std::string>{"3 计价信息入库 Err - 终端[12] UID[] 品项编号[001]"}));
}

TEST_F(RfidLinksTest, FailedCallFailsTheBatchAndWritesNothing) {
  // A batch of two whose second call fails leaves neither behind.
  db_.Exec("DROP TABLE T_B_RfidBoard");  // the procedure's second table: every call with a dish fails
  // The && stops at the first false result; RunTransaction then returns false and T_B_RfidLink is
  // left without any of the batch's rows.
  const bool ok = db::GSQLConnPool().RunTransaction("test", [&](db::DbTransaction& tx) {
    return links_.DoInsertAndUPItem(tx, R"({"POSID":"12","UID":"E009","DishID":"000000"})") &&
           links_.DoInsertAndUPItem(tx, kRecord);
  });
  EXPECT_FALSE(ok);
  EXPECT_EQ(db_.Query("SELECT * FROM T_B_RfidLink").RecordCount(), 0u);

  db_.GoDown();
  // With the database down, the overload with its own transaction reports false as well.
  EXPECT_FALSE(links_.DoInsertAndUPItem(kRecord));
}

}  // namespace
}  // namespace brivel::cache
