// The renamer of the dialect translator: RespellNames (db/dialect.h).
#include <string>
#include <string_view>

#include "db/dialect.h"

namespace brivel::db {
namespace {

// A word starts with an ASCII letter or underscore and then also takes digits and '$'. Bytes of
// 0x80 and above belong to neither, so they end a word.
bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9') || c == '$'; }

// Only 'A'..'Z' change (adding 32 gives the lowercase letter). Every lookup uses this form, so
// only lowercase keys of names can ever match.
std::string Lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return r;
}

std::string Respell(std::string_view text, const NameSpellings& names) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\'' || c == '"') {
      // A literal runs to its closing quote; a doubled quote or a backslash escape stays inside.
      size_t j = i + 1;
      while (j < text.size()) {
        if (text[j] == '\\' && j + 1 < text.size()) {
          j += 2;
          continue;
        }
        if (text[j] == c) {
          if (j + 1 < text.size() && text[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      // With no closing quote j equals text.size(), and the rest of the text is copied unchanged.
      const size_t end = j < text.size() ? j + 1 : text.size();
      out.append(text.substr(i, end - i));
      i = end;
    } else if (c == '`') {
      // The spelling goes between the same backquotes. An unclosed backquote runs the name to the
      // end of the text and gets no closing one.
      const size_t close = text.find('`', i + 1);
      const size_t end = close == std::string_view::npos ? text.size() : close;
      const std::string_view name = text.substr(i + 1, end - i - 1);
      const auto it = names.find(Lower(name));
      out.push_back('`');
      out.append(it != names.end() ? std::string_view(it->second) : name);
      if (close != std::string_view::npos) out.push_back('`');
      i = close == std::string_view::npos ? text.size() : close + 1;
    } else if (IsIdentStart(c) && (i == 0 || (!IsIdentChar(text[i - 1]) && text[i - 1] != '@'))) {
      size_t j = i;
      while (j < text.size() && IsIdentChar(text[j])) ++j;
      const std::string_view word = text.substr(i, j - i);
      const auto it = names.find(Lower(word));
      out.append(it != names.end() ? std::string_view(it->second) : word);
      i = j;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

}  // namespace

void RespellNames(Translation& t, const NameSpellings& names) {
  // An empty map leaves every statement as it is, without scanning any of them.
  if (names.empty()) return;
  for (auto& st : t.statements) st.text = Respell(st.text, names);
}

}  // namespace brivel::db
