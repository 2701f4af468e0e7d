// How cache values become bound statement parameters.
//
// Statement texts keep the places their values had; these helpers give each
// value the form its place asked for: money to two decimals, measures to
// three, and texts that the statement wrote unquoted (device codes, terminal
// numbers, record codes in numeric columns) as integers when they are one.
// Reentrant.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/currency.h"
#include "base/text.h"
#include "db/value.h"

namespace brivel::cache {

// An amount rounded half to even at the second decimal, as "%.2f" prints it.
inline db::Value Money2(Currency c) { return db::Value(Currency::FromCents(c.ToCentsRounded())); }

// A measure rounded to three decimals, as "%.3f" prints it.
inline db::Value Real3(double v) { return db::Value(std::round(v * 1000.0) / 1000.0); }

// A text that stood unquoted in a numeric column: its integer when it is one,
// else the text itself (the database then refuses it, as it would the literal).
inline db::Value NumberText(std::string_view text) {
  if (const auto n = ParseInt64(text)) return db::Value(*n);
  return db::Value(std::string(text));
}

}  // namespace brivel::cache
