/*
 * Reads INI text into one flat map whose keys are the trimmed, lower-cased section and key joined
 * by a unit separator, so lookups ignore case. The constructor or FromText sets exists_ and hands
 * the whole text to Parse once. Every reader then goes through Find and falls back to the caller's
 * default when the key is absent or its value does not parse. ParseIniInteger and ParseIniFloat
 * hold the number rules behind ReadInteger and ReadFloat.
 */
#include "base/ini_file.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

#include "base/log.h"
#include "base/text.h"

namespace brivel {
namespace {

// The \x1f byte keeps ("ab","c") and ("a","bc") apart; storing and looking up both build the key
// here, so they trim and lower-case alike.
std::string MakeKey(std::string_view section, std::string_view key) {
  std::string k = ToLowerAscii(TrimView(section));
  k.push_back('\x1f');
  k += ToLowerAscii(TrimView(key));
  return k;
}

// A value written in quotes ("abc" or 'abc') reads without them, as with
// the Windows reader; only one matching pair around the whole value goes.
std::string_view Unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

}  // namespace

IniFile::IniFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return;
  std::ostringstream ss;
  ss << in.rdbuf();
  // Set only once the stream has opened, so a missing file leaves an empty map with Exists()
  // false.
  exists_ = true;
  Parse(ss.str());
}

IniFile IniFile::FromText(std::string_view text) {
  IniFile f;
  f.exists_ = true;
  f.Parse(text);
  return f;
}

void IniFile::Parse(std::string_view text) {
  // A UTF-8 byte order mark would otherwise become part of the first section name.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::string section;
  size_t pos = 0;
  // Using <= lets a last line without a newline be read; after a final '\n', pos equals the size
  // and one empty line is read and skipped.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    // Trimming also drops the CR of a CR LF line end, which the tests with \r\n rely on.
    std::string_view line = TrimView(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // A header without ']' leaves the previous section in force, and any text after ']' is
      // ignored.
      if (close != std::string_view::npos) section = ToUtf8Lenient(line.substr(1, close - 1));
      continue;
    }
    const size_t eq = line.find('=');
    // A line with no '=' or with an empty key ("=novalue") is skipped.
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string key = MakeKey(section, ToUtf8Lenient(line.substr(0, eq)));
    // The first occurrence of a key counts, as with the Windows reader.
    values_.try_emplace(std::move(key), ToUtf8Lenient(Unquote(TrimView(line.substr(eq + 1)))));
  }
}

const std::string* IniFile::Find(std::string_view section, std::string_view key) const {
  const auto it = values_.find(MakeKey(section, key));
  return it == values_.end() ? nullptr : &it->second;
}

bool IniFile::HasKey(std::string_view section, std::string_view key) const { return Find(section, key) != nullptr; }

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
  const std::string* v = Find(section, key);
  return v ? *v : std::string(def);
}

int32_t IniFile::ReadInteger(std::string_view section, std::string_view key, int32_t def) const {
  const std::string* v = Find(section, key);
  if (!v) return def;
  const auto n = ParseIniInteger(*v);
  // Only a non-empty value that fails to parse is warned about; an empty value gives def silently.
  if (!n && !TrimView(*v).empty()) {
    GSysLog().AddLog(llWarning, "SYSTEM.INI [" + std::string(section) + "] " + std::string(key) + "=" + *v +
                                    " is not a number: " + std::to_string(def) + " is used");
  }
  return n.value_or(def);
}

double IniFile::ReadFloat(std::string_view section, std::string_view key, double def) const {
  const std::string* v = Find(section, key);
  if (!v) return def;
  return ParseIniFloat(*v).value_or(def);
}

// The sign is taken before the radix prefix, so "-$10" is -16, while "$-10" fails because
// from_chars into an unsigned value rejects '-'.
std::optional<int32_t> ParseIniInteger(std::string_view text) {
  std::string_view t = TrimView(text);
  bool neg = false;
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
    neg = t[0] == '-';
    t.remove_prefix(1);
  }
  int base = 10;
  if (!t.empty() && t[0] == '$') {
    base = 16;
    t.remove_prefix(1);
  } else if (t.size() > 1 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    t.remove_prefix(2);
  }
  if (t.empty()) return std::nullopt;
  uint64_t v = 0;
  const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v, base);
  // Requiring ptr to reach the end rejects trailing text such as "12abc"; from_chars reports an
  // error for digits beyond uint64, such as a 23-digit value.
  if (ec != std::errc() || ptr != t.data() + t.size()) return std::nullopt;
  if (base == 16) {
    // Hexadecimal text is a bit pattern: $FFFFFFFF is -1.
    if (v > 0xFFFFFFFFull) return std::nullopt;
    int32_t r = static_cast<int32_t>(static_cast<uint32_t>(v));
    // "$FFFFFFFF" is 4294967295, which fits in 32 bits and becomes -1 through the uint32 to int32
    // cast; "-$1" gives -1 by negation.
    return neg ? static_cast<int32_t>(-static_cast<int64_t>(r)) : r;
  }
  if (neg) {
    // The negative limit is one larger so that "-2147483648" (INT32_MIN) is accepted.
    if (v > 2147483648ull) return std::nullopt;
    return static_cast<int32_t>(-static_cast<int64_t>(v));
  }
  if (v > 2147483647ull) return std::nullopt;
  return static_cast<int32_t>(v);
}

std::optional<double> ParseIniFloat(std::string_view text) {
  const std::string_view t = TrimView(text);
  if (t.empty()) return std::nullopt;
  // from_chars does not take a leading '+', so it is stripped here; "1,5" stops at the comma and
  // fails the end check, and "nan" parses but fails isfinite.
  std::string_view body = t[0] == '+' ? t.substr(1) : t;
  double v = 0;
  const auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  if (ec != std::errc() || ptr != body.data() + body.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace brivel
