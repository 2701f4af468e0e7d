/*
 * Writes JSON keeping member order, and reads a text as JSON only when it holds a scalar.
 */
#include "cache/json_text.h"

#include "base/json_read.h"
#include "base/json_text.h"
#include "base/text.h"

namespace brivel::cache {

std::string WriteJson(const boost::json::value& v) { return brivel::WriteJson(v, JsonMemberOrder::kAsInserted); }

std::string WriteCompactJson(const boost::json::value& v) { return CompactText(WriteJson(v)); }

boost::json::value JsonAsRead(std::string_view text) {
  boost::system::error_code ec;
  boost::json::value v = ParseJsonText(text, ec);
  if (!ec && (v.is_number() || v.is_bool() || v.is_null())) return v;
  // Anything else, whether invalid text, a string, an object or an array, stays as its raw text:
  // "[1]" gives the string "[1]".
  return boost::json::value(boost::json::string(text));
}

}  // namespace brivel::cache
