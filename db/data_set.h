// db::DataSet: an in-memory row set, what a query copies its result into.
//
// Columns have names and types; rows hold values in column order. Fields are
// found by name without regard to case. Reading a column that does not exist
// gives the null value (so a cache reading an older table shape gets its
// defaults, never a crash). Not thread-safe; owned by one caller at a time.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/value.h"

namespace brivel::db {

// Hash and equality of column names without regard to ASCII case; transparent,
// so a lookup by string_view allocates nothing.
struct NameHashNoCase {
  using is_transparent = void;
  size_t operator()(std::string_view s) const;
};
struct NameEqualNoCase {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

struct Column {
  std::string name;
  FieldType type = FieldType::kText;
};

class DataSet {
 public:
  void Clear();
  void SetColumns(std::vector<Column> columns);
  void AddRow(std::vector<Value> row);  // REQUIRES: row.size() == columns().size()

  const std::vector<Column>& columns() const { return columns_; }
  size_t RecordCount() const { return rows_.size(); }
  bool Empty() const { return rows_.empty(); }
  // Column index by name, ignoring case; -1 when absent.
  int FieldIndex(std::string_view name) const;
  bool HasField(std::string_view name) const { return FieldIndex(name) >= 0; }

  const Value& Get(size_t row, std::string_view name) const;
  const Value& Get(size_t row, size_t column) const { return rows_[row][column]; }
  bool IsNull(size_t row, std::string_view name) const { return Get(row, name).IsNull(); }
  std::string AsString(size_t row, std::string_view name) const { return Get(row, name).AsString(); }
  int64_t AsInteger(size_t row, std::string_view name) const { return Get(row, name).AsInteger(); }
  double AsFloat(size_t row, std::string_view name) const { return Get(row, name).AsFloat(); }
  Currency AsCurrency(size_t row, std::string_view name) const { return Get(row, name).AsCurrency(); }
  DateTime AsDateTime(size_t row, std::string_view name) const { return Get(row, name).AsDateTime(); }
  bool AsBoolean(size_t row, std::string_view name) const { return Get(row, name).AsBoolean(); }

 private:
  std::vector<Column> columns_;
  std::unordered_map<std::string, size_t, NameHashNoCase, NameEqualNoCase> index_;  // name -> column (first wins)
  std::vector<std::vector<Value>> rows_;
};

}  // namespace brivel::db
