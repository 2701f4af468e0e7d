/*
 * Checks that KeyIndex answers first, last and every position in container order, that KeyChanged
 * moves exactly one position, and that keys matching the skip predicate never reach the index.
 */
#include "cache/key_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brivel::cache {
namespace {

struct Row {
  std::string key;
};

// Turns a braced list into a vector so FindAll's answer can be compared in EXPECT_EQ.
std::vector<size_t> V(std::initializer_list<size_t> l) { return l; }

TEST(KeyIndexTest, FirstLastAndAllFollowContainerOrder) {
  const std::vector<Row> rows = {{"a"}, {"b"}, {"a"}, {"c"}, {"a"}};
  KeyIndex<Row> first([](const Row& r) { return r.key; }, IndexOrder::kFirst);
  KeyIndex<Row> last([](const Row& r) { return r.key; }, IndexOrder::kLast);
  first.Rebuild(rows);
  last.Rebuild(rows);

  EXPECT_EQ(first.Find("a"), 0u);
  EXPECT_EQ(last.Find("a"), 4u);
  EXPECT_EQ(first.FindLast("a"), 4u);
  // "a" sits at 0, 2 and 4; FindAll lists them ascending, whichever order the index was built
  // with.
  EXPECT_EQ(first.FindAll("a"), V({0, 2, 4}));
  EXPECT_FALSE(first.Find("z").has_value());
  EXPECT_TRUE(first.FindAll("z").empty());
  // Three distinct keys: a, b and c.
  EXPECT_EQ(first.size(), 3u);
}

TEST(KeyIndexTest, KeyChangedMovesOnePosition) {
  std::vector<Row> rows = {{"a"}, {"b"}, {"a"}};
  KeyIndex<Row> idx([](const Row& r) { return r.key; });
  idx.Rebuild(rows);

  rows[0].key = "b";
  idx.KeyChanged("a", rows[0], 0);
  EXPECT_EQ(idx.Find("a"), 2u);
  // Position 0 is inserted into "b" at its sorted place, ahead of the 1 already there.
  EXPECT_EQ(idx.FindAll("b"), V({0, 1}));

  rows[2].key = "c";
  idx.KeyChanged("a", rows[2], 2);
  EXPECT_FALSE(idx.Find("a").has_value());
  // Removing the last position of "a" erases the key itself, which leaves b and c.
  EXPECT_EQ(idx.size(), 2u);
}

TEST(KeyIndexTest, SkippedKeysAreNeverFound) {
  std::vector<Row> rows = {{""}, {"t1"}, {""}};
  KeyIndex<Row> idx([](const Row& r) { return r.key; }, IndexOrder::kFirst,
                    [](const std::string& k) { return k.empty(); });
  idx.Rebuild(rows);
  EXPECT_FALSE(idx.Find("").has_value());
  EXPECT_EQ(idx.Find("t1"), 1u);

  rows[2].key = "t2";
  // Erase finds no entry for the skipped "" and returns, so only the insert of "t2" happens.
  idx.KeyChanged("", rows[2], 2);
  EXPECT_EQ(idx.Find("t2"), 2u);
  rows[1].key = "";
  idx.KeyChanged("t1", rows[1], 1);
  EXPECT_FALSE(idx.Find("t1").has_value());
  // "t1" loses its only position and is erased, and the new "" is skipped, which leaves only "t2".
  EXPECT_EQ(idx.size(), 1u);
}

}  // namespace
}  // namespace brivel::cache
