#include "db/lru_cache.h"

#include <gtest/gtest.h>

#include <vector>

namespace brivel::db {
namespace {

TEST(LruCacheTest, DropsTheLeastRecentlyUsedAndReleasesEveryValue) {
  std::vector<int> released;
  {
    LruCache<int> cache(2, [&](int& v) { released.push_back(v); });
    cache.Insert("a", 1);
    cache.Insert("b", 2);
    ASSERT_NE(cache.Find("a"), nullptr);  // "b" is now the oldest
    cache.Insert("c", 3);
    EXPECT_EQ(cache.Find("b"), nullptr);
    EXPECT_EQ(*cache.Find("a"), 1);
    EXPECT_EQ(*cache.Find("c"), 3);
    EXPECT_EQ(released, std::vector<int>{2});
    cache.Insert("a", 10);  // replacing releases the old value
    EXPECT_EQ(*cache.Find("a"), 10);
    EXPECT_EQ(cache.size(), 2u);
  }
  EXPECT_EQ(released.size(), 4u);  // 2, 1, then 10 and 3 at the end
}

}  // namespace
}  // namespace brivel::db
