// The canonical text of an API answer: what is signed and what goes on the
// wire, so that a client can recompute the signature from the body.
//
// Rules: members of the top-level object are sorted by name, comparing names
// as UTF-16 code units (so upper case comes before lower case); the same is
// done, recursively, for every object reached from there through object
// members. Arrays keep their order, and an object reached through an array
// keeps its member order, as do the objects below it. No white space between
// tokens. Strings escape quote, backslash and control characters (\b \f \n
// \r \t, others \u00XX) and keep everything else as it is. Integers are
// decimal; reals take the shortest general form of at most 15 significant
// digits with a point and no trailing zeros (18, 0.35, 6.3); below 1E-4 or
// from 1E15 on they take an exponent, written "1.5E-7" / "1E20"; a
// non-finite real (which JSON cannot hold) is written null.
// The text is then taken to ANSI (CP936, "?" for what it cannot hold) and
// compacted: trimmed, CR LF pairs and pairs of blanks removed (also inside
// string values).
//
// All functions are pure and reentrant.
#pragma once

#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_text.h"

namespace brivel {

// The UTF-8 JSON text under the rules above, before the ANSI step.
std::string CanonicalJsonUtf8(const boost::json::value& value);

// The canonical text in ANSI bytes (what the signature covers).
std::string CanonicalAnsi(const boost::json::value& value);
// The same for a JSON text; nullopt when it is not JSON.
std::optional<std::string> CanonicalAnsiFromJson(std::string_view json);

// A value read as text: a string as it is, "" for null, the canonical form
// of anything else (numbers "18", "0.35"; true; objects and arrays).
std::string JsonAsText(const boost::json::value& value);

}  // namespace brivel
