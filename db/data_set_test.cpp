/*
 * Tests of DataSet lookups and reads. Field names match without regard to case, and the first
 * matching column wins. Absent columns, rows past the end and null cells read as null, or as zero
 * through AsInteger. SetColumns empties the set and Clear drops its columns.
 */
#include "db/data_set.h"

#include <gtest/gtest.h>

namespace brivel::db {
namespace {

// The third column repeats the first name in upper case, so any lookup of "fDishID" in any case
// must land on column 0. The second row holds a null price.
DataSet TwoRows() {
  DataSet ds;
  ds.SetColumns({{"fDishID", FieldType::kText}, {"fDishPrice", FieldType::kDecimal}, {"FDISHID", FieldType::kText}});
  ds.AddRow({Value("001"), Value(Currency::FromRaw(125000)), Value("shadowed")});
  ds.AddRow({Value("002"), Value(), Value("x")});
  return ds;
}

TEST(DataSetTest, FindsFieldsWithoutRegardToCaseFirstNameWins) {
  const DataSet ds = TwoRows();
  EXPECT_EQ(ds.RecordCount(), 2u);
  EXPECT_EQ(ds.FieldIndex("fdishid"), 0);
  EXPECT_EQ(ds.FieldIndex("FDISHPRICE"), 1);
  EXPECT_EQ(ds.FieldIndex("fMissing"), -1);
  EXPECT_EQ(ds.AsString(0, "FDishId"), "001");
  EXPECT_EQ(ds.AsCurrency(0, "fdishprice").raw(), 125000);
}

TEST(DataSetTest, MissingColumnsAndRowsReadAsNull) {
  const DataSet ds = TwoRows();
  EXPECT_TRUE(ds.IsNull(0, "fOlderShape"));
  EXPECT_EQ(ds.AsInteger(0, "fOlderShape"), 0);
  EXPECT_TRUE(ds.IsNull(1, "fDishPrice"));
  EXPECT_TRUE(ds.IsNull(7, "fDishID"));
}

TEST(DataSetTest, SetColumnsStartsOverAndShortRowsArePadded) {
  DataSet ds = TwoRows();
  ds.SetColumns({{"a", FieldType::kInteger}, {"b", FieldType::kInteger}});
  EXPECT_TRUE(ds.Empty());
  ds.AddRow({Value(1)});
  EXPECT_EQ(ds.AsInteger(0, "a"), 1);
  EXPECT_TRUE(ds.IsNull(0, "b"));
  ds.Clear();
  EXPECT_TRUE(ds.columns().empty());
  EXPECT_FALSE(ds.HasField("a"));
}

}  // namespace
}  // namespace brivel::db
