/*
 * Tests DietaryFibreOf on well-formed records, records of the wrong shape and unparsable text. It
 * then runs a round trip through a test database: loading rows with nulls and bad values,
 * inserting one item, and truncating the table.
 */
#include "cache/nu_dishs.h"

#include <gtest/gtest.h>

#include "cache/testing/test_db.h"

namespace brivel::cache {
namespace {

// The cases check that the first match wins (2.5, not 9), that a numeric string is accepted, and
// that an object instead of an array, a missing "num", bad text and an empty string each give 0.
TEST(DietaryFibreTest, ReadsTheNamedElement) {
  struct {
    std::string json;
    double fibre;
  } cases[] = {
      {R"([{"name":"能量","num":120},{"name":"膳食纤维","num":2.5},{"name":"膳食纤维","num":9}])", 2.5},
      {R"([{"name":"膳食纤维","num":"1.25"}])", 1.25},
      {R"([{"name":"能量","num":120}])", 0},
      {R"({"name":"膳食纤维","num":3})", 0},
      {R"([{"name":"膳食纤维"}])", 0},
      {"not json", 0},
      {"", 0},
  };
  // Streaming `c.json` names the failing record in the test output.
  for (const auto& c : cases) EXPECT_EQ(DietaryFibreOf(c.json), Currency::FromDouble(c.fibre)) << c.json;
}

TEST(NuDishsTest, LoadTakesFibreFromTheRecordAndToleratesNulls) {
  testing::TestDatabase db;
  ASSERT_TRUE(
      db.Exec("INSERT INTO T_B_DISH_Nut (fDishID, fClairol, fProtein, fCarbohydrate, fFat, fna, fca, fJson) "
              "VALUES ('D1', 120.5, 8, 20, 3.25, 0.4, 0.05, ?)",
              {R"([{"name":"膳食纤维","num":2.5}])"}));
  // D2 leaves every nutrient and fJson NULL, so its fdf must come out 0.
  ASSERT_TRUE(db.Exec("INSERT INTO T_B_DISH_Nut (fDishID, fJson) VALUES ('D2', NULL)"));
  // D3 has a non-numeric energy value and unparsable JSON. The load must still keep its fJson
  // verbatim.
  ASSERT_TRUE(db.Exec("INSERT INTO T_B_DISH_Nut (fDishID, fClairol, fJson) VALUES ('D3', 'abc', '{oops')"));

  TNuDishs nu;
  ASSERT_TRUE(nu.LoadFromDB());
  // All three rows must be cached, despite the NULLs and bad values.
  ASSERT_EQ(nu.Count(), 3u);
  const auto d1 = nu.LocateByID("D1");
  ASSERT_TRUE(d1);
  EXPECT_EQ(d1->fClairol, Currency::FromDouble(120.5));
  EXPECT_EQ(d1->fFat, Currency::FromDouble(3.25));
  EXPECT_EQ(d1->fca, Currency::FromDouble(0.05));
  EXPECT_EQ(d1->fdf, Currency::FromDouble(2.5));
  EXPECT_EQ(nu.LocateByID("D2")->fdf, Currency());
  EXPECT_EQ(nu.LocateByID("D3")->fJson, "{oops");

  TNuDishItem item;
  item.fDishID = "D4";
  item.fProtein = Currency::FromDouble(7.5);
  item.fJson = "[]";
  ASSERT_TRUE(nu.InsertItemToDB(item));
  const auto rows = db.Query("SELECT fType, fProtein FROM T_B_DISH_Nut WHERE fDishID = ?", {"D4"});
  ASSERT_EQ(rows.RecordCount(), 1u);
  // Checks that the insert binds fType as 0.
  EXPECT_EQ(rows.AsInteger(0, "fType"), 0);
  EXPECT_EQ(rows.AsCurrency(0, "fProtein"), Currency::FromDouble(7.5));

  ASSERT_TRUE(nu.DeleteALL());
  EXPECT_EQ(db.Query("SELECT * FROM T_B_DISH_Nut").RecordCount(), 0u);
  // Four items are counted: the three loaded rows plus D4, which InsertItemToDB appended.
  EXPECT_EQ(nu.Count(), 4u);  // the table only
}

}  // namespace
}  // namespace brivel::cache
