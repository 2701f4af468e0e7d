// libFuzzer target: the JSON reader (ParseJsonText) and the writers that
// every parsed text meets afterwards.
//
// Checks, for any input text:
// - ParseJsonText accepts exactly what Boost's own parser accepts with the
//   same options (strict JSON, depth limit); no value it reads holds a NaN
//   (Boost reads "0e999" as one);
// - without repeated names (told from the parser's events) the two values
//   are equal; with them, the same names at the top level;
// - the compact text of the value reads back as the same value, and writing
//   that again gives the same text (the writer is stable);
// - the readers that take member texts, the canonical (signed) forms and the
//   token masking never fail on what the reader accepted.
#include <boost/json.hpp>
#include <boost/json/basic_parser_impl.hpp>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/helpers.h"
#include "base/json_read.h"
#include "base/json_text.h"

namespace {

namespace json = boost::json;

[[noreturn]] void Fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "json_fuzz: %s [%.*s]\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

json::parse_options Options() {
  json::parse_options o;
  o.max_depth = brivel::kJsonMaxDepth;
  return o;
}

// Does the text name a member twice in one object? Told from the parser's
// events alone, independently of how either reader builds its value.
class DuplicateFinder {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  bool found = false;

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  bool on_object_begin(boost::system::error_code&) {
    names_.emplace_back();
    return true;
  }
  bool on_object_end(std::size_t, boost::system::error_code&) {
    names_.pop_back();
    return true;
  }
  bool on_array_begin(boost::system::error_code&) {
    names_.emplace_back();
    return true;
  }
  bool on_array_end(std::size_t, boost::system::error_code&) {
    names_.pop_back();
    return true;
  }
  bool on_key_part(json::string_view s, std::size_t, boost::system::error_code&) {
    part_.append(s.data(), s.size());
    return true;
  }
  bool on_key(json::string_view s, std::size_t, boost::system::error_code&) {
    part_.append(s.data(), s.size());
    for (const std::string& n : names_.back()) found = found || n == part_;
    names_.back().push_back(part_);
    part_.clear();
    return true;
  }
  bool on_string_part(json::string_view, std::size_t, boost::system::error_code&) { return true; }
  bool on_string(json::string_view, std::size_t, boost::system::error_code&) { return true; }
  bool on_number_part(json::string_view, boost::system::error_code&) { return true; }
  bool on_int64(std::int64_t, json::string_view, boost::system::error_code&) { return true; }
  bool on_uint64(std::uint64_t, json::string_view, boost::system::error_code&) { return true; }
  bool on_double(double, json::string_view, boost::system::error_code&) { return true; }
  bool on_bool(bool, boost::system::error_code&) { return true; }
  bool on_null(boost::system::error_code&) { return true; }
  bool on_comment_part(json::string_view, boost::system::error_code&) { return true; }
  bool on_comment(json::string_view, boost::system::error_code&) { return true; }

 private:
  std::vector<std::vector<std::string>> names_;
  std::string part_;
};

bool HasDuplicateNames(std::string_view text) {
  json::basic_parser<DuplicateFinder> p(Options());
  boost::system::error_code ec;
  p.write_some(false, text.data(), text.size(), ec);
  return p.handler().found;
}

bool HasNan(const json::value& v) {
  switch (v.kind()) {
    case json::kind::double_:
      return std::isnan(v.get_double());
    case json::kind::array:
      for (const auto& e : v.get_array()) {
        if (HasNan(e)) return true;
      }
      return false;
    case json::kind::object:
      for (const auto& m : v.get_object()) {
        if (HasNan(m.value())) return true;
      }
      return false;
    default:
      return false;
  }
}

// Equal values, except where Boost read zero with a huge exponent ("0e999")
// as NaN: ours reads it as the zero it is.
bool SameNumbersRead(const json::value& ours, const json::value& theirs) {
  if (theirs.is_double() && std::isnan(theirs.get_double())) return ours.is_double() && ours.get_double() == 0;
  if (ours.kind() != theirs.kind()) return false;
  if (ours.is_array()) {
    const auto& a = ours.get_array();
    const auto& b = theirs.get_array();
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!SameNumbersRead(a[i], b[i])) return false;
    }
    return true;
  }
  if (ours.is_object()) {
    const auto& a = ours.get_object();
    const auto& b = theirs.get_object();
    if (a.size() != b.size()) return false;
    for (const auto& m : a) {
      const json::value* other = b.if_contains(m.key());
      if (other == nullptr || !SameNumbersRead(m.value(), *other)) return false;
    }
    return true;
  }
  return ours == theirs;
}

// With repeated names ours keeps the first value and Boost the last, so the
// values may differ below the top; the top-level names must still agree.
void CompareShapes(const json::value& ours, const json::value& theirs) {
  if (ours.kind() != theirs.kind()) Fail("kinds differ");
  if (ours.is_object()) {
    const json::object& a = ours.get_object();
    const json::object& b = theirs.get_object();
    if (a.size() != b.size()) Fail("object sizes differ");
    for (const auto& m : a) {
      if (!b.contains(m.key())) Fail("member missing", m.key());
    }
  }
}

// The compact text of a value reads back (by us and by Boost) as the same
// value, and its own compact text is then stable. One step may change the
// text: a real minus zero is written "-0", which reads back as the integer 0.
void CheckRoundTrip(const json::value& v) {
  const std::string text = brivel::WriteJson(v);
  boost::system::error_code ec;
  const json::value again = brivel::ParseJsonText(text, ec);
  if (ec) Fail("written text does not read back", text);
  const std::string text2 = brivel::WriteJson(again);
  const json::value third = brivel::ParseJsonText(text2, ec);
  if (ec || brivel::WriteJson(third) != text2) Fail("writer not stable", text);
  json::value theirs = json::parse(text2, ec, {}, Options());
  if (ec) Fail("Boost refuses our written text", text2);
  if (brivel::WriteJson(theirs) != text2) Fail("Boost reads our text differently", text2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(input), size);
  boost::system::error_code ours_ec;
  const json::value ours = brivel::ParseJsonText(text, ours_ec);
  boost::system::error_code their_ec;
  const json::value theirs = json::parse(text, their_ec, {}, Options());
  if (static_cast<bool>(ours_ec) != static_cast<bool>(their_ec)) {
    Fail(ours_ec ? "ours refuses what Boost reads" : "ours reads what Boost refuses", text);
  }
  if (!ours_ec && HasNan(ours)) Fail("a NaN read", text);
  // The readers built on it must not fail on any text.
  (void)brivel::ParseJson(text);
  (void)brivel::CanonicalAnsiFromJson(text);
  (void)brivel::MaskTokensInJson(text);
  (void)brivel::JsonAsRead(text);
  if (ours_ec) {
    if (!ours.is_null()) Fail("a refused text has a value");
    return 0;
  }
  if (!HasDuplicateNames(text)) {
    if (!SameNumbersRead(ours, theirs)) Fail("values differ without repeated names", text);
  } else {
    CompareShapes(ours, theirs);
  }
  CheckRoundTrip(ours);
  (void)brivel::CanonicalAnsi(ours);
  (void)brivel::CanonicalJsonUtf8(ours);
  (void)brivel::JsonAsText(ours);
  (void)brivel::JsonValueText(ours);
  (void)brivel::JsonNumber(ours);
  if (ours.is_object()) {
    for (const auto& m : ours.get_object()) {
      (void)brivel::JsonMemberText(ours, m.key());
      (void)brivel::JsonNumber(m.value());
    }
  }
  return 0;
}
