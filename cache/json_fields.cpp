/*
 * Turns JSON members into the text and numbers the caches store. JsonMemberText finds the member
 * with JsonMember and renders it with JsonValueText, and JsonNumber accepts either numbers or
 * numeric strings.
 */
#include "cache/json_fields.h"

#include <cstdlib>
#include <string>

#include "base/json_read.h"
#include "base/text.h"
#include "cache/json_text.h"

namespace brivel::cache {

std::string JsonValueText(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      return {};
    case boost::json::kind::string:
      return std::string(v.get_string());
    default:
      // Numbers, booleans, arrays and objects go through WriteJson, with object members in their
      // inserted order.
      return WriteJson(v);
  }
}

const boost::json::value* JsonMember(const boost::json::value& v, std::string_view key) {
  const auto* o = v.if_object();
  return o == nullptr ? nullptr : o->if_contains(key);
}

std::string JsonMemberText(const boost::json::value& v, std::string_view key, std::string_view absent) {
  const auto* m = JsonMember(v, key);
  // A member that is present but null gives "", not `absent`.
  return m == nullptr ? std::string(absent) : JsonValueText(*m);
}

std::optional<double> JsonNumber(const boost::json::value& v) {
  if (v.is_number()) {
    boost::system::error_code ec;
    const double d = v.to_number<double>(ec);
    if (ec) return std::nullopt;
    return d;
  }
  if (!v.is_string()) return std::nullopt;
  const std::string t = Trim(std::string_view(v.get_string()));
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  const double d = std::strtod(t.c_str(), &end);
  // strtod must use up the whole trimmed text: " 12.5 " gives 12.5, while "12abc" gives nothing.
  if (end != t.c_str() + t.size()) return std::nullopt;
  return d;
}

std::optional<boost::json::value> ParseJson(std::string_view text) {
  boost::system::error_code ec;
  boost::json::value v = ParseJsonText(text, ec);
  if (ec) return std::nullopt;
  return v;
}

}  // namespace brivel::cache
