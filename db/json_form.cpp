/*
 * Builds the JSON form of a query result as a RowSink. Columns resets all state and collects the
 * quoted column names. AddRow appends each row inside the page window as a JSON array of values.
 * Finish wraps the two strings around the count of written rows and compacts the text. The
 * constructor fixes the page window and takes today's midnight once, so every time-only value in
 * one result lands on the same date.
 */
#include "db/json_form.h"

#include <variant>

#include "base/clock.h"
#include "base/helpers.h"
#include "base/json_text.h"
#include "base/text.h"

namespace brivel::db {

namespace {

// Appends one value in its JSON form. A time-only date-time is first moved onto `today` by adding
// its time of day, so 11:30 becomes 11:30 on the sink's date before it is turned into Unix
// milliseconds.
void AppendValue(std::string& out, const Value& v, DateTime today) {
  switch (v.type()) {
    case FieldType::kNull:
      out += "\"\"";
      return;
    case FieldType::kInteger:
      out += std::to_string(std::get<int64_t>(v.variant()));
      return;
    case FieldType::kFloat:
      out += FormatDouble(std::get<double>(v.variant()));
      return;
    case FieldType::kDecimal:
      out += std::get<Currency>(v.variant()).FormatShort();
      return;
    case FieldType::kText:
      AppendJsonString(out, std::get<std::string>(v.variant()));
      return;
    case FieldType::kDateTime: {
      DateTime d = std::get<DateTime>(v.variant());
      if (d.IsTimeOnly()) d = today.AddMs(d.TimeOfDayMs());
      out += std::to_string(DateTimeToUnixMs(d));
      return;
    }
    case FieldType::kBoolean:
      out += std::get<bool>(v.variant()) ? "true" : "false";
      return;
    case FieldType::kBlob:
      AppendJsonString(out, Base64EncodeText(std::get<Blob>(v.variant()).bytes));
      return;
  }
}

}  // namespace

JsonFormSink::JsonFormSink(int page_size, int page_index) {
  if (page_size > 0 && page_index > 0) {
    // Example: size 10 and index 3 give first_ = 21 and last_ = 30. Widening to int64_t keeps a
    // large size times index from overflowing int. Without paging the window stays 1..INT64_MAX.
    first_ = int64_t{page_size} * (page_index - 1) + 1;
    last_ = first_ + page_size - 1;
  }
  today_ms_ = Clock().Now().DatePart().ms();
}

void JsonFormSink::Columns(std::vector<Column> columns) {
  fields_.clear();
  data_.clear();
  seen_ = written_ = 0;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i) fields_ += ',';
    AppendJsonString(fields_, columns[i].name);
  }
}

void JsonFormSink::AddRow(std::vector<Value>& row) {
  ++seen_;
  // WantsRow makes the same test before a row is read, so this check only matters for callers that
  // add every row.
  if (seen_ < first_ || seen_ > last_) return;
  if (written_++) data_ += ',';
  data_ += '[';
  const DateTime today = DateTime::FromMs(today_ms_);
  for (size_t i = 0; i < row.size(); ++i) {
    if (i) data_ += ',';
    AppendValue(data_, row[i], today);
  }
  data_ += ']';
}

std::string JsonFormSink::Finish() {
  std::string out;
  out.reserve(fields_.size() + data_.size() + 48);
  out += "{\"fields\":[";
  out += fields_;
  out += "],\"recordcount\":";
  out += std::to_string(written_);
  out += ",\"data\":[";
  out += data_;
  out += "]}";
  return CompactText(out);
}

}  // namespace brivel::db
