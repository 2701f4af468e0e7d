// Reading members of upstream and job JSON the way the system reads them:
// the text of a member whatever its JSON type, and a number that may also
// come as a numeric string. Never throw. Reentrant.
#pragma once

#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace brivel::cache {

// The member's text: a string as it is, an integer in decimal, a real in
// shortest form, true/false, "" for null; arrays and objects as compact JSON.
std::string JsonValueText(const boost::json::value& v);

// The member `key` of `v`, or nullptr when `v` is not an object or lacks it.
const boost::json::value* JsonMember(const boost::json::value& v, std::string_view key);

// The member's text, or `absent` when there is no such member.
std::string JsonMemberText(const boost::json::value& v, std::string_view key, std::string_view absent = {});

// A number, or a string holding one (" 12.5 "); nullopt otherwise.
std::optional<double> JsonNumber(const boost::json::value& v);

// Parses `text`; nullopt when it is not JSON.
std::optional<boost::json::value> ParseJson(std::string_view text);

}  // namespace brivel::cache
