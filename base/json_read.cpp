#include "base/json_read.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/error.hpp>
#include <charconv>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace brivel {
namespace {

namespace json = boost::json;
using json::string_view;

// Builds the value from the parser's events. Containers being filled wait on
// `open_`; the member name each open object is waiting to fill waits on
// `keys_`. An object member goes in with emplace, which keeps a name's first
// value.
class ValueBuilder {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  json::value Take() { return std::move(result_); }

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }

  bool on_object_begin(boost::system::error_code&) {
    open_.emplace_back(json::object());
    return true;
  }
  bool on_object_end(std::size_t, boost::system::error_code&) { return Close(); }
  bool on_array_begin(boost::system::error_code&) {
    open_.emplace_back(json::array());
    return true;
  }
  bool on_array_end(std::size_t, boost::system::error_code&) { return Close(); }

  bool on_key_part(string_view s, std::size_t, boost::system::error_code&) {
    part_.append(s.data(), s.size());
    return true;
  }
  bool on_key(string_view s, std::size_t, boost::system::error_code&) {
    part_.append(s.data(), s.size());
    keys_.push_back(std::move(part_));
    part_.clear();
    return true;
  }
  bool on_string_part(string_view s, std::size_t, boost::system::error_code&) {
    part_.append(s.data(), s.size());
    return true;
  }
  bool on_string(string_view s, std::size_t, boost::system::error_code&) {
    part_.append(s.data(), s.size());
    Put(json::value(json::string(part_)));
    part_.clear();
    return true;
  }
  bool on_number_part(string_view s, boost::system::error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, string_view, boost::system::error_code&) {
    number_.clear();
    return Put(json::value(i));
  }
  bool on_uint64(std::uint64_t u, string_view, boost::system::error_code&) {
    number_.clear();
    return Put(json::value(u));
  }
  // Boost's reader makes zero with an exponent beyond a double's range
  // ("0e999") NaN, which passes every range comparison on its way to a cast.
  // Such a text is read again exactly (it is zero). An infinity (from
  // "1e999") stays: it compares as the huge number it stands for.
  bool on_double(double d, string_view s, boost::system::error_code& ec) {
    if (std::isnan(d)) {
      number_.append(s.data(), s.size());
      const char* end = number_.data() + number_.size();
      const auto [stop, err] = std::from_chars(number_.data(), end, d);
      if (err != std::errc() || stop != end || std::isnan(d)) {
        ec = json::error::exponent_overflow;  // never seen; still no NaN out of here
        return false;
      }
    }
    number_.clear();
    return Put(json::value(d));
  }
  bool on_bool(bool b, boost::system::error_code&) { return Put(json::value(b)); }
  bool on_null(boost::system::error_code&) { return Put(json::value(nullptr)); }
  bool on_comment_part(string_view, boost::system::error_code&) { return true; }
  bool on_comment(string_view, boost::system::error_code&) { return true; }

 private:
  bool Put(json::value v) {
    if (open_.empty()) {
      result_ = std::move(v);
    } else if (json::array* a = open_.back().if_array()) {
      a->push_back(std::move(v));
    } else {
      open_.back().get_object().emplace(keys_.back(), std::move(v));
      keys_.pop_back();
    }
    return true;
  }
  bool Close() {
    json::value done = std::move(open_.back());
    open_.pop_back();
    return Put(std::move(done));
  }

  json::value result_;
  std::vector<json::value> open_;
  std::vector<std::string> keys_;
  std::string part_;
  std::string number_;  // the text of a number split across writes
};

json::parse_options Options() {
  json::parse_options o;
  o.max_depth = kJsonMaxDepth;
  return o;
}

}  // namespace

json::value ParseJsonText(std::string_view text, boost::system::error_code& ec) {
  ec.clear();
  json::basic_parser<ValueBuilder> parser(Options());
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (!ec && used != text.size()) ec = json::error::extra_data;
  if (ec) return nullptr;
  return parser.handler().Take();
}

}  // namespace brivel
