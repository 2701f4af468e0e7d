// JsonFormSink: a query result as the compact JSON text of the pool's JSON
// form: {"fields":[names],"recordcount":n,"data":[[values],...]}.
//
// Paging: with page size and page index both above 0, only rows
// size*(index-1)+1 .. size*index (counted from 1) are written; otherwise all.
// Values: null as "", date-times as Unix milliseconds (a value before 1970 is a
// time of day on today's date by the service clock), blobs as Base64 text,
// everything else in its own JSON type. The finished text is compacted
// (CompactText), which also drops doubled blanks inside string values.
// Rows before the page are skipped unread; the fetch stops after the page.
//
// One sink per query; not thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/connection.h"

namespace brivel::db {

class JsonFormSink final : public RowSink {
 public:
  JsonFormSink(int page_size, int page_index);

  void Columns(std::vector<Column> columns) override;
  void AddRow(std::vector<Value>& row) override;
  bool WantsRow() const override { return seen_ + 1 >= first_ && seen_ + 1 <= last_; }
  void SkipRow() override { ++seen_; }
  bool WantsMore() const override { return seen_ < last_; }

  // The compacted JSON text (with empty "fields" when no result set came).
  std::string Finish();

 private:
  int64_t first_ = 1;  // first row of the page, counted from 1
  int64_t last_ = INT64_MAX;
  int64_t seen_ = 0;
  int64_t written_ = 0;
  std::string fields_;    // the "fields" array's inside
  std::string data_;      // the "data" array's inside
  int64_t today_ms_ = 0;  // midnight of today, for time-only values
};

}  // namespace brivel::db
