// Our JSON writer: compact JSON text from a Boost.JSON value.
//
// No white space between tokens; strings escape quote, backslash and control
// characters (\b \f \n \r \t, others \u00XX) and keep everything else as it
// is; integers are decimal; reals take the shortest general form of at most
// 15 significant digits with a point and no trailing zeros (18, 0.35, 6.3),
// below 1E-4 or from 1E15 on with an exponent ("1.5E-7", "1E20"); a
// non-finite real is written null. Boost's own serializer prints 6.3E0,
// which terminals do not read.
//
// Members keep their insertion order, or, for the signed API answers, are
// sorted by name as UTF-16 code units: the top-level object and, recursively,
// every object reached from it through object members (an object inside an
// array keeps its order, as do the objects below it).
// All functions are pure and reentrant.
#pragma once

#include <boost/json/value.hpp>
#include <string>
#include <string_view>

namespace brivel {

enum class JsonMemberOrder { kAsInserted, kSortedUtf16 };

std::string WriteJson(const boost::json::value& value, JsonMemberOrder order = JsonMemberOrder::kAsInserted);
void AppendJsonString(std::string& out, std::string_view text);
void AppendJsonReal(std::string& out, double d);
// Name order of the sorted form: UTF-16 code units of the UTF-8 names.
bool Utf16Less(std::string_view a, std::string_view b);

}  // namespace brivel
