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
// Readers take members of upstream, job and request JSON the way the system
// reads them: the text of a member whatever its JSON type, a number that may
// also come as a numeric string (ParseDouble's rule), never throwing.
//
// The canonical text of an API answer (what is signed and what goes on the
// wire): the sorted form, taken to ANSI (CP936, "?" for what it cannot hold)
// and compacted (CompactText: trimmed, CR LF pairs and pairs of blanks
// removed, also inside string values).
//
// The one JSON unit of the program. All functions are pure and reentrant.
#pragma once

#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace brivel {

enum class JsonMemberOrder { kAsInserted, kSortedUtf16 };

std::string WriteJson(const boost::json::value& value, JsonMemberOrder order = JsonMemberOrder::kAsInserted);
void AppendJsonString(std::string& out, std::string_view text);
void AppendJsonReal(std::string& out, double d);
// Name order of the sorted form: UTF-16 code units of the UTF-8 names.
bool Utf16Less(std::string_view a, std::string_view b);

// WriteJson followed by CompactText: the form every JSON text of a cache takes.
std::string WriteCompactJson(const boost::json::value& v);

// A text that is a JSON number, true, false or null becomes that value;
// anything else (also "007" or "") stays a string: database texts in answers.
boost::json::value JsonAsRead(std::string_view text);

// Parses `text`; nullopt when it is not JSON.
std::optional<boost::json::value> ParseJson(std::string_view text);

// The member's text: a string as it is, an integer in decimal, a real in
// shortest form, true/false, "" for null; arrays and objects as compact JSON.
std::string JsonValueText(const boost::json::value& v);

// The member `key` of `v`, or nullptr when `v` is not an object or lacks it.
const boost::json::value* JsonMember(const boost::json::value& v, std::string_view key);

// The member's text, or `absent` when there is no such member.
std::string JsonMemberText(const boost::json::value& v, std::string_view key, std::string_view absent = {});

// A finite number, or a string holding one (" 12.5 "); nullopt otherwise
// (also for "nan", "inf" and text beyond a double's range).
std::optional<double> JsonNumber(const boost::json::value& v);

// The UTF-8 canonical text (sorted members), before the ANSI step.
std::string CanonicalJsonUtf8(const boost::json::value& value);

// The canonical text in ANSI bytes (what the signature covers).
std::string CanonicalAnsi(const boost::json::value& value);
// The same for a JSON text; nullopt when it is not JSON.
std::optional<std::string> CanonicalAnsiFromJson(std::string_view json);

// A value's canonical text in both forms, for answers written from pieces
// that are kept between calls: `ansi` is CanonicalAnsi(value), `utf8` that
// text read back (AnsiToUtf8; the same bytes when it is ASCII). Compacting
// and the code page act inside string values only, so the canonical text of
// an object equals its pieces joined by the structural characters between.
struct CanonicalPiece {
  std::string ansi;
  std::string utf8;
};
CanonicalPiece CanonicalPieceOf(const boost::json::value& value);
// The same for a text that already is canonical ANSI.
CanonicalPiece CanonicalPieceOfAnsi(std::string ansi);

// A value read as text: a string as it is, "" for null, the canonical form
// of anything else (numbers "18", "0.35"; true; objects and arrays).
std::string JsonAsText(const boost::json::value& value);

}  // namespace brivel
