// The SQL tokenizer of the dialect translator (db/dialect.h): a statement
// text as a tree of tokens, each parenthesised group one node with its own
// children, and the small readers the emitter and the statement splitter
// share. Tokens view the source text, which must outlive them.
//
// Pure functions; safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace brivel::db::sql {

enum class Tok { kSpace, kWord, kName, kString, kNumber, kMarker, kPunct, kGroup };

// A token, or a parenthesised group of nodes (kGroup, parentheses not kept).
struct Node {
  Tok kind = Tok::kPunct;
  std::string_view text;
  uint16_t marker = 0;
  std::vector<Node> kids;
};

using Seq = std::span<const Node>;

// A text read into nodes. `balanced` is false when its parentheses do not
// balance (the nodes then hold what was read before the fault); `markers`
// counts the "?" markers read, numbered from 0 in text order.
struct Parsed {
  std::vector<Node> nodes;
  size_t markers = 0;
  bool balanced = true;
};
Parsed ParseSql(std::string_view sql);

bool IsWord(const Node& n, std::string_view w);
bool IsPunct(const Node& n, char c);
// Index of the next node at or after i that is not blank; seq.size() when none.
size_t SkipSpace(Seq seq, size_t i);
// The sequence without blanks at either end.
Seq Trimmed(Seq seq);
// The comma-separated arguments of a group's nodes (none for an empty group).
std::vector<Seq> SplitArgs(Seq kids);
// The function call at seq[i] when seq[i] is a word followed by a group;
// *after is then the index behind the group.
const Node* CallGroup(Seq seq, size_t i, size_t* after);

}  // namespace brivel::db::sql
