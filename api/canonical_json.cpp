/*
 * Produces the canonical text by writing JSON with object names sorted as UTF-16 units, then
 * converting the text to ANSI and compacting it.
 */
#include "api/canonical_json.h"

#include "base/json_read.h"
#include "base/json_text.h"
#include "base/text.h"

namespace brivel {

namespace json = boost::json;

std::string CanonicalJsonUtf8(const json::value& value) { return WriteJson(value, JsonMemberOrder::kSortedUtf16); }

std::string CanonicalAnsi(const json::value& value) { return CompactText(Utf8ToAnsi(CanonicalJsonUtf8(value))); }

std::optional<std::string> CanonicalAnsiFromJson(std::string_view json) {
  boost::system::error_code ec;
  const json::value v = ParseJsonText(json, ec);
  if (ec) return std::nullopt;
  return CanonicalAnsi(v);
}

std::string JsonAsText(const json::value& value) {
  if (value.is_string()) return std::string(value.get_string());
  if (value.is_null()) return {};
  // A non-string, non-null value falls back to its canonical text, so 1 reads "1" and true reads
  // "true".
  return CanonicalJsonUtf8(value);
}

}  // namespace brivel
