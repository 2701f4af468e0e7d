/*
 * Splits a text written in the SQL Server form into statements and hands each to EmitStatement for
 * the target dialect. ParseSql builds a node list in which each parenthesised group keeps its
 * contents as kids. The split happens only at a ";" outside open BEGIN or CASE blocks. Each
 * statement records the caller parameter of each marker and whether it only reads. MarkerOffsets
 * uses the same parse to find the byte positions of the markers.
 */
#include "db/dialect.h"

#include <algorithm>

#include "db/sql_emitter.h"
#include "db/sql_tokens.h"

namespace brivel::db {

using namespace sql;  // the translator's own tokens and emitter

namespace {

// Looks into a leading group, so "(SELECT 1)" counts as a select. Spaces are skipped and any other
// first node decides.
bool FirstWordIsSelect(Seq seq) {
  for (const Node& n : seq) {
    if (n.kind == Tok::kSpace) continue;
    if (n.kind == Tok::kGroup) return FirstWordIsSelect(n.kids);
    return IsWord(n, "SELECT");
  }
  return false;
}

// Only top-level nodes are checked, so an INTO inside a parenthesised subquery is not seen here.
bool HasWordAtTop(Seq seq, std::string_view w) {
  return std::any_of(seq.begin(), seq.end(), [&](const Node& n) { return IsWord(n, w); });
}

// Each offset is the marker's text pointer minus the source start. This relies on node texts
// pointing into the parsed string itself.
void CollectMarkers(Seq seq, const char* base, std::vector<size_t>& out) {
  for (const Node& n : seq) {
    if (n.kind == Tok::kMarker) out.push_back(static_cast<size_t>(n.text.data() - base));
    if (n.kind == Tok::kGroup) CollectMarkers(n.kids, base, out);
  }
}

}  // namespace

std::vector<size_t> MarkerOffsets(std::string_view sql) {
  std::vector<size_t> out;
  // An unbalanced text still yields the markers read so far.
  CollectMarkers(ParseSql(sql).nodes, sql.data(), out);
  return out;
}

Translation TranslateSql(std::string_view sql, SqlDialect dialect) {
  Translation t;
  const Parsed parsed = ParseSql(sql);
  if (!parsed.balanced) {
    // Unreadable: hand it over as written and let the database say why.
    TranslatedStatement st;
    st.text = std::string(sql);
    t.marker_count = parsed.markers;
    for (size_t i = 0; i < t.marker_count; ++i) st.params.push_back(static_cast<uint16_t>(i));
    t.statements.push_back(std::move(st));
    return t;
  }
  t.marker_count = parsed.markers;
  const Seq all(parsed.nodes);
  size_t start = 0;
  int block = 0;  // open BEGIN ... END and CASE ... END: a ";" inside does not end the statement
  // Runs one step past the end, so the last part is emitted even without a closing ";".
  for (size_t i = 0; i <= all.size(); ++i) {
    if (i < all.size()) {
      const Node& n = all[i];
      if (n.kind == Tok::kWord) {
        const size_t next = SkipSpace(all, i + 1);
        const Node* after = next < all.size() ? &all[next] : nullptr;
        const auto after_is = [&](std::initializer_list<std::string_view> words) {
          if (!after) return false;
          for (std::string_view w : words) {
            if (IsWord(*after, w)) return true;
          }
          return false;
        };
        // A BEGIN followed by ";" or by a transaction word is a statement of its own and opens no
        // block. An END followed by IF, WHILE, LOOP or REPEAT closes an inner construct, not a
        // block. In "BEGIN IF 1 THEN SELECT 1; END IF; SELECT CASE WHEN 1 THEN 2 END; END;" the
        // count rises to 1 at BEGIN and stays at 1 through END IF. CASE takes it to 2 and its END
        // back to 1. Only the last END reaches 0, so only the last ";" splits.
        if (IsWord(n, "CASE")) {
          ++block;
        } else if (IsWord(n, "BEGIN") && !(after && IsPunct(*after, ';')) &&
                   !after_is({"TRAN", "TRANSACTION", "IMMEDIATE", "DEFERRED", "EXCLUSIVE", "WORK", "DISTRIBUTED"})) {
          ++block;
        } else if (IsWord(n, "END") && block > 0 && !after_is({"IF", "WHILE", "LOOP", "REPEAT"})) {
          --block;
        }
      }
      if (block > 0 || !IsPunct(n, ';')) continue;
    }
    const Seq part = all.subspan(start, i - start);
    start = i + 1;
    // Parts holding only spaces, as in "  ;  " or after a closing ";", yield no statement.
    if (Trimmed(part).empty()) continue;
    Emitted e = EmitStatement(part, dialect);
    TranslatedStatement st;
    st.text = std::move(e.text);
    st.params = std::move(e.params);
    // For example, "insert into t select * from u" starts with INSERT and "SELECT a INTO b FROM t"
    // has a top-level INTO, so neither is read-only.
    st.read_only = FirstWordIsSelect(part) && !HasWordAtTop(part, "INTO");
    t.statements.push_back(std::move(st));
  }
  return t;
}

}  // namespace brivel::db
