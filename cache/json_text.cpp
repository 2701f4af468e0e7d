#include "cache/json_text.h"

#include <cmath>
#include <cstdio>

#include <boost/json/parse.hpp>

#include "service/text.h"

namespace brivel::cache {
namespace {

void WriteString(std::string_view s, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void WriteReal(double d, std::string& out) {
  if (!std::isfinite(d)) {  // JSON has no form for these; null is what a reader can take
    out += "null";
    return;
  }
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", d);
  out += buf;
}

void Write(const boost::json::value& v, std::string& out) {
  switch (v.kind()) {
    case boost::json::kind::null: out += "null"; break;
    case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; break;
    case boost::json::kind::int64: out += std::to_string(v.get_int64()); break;
    case boost::json::kind::uint64: out += std::to_string(v.get_uint64()); break;
    case boost::json::kind::double_: WriteReal(v.get_double(), out); break;
    case boost::json::kind::string: WriteString(v.get_string(), out); break;
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v.get_array()) {
        if (!first) out += ',';
        first = false;
        Write(e, out);
      }
      out += ']';
      break;
    }
    case boost::json::kind::object: {
      out += '{';
      bool first = true;
      for (const auto& m : v.get_object()) {
        if (!first) out += ',';
        first = false;
        WriteString(m.key(), out);
        out += ':';
        Write(m.value(), out);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

std::string WriteJson(const boost::json::value& v) {
  std::string out;
  Write(v, out);
  return out;
}

std::string WriteCompactJson(const boost::json::value& v) { return CompactText(WriteJson(v)); }

boost::json::value JsonAsRead(std::string_view text) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(text, ec);
  if (!ec && (v.is_number() || v.is_bool() || v.is_null())) return v;
  return boost::json::value(boost::json::string(text));
}

}  // namespace brivel::cache
