// JSON text as the caches hand it to terminals and API handlers.
//
// WriteJson prints a Boost.JSON value without white space, members in their
// insertion order: strings with escapes for quote, backslash and control
// characters and non-ASCII characters as they are, integers in decimal, reals
// in general decimal form with at most 15 significant digits and no trailing
// zeros (18, 0.35, 6.3) — Boost's own serializer would print 6.3E0, which
// terminals do not read. JsonAsRead gives a database text its JSON type the
// way answers do ("as read"). Reentrant.
#pragma once

#include <boost/json/value.hpp>
#include <string>
#include <string_view>

namespace brivel::cache {

std::string WriteJson(const boost::json::value& v);

// WriteJson followed by CompactText: the form every JSON text of a cache takes.
std::string WriteCompactJson(const boost::json::value& v);

// A text that is a JSON number, true, false or null becomes that value;
// anything else (also "007" or "") stays a string.
boost::json::value JsonAsRead(std::string_view text);

}  // namespace brivel::cache
