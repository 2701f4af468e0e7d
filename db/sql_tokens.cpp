/*
 * Reads SQL text into a tree of nodes in one left-to-right pass. ParseLevel recurses at each '('
 * so that a parenthesised run becomes one kGroup node with its own children, and Next cuts every
 * other token, treating blanks and both comment forms as kSpace. ParseSql hands back the nodes,
 * the count of '?' markers and whether the parentheses balanced. The readers below work on spans
 * of those nodes and skip kSpace, so comments count as blanks. Node text views the input string,
 * which must outlive the result.
 */
#include "db/sql_tokens.h"

#include "base/text.h"

namespace brivel::db::sql {
namespace {

// '@', '#', '$' and every byte from 0x80 up are word bytes, so @Key, #t and UTF-8 text each stay
// one word.
bool IsWordByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '@' ||
         c == '#' || c == '$' || c >= 0x80;
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads one level of nodes up to a ")" (consumed) or the end. False when the
// parentheses do not balance.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  bool ParseAll(std::vector<Node>& out) { return ParseLevel(out, /*nested=*/false); }
  size_t markers() const { return markers_; }

 private:
  // Returns nested at a ')' and !nested at the end, so a stray top-level ')' and an unclosed '('
  // both give false. "a)" fails at the ')', and "(a" fails at the end.
  bool ParseLevel(std::vector<Node>& out, bool nested) {
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c == ')') {
        ++pos_;
        return nested;
      }
      if (c == '(') {
        ++pos_;
        Node g;
        g.kind = Tok::kGroup;
        // A failed inner level ends the whole parse and drops the group built so far, leaving out
        // with only the nodes read before it.
        if (!ParseLevel(g.kids, true)) return false;
        out.push_back(std::move(g));
        continue;
      }
      out.push_back(Next());
    }
    return !nested;
  }

  Node Next() {
    const size_t start = pos_;
    const char c = s_[pos_];
    Node n;
    auto take = [&](Tok kind) {
      n.kind = kind;
      n.text = s_.substr(start, pos_ - start);
      return n;
    };
    const auto next_is = [&](size_t at, char want) { return at < s_.size() && s_[at] == want; };
    if (static_cast<unsigned char>(c) <= ' ') {
      while (pos_ < s_.size() && static_cast<unsigned char>(s_[pos_]) <= ' ') ++pos_;
      return take(Tok::kSpace);
    }
    if (c == '-' && next_is(pos_ + 1, '-')) {
      while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
      return take(Tok::kSpace);
    }
    if (c == '/' && next_is(pos_ + 1, '*')) {
      const size_t end = s_.find("*/", pos_ + 2);
      pos_ = end == std::string_view::npos ? s_.size() : end + 2;
      return take(Tok::kSpace);
    }
    // An N'...' literal keeps its prefix in the kString text.
    if (c == '\'' || ((c == 'N' || c == 'n') && next_is(pos_ + 1, '\''))) {
      pos_ += c == '\'' ? 1 : 2;
      SkipQuoted('\'');
      return take(Tok::kString);
    }
    if (c == '[') {
      ++pos_;
      SkipQuoted(']');
      return take(Tok::kName);
    }
    if (c == '"' || c == '`') {
      ++pos_;
      SkipQuoted(c);
      return take(Tok::kName);
    }
    if (c == '?') {
      ++pos_;
      // markers_ is shared by every level of the recursion, so markers are numbered in text order
      // across groups.
      n.marker = static_cast<uint16_t>(markers_++);
      return take(Tok::kMarker);
    }
    // Digits and dots are taken in any mix, then an exponent only when a digit follows the 'e' and
    // its sign. "1.5e-3" is one number, while "1e" is the number "1" followed by the word "e".
    if (IsDigit(c) || (c == '.' && pos_ + 1 < s_.size() && IsDigit(s_[pos_ + 1]))) {
      while (pos_ < s_.size() && (IsDigit(s_[pos_]) || s_[pos_] == '.')) ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
        size_t p = pos_ + 1;
        if (p < s_.size() && (s_[p] == '+' || s_[p] == '-')) ++p;
        if (p < s_.size() && IsDigit(s_[p])) {
          pos_ = p;
          while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
        }
      }
      return take(Tok::kNumber);
    }
    if (IsWordByte(static_cast<unsigned char>(c))) {
      while (pos_ < s_.size() && IsWordByte(static_cast<unsigned char>(s_[pos_]))) ++pos_;
      return take(Tok::kWord);
    }
    ++pos_;
    return take(Tok::kPunct);
  }

  // Moves past the closing quote; a doubled quote is part of the text.
  void SkipQuoted(char close) {
    while (pos_ < s_.size()) {
      if (s_[pos_] == close) {
        if (pos_ + 1 < s_.size() && s_[pos_ + 1] == close) {
          pos_ += 2;
          continue;
        }
        ++pos_;
        return;
      }
      ++pos_;
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
  size_t markers_ = 0;
};

}  // namespace

Parsed ParseSql(std::string_view sql) {
  Parsed p;
  Parser parser(sql);
  p.balanced = parser.ParseAll(p.nodes);
  p.markers = parser.markers();
  return p;
}

bool IsWord(const Node& n, std::string_view w) { return n.kind == Tok::kWord && EqualsIgnoreCase(n.text, w); }
bool IsPunct(const Node& n, char c) { return n.kind == Tok::kPunct && n.text.size() == 1 && n.text[0] == c; }

// Index of the next node at or after i that is not blank; seq.size() when none.
size_t SkipSpace(Seq seq, size_t i) {
  while (i < seq.size() && seq[i].kind == Tok::kSpace) ++i;
  return i;
}

Seq Trimmed(Seq seq) {
  size_t b = 0, e = seq.size();
  while (b < e && seq[b].kind == Tok::kSpace) ++b;
  while (e > b && seq[e - 1].kind == Tok::kSpace) --e;
  return seq.subspan(b, e - b);
}

std::vector<Seq> SplitArgs(Seq kids) {
  std::vector<Seq> args;
  size_t start = 0;
  for (size_t i = 0; i < kids.size(); ++i) {
    if (IsPunct(kids[i], ',')) {
      args.push_back(kids.subspan(start, i - start));
      start = i + 1;
    }
  }
  // The last piece is added only for non-blank content or after a comma. "()" gives no argument,
  // and "(a,)" gives "a" and an empty one.
  if (!Trimmed(kids).empty() || !args.empty()) args.push_back(kids.subspan(start));
  return args;
}

// The function call at seq[i] when seq[i] is a word followed by a group.
const Node* CallGroup(Seq seq, size_t i, size_t* after) {
  // i must be below seq.size(). Blanks may sit between the word and its group, as in "COUNT (*)",
  // and *after is written only on a match.
  if (seq[i].kind != Tok::kWord) return nullptr;
  const size_t g = SkipSpace(seq, i + 1);
  if (g >= seq.size() || seq[g].kind != Tok::kGroup) return nullptr;
  *after = g + 1;
  return &seq[g];
}

}  // namespace brivel::db::sql
