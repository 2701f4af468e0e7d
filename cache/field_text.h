// How a cache field is rendered as text when LocateByREQ compares it with a
// requested value: text as it is, integers in decimal, money with two
// decimals ("12.50"), times as "yyyy-mm-dd hh:nn:ss.zzz".
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "base/currency.h"
#include "base/date_time.h"

namespace brivel::cache {

inline std::string FieldText(const std::string& v) { return v; }
inline std::string FieldText(Currency v) { return v.Format2(); }
inline std::string FieldText(DateTime v) { return v.Format("yyyy-mm-dd hh:nn:ss.zzz"); }
template <typename T>
requires std::is_integral_v<T> std::string FieldText(T v) { return std::to_string(v); }

}  // namespace brivel::cache
