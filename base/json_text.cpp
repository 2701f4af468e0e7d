/*
 * Writes Boost JSON values back as text and reads members out of them. Write walks a value
 * recursively, escaping strings with AppendStringImpl and formatting doubles with AppendRealImpl.
 * Members come out either in the order the object holds them or, for the canonical forms, sorted
 * by Utf16Less. Parsing here always goes through ParseJsonText, so these readers share its
 * duplicate-name and depth rules. The canonical functions build on the sorted writer, then convert
 * to the ANSI code page and compact the text.
 */
#include "base/json_text.h"

#include <algorithm>
#include <boost/json/parse.hpp>
#include <charconv>
#include <cmath>
#include <vector>

#include "base/json_read.h"
#include "base/text.h"

namespace brivel {

namespace json = boost::json;

namespace {

// Decodes one UTF-8 character at s[i] and advances i. A byte that does not
// start a valid sequence counts as the character of its own value, so every
// input still gets a total order.
char32_t NextCodePoint(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  // The lead byte sets the length: 110xxxxx gives 2, 1110xxxx 3 and 11110xxx 4; for example 0xE4
  // >> 4 is 0xE, so 3. A continuation byte or anything from 0xF8 up gives 0 and is taken as one
  // character.
  size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return b0;
  }
  char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  // On a byte that is not a continuation, only the lead byte is consumed, so the next call
  // restarts at the byte after it.
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return b0;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += len;
  return cp;
}

// The first UTF-16 code unit of a character.
char32_t FirstUnit(char32_t cp) { return cp < 0x10000 ? cp : 0xD800 + ((cp - 0x10000) >> 10); }

void AppendStringImpl(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t run = 0;  // start of the pending run of bytes written as they are
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Bytes from 0x20 up other than quote and backslash, including every byte of a multibyte UTF-8
    // character, are copied in runs as they stand; only control characters, quote and backslash
    // break a run.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

void AppendRealImpl(std::string& out, double d) {
  // NaN and infinities have no JSON form, so they are written as null.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[64];
  // 15 significant digits in general format, so 6.3 writes as "6.3" rather than a longer expansion
  // of its binary value.
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 15);
  const std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
  const size_t e = text.find('e');
  if (e == std::string_view::npos) {
    out += text;
    return;
  }
  // "1.5e-07" -> "1.5E-7", "1e+20" -> "1E20"
  out += text.substr(0, e);
  out.push_back('E');
  std::string_view exp = text.substr(e + 1);
  if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
    if (exp[0] == '-') out.push_back('-');
    exp.remove_prefix(1);
  }
  while (exp.size() > 1 && exp[0] == '0') exp.remove_prefix(1);
  out += exp;
}

template <class Int>
void AppendInt(std::string& out, Int v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void Write(const json::value& v, bool sort, std::string& out) {
  switch (v.kind()) {
    case json::kind::null:
      out += "null";
      break;
    case json::kind::bool_:
      out += v.get_bool() ? "true" : "false";
      break;
    case json::kind::int64:
      AppendInt(out, v.get_int64());
      break;
    case json::kind::uint64:
      AppendInt(out, v.get_uint64());
      break;
    case json::kind::double_:
      AppendRealImpl(out, v.get_double());
      break;
    case json::kind::string:
      AppendStringImpl(out, v.get_string());
      break;
    case json::kind::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v.get_array()) {
        if (!first) out.push_back(',');
        first = false;
        Write(e, false, out);
      }
      out.push_back(']');
      break;
    }
    case json::kind::object: {
      const json::object& obj = v.get_object();
      std::vector<const json::key_value_pair*> members;
      members.reserve(obj.size());
      // Pointers to the members are sorted rather than the object itself, which leaves the value
      // unchanged.
      for (const auto& kv : obj) members.push_back(&kv);
      if (sort) {
        std::sort(members.begin(), members.end(), [](const json::key_value_pair* a, const json::key_value_pair* b) {
          return Utf16Less(a->key(), b->key());
        });
      }
      out.push_back('{');
      bool first = true;
      for (const auto* kv : members) {
        if (!first) out.push_back(',');
        first = false;
        AppendStringImpl(out, kv->key());
        out.push_back(':');
        Write(kv->value(), sort, out);
      }
      out.push_back('}');
      break;
    }
  }
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) { AppendStringImpl(out, text); }
void AppendJsonReal(std::string& out, double d) { AppendRealImpl(out, d); }

bool Utf16Less(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[j]);
    // Two ASCII bytes are compared without decoding, since ASCII sorts the same in UTF-8, in code
    // points and in UTF-16.
    if (ca < 0x80 && cb < 0x80) {
      if (ca != cb) return ca < cb;
      ++i;
      ++j;
      continue;
    }
    const char32_t pa = NextCodePoint(a, i);
    const char32_t pb = NextCodePoint(b, j);
    if (pa == pb) continue;
    // Code point order equals UTF-16 order except between a supplementary
    // character (a surrogate pair, D800..) and a BMP character above it.
    if ((pa >= 0x10000) == (pb >= 0x10000)) return pa < pb;
    return FirstUnit(pa) < FirstUnit(pb);
  }
  // Once either string is used up, a is less only if a ran out while b still has characters; equal
  // strings give false.
  return i >= a.size() && j < b.size();
}

std::string WriteJson(const json::value& value, JsonMemberOrder order) {
  std::string out;
  out.reserve(256);
  Write(value, order == JsonMemberOrder::kSortedUtf16, out);
  return out;
}

std::string WriteCompactJson(const boost::json::value& v) { return CompactText(WriteJson(v)); }

boost::json::value JsonAsRead(std::string_view text) {
  boost::system::error_code ec;
  boost::json::value v = ParseJsonText(text, ec);
  // Only numbers, booleans and null keep their parsed form. A string, object, array or unparsable
  // text comes back as the original text in a JSON string: "12" gives 12, while "abc" and "[1]"
  // give strings.
  if (!ec && (v.is_number() || v.is_bool() || v.is_null())) return v;
  return boost::json::value(boost::json::string(text));
}

std::optional<boost::json::value> ParseJson(std::string_view text) {
  boost::system::error_code ec;
  boost::json::value v = ParseJsonText(text, ec);
  if (ec) return std::nullopt;
  return v;
}

std::string JsonValueText(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      // Null reads as empty text and a string as its contents without quotes; any other value
      // reads as its written JSON.
      return {};
    case boost::json::kind::string:
      return std::string(v.get_string());
    default:
      return WriteJson(v);
  }
}

const boost::json::value* JsonMember(const boost::json::value& v, std::string_view key) {
  const auto* o = v.if_object();
  return o == nullptr ? nullptr : o->if_contains(key);
}

std::string JsonMemberText(const boost::json::value& v, std::string_view key, std::string_view absent) {
  const auto* m = JsonMember(v, key);
  return m == nullptr ? std::string(absent) : JsonValueText(*m);
}

std::optional<double> JsonNumber(const boost::json::value& v) {
  std::optional<double> d;
  if (v.is_number()) {
    boost::system::error_code ec;
    // Each of the three number kinds converts to double, and a conversion error gives no number; a
    // string is parsed as number text instead.
    d = v.to_number<double>(ec);
    if (ec) return std::nullopt;
  } else if (v.is_string()) {
    d = ParseDouble(std::string_view(v.get_string()));
  }
  // "nan" and "inf" read as doubles too; callers compare and cast the result.
  if (d && !std::isfinite(*d)) return std::nullopt;
  return d;
}

std::string CanonicalJsonUtf8(const boost::json::value& value) {
  return WriteJson(value, JsonMemberOrder::kSortedUtf16);
}

std::string CanonicalAnsi(const boost::json::value& value) { return CompactText(Utf8ToAnsi(CanonicalJsonUtf8(value))); }

std::optional<std::string> CanonicalAnsiFromJson(std::string_view json) {
  const std::optional<boost::json::value> v = ParseJson(json);
  if (!v) return std::nullopt;
  return CanonicalAnsi(*v);
}

CanonicalPiece CanonicalPieceOf(const boost::json::value& value) { return CanonicalPieceOfAnsi(CanonicalAnsi(value)); }

CanonicalPiece CanonicalPieceOfAnsi(std::string ansi) {
  CanonicalPiece piece;
  // The UTF-8 form is converted back from the ANSI text rather than written from the value again,
  // so both forms come from the same compacted text.
  piece.utf8 = AnsiToUtf8(ansi);
  piece.ansi = std::move(ansi);
  return piece;
}

std::string JsonAsText(const boost::json::value& value) {
  if (value.is_string()) return std::string(value.get_string());
  // Null gives empty text, while numbers, booleans, arrays and objects are written in canonical
  // member order.
  if (value.is_null()) return {};
  return CanonicalJsonUtf8(value);
}

}  // namespace brivel
