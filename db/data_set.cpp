/*
 * Backs DataSet with a column vector, a case-insensitive map from names to indexes, and row
 * vectors. SetColumns rebuilds the map and drops all rows, and lookups by name fall back to a
 * shared static null value.
 */
#include "db/data_set.h"

#include "base/text.h"

namespace brivel::db {
namespace {

const Value& NullValue() {
  static const Value kNull;
  return kNull;
}

unsigned char FoldCase(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Only ASCII A to Z are folded, by adding 32 ('A' becomes 'a'); every other byte, including
  // those of UTF-8 names, is hashed as it is.
  return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + 32) : u;
}

}  // namespace

size_t NameHashNoCase::operator()(std::string_view s) const {
  // FNV-1a over the case-folded bytes.
  uint64_t h = 14695981039346656037ull;
  for (char c : s) {
    h ^= FoldCase(c);
    h *= 1099511628211ull;
  }
  return static_cast<size_t>(h);
}

bool NameEqualNoCase::operator()(std::string_view a, std::string_view b) const { return EqualsIgnoreCase(a, b); }

void DataSet::Clear() {
  columns_.clear();
  index_.clear();
  rows_.clear();
}

void DataSet::SetColumns(std::vector<Column> columns) {
  rows_.clear();
  index_.clear();
  columns_ = std::move(columns);
  // emplace keeps the first of two columns whose names differ only in case, so FieldIndex finds
  // the earlier one.
  for (size_t i = 0; i < columns_.size(); ++i) index_.emplace(columns_[i].name, i);
}

void DataSet::AddRow(std::vector<Value> row) {
  // Pads a short row with null values or cuts a long one, so every row holds exactly one value per
  // column.
  row.resize(columns_.size());
  rows_.push_back(std::move(row));
}

int DataSet::FieldIndex(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? -1 : static_cast<int>(it->second);
}

const Value& DataSet::Get(size_t row, std::string_view name) const {
  const int c = FieldIndex(name);
  // An unknown name or a row past the end gives the null value; the overload taking a column index
  // does no such check.
  if (c < 0 || row >= rows_.size()) return NullValue();
  return rows_[row][static_cast<size_t>(c)];
}

}  // namespace brivel::db
