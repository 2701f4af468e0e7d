// Our JSON reader: every JSON text from outside (request members, upstream
// answers, database JSON columns) is parsed here, so the rules are the same
// everywhere:
//
// - a member name given twice keeps its first value, as a repeated form
//   parameter does (Boost's own parser keeps the last);
// - objects and arrays nest at most kJsonMaxDepth (64) deep; deeper text is
//   refused. The limit bounds the parser's work on hostile input and sits
//   well above anything terminals and upstream servers send (Boost's own
//   default is 32);
// - no number read here is NaN (zero with a huge exponent, "0e999", is 0);
//   one beyond a double's range ("1e999") is an infinity, as in Boost, which
//   the number readers (JsonNumber, the API's BizInteger and BizMoney) take
//   as no number;
// - strict JSON otherwise: no comments, no trailing commas, valid UTF-8, no
//   text after the value.
//
// Pure and reentrant.
#pragma once

#include <boost/json/value.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <string_view>

namespace brivel {

inline constexpr std::size_t kJsonMaxDepth = 64;

// The value of `text`; on failure `ec` is set and the result is null.
boost::json::value ParseJsonText(std::string_view text, boost::system::error_code& ec);

}  // namespace brivel
