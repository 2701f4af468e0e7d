/*
 * Tests the number scheme at two levels: ComposeOrderNumber alone with fixed series values, and
 * the number methods of the three caches against a test database, with a manual clock so the date
 * part is known. The database tests cover one daily series per prefix, the empty result and error
 * line when the database is down, and distinct numbers under concurrent callers.
 */
#include "cache/order_number.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "cache/order_actives.h"
#include "cache/order_details.h"
#include "cache/order_pays.h"
#include "cache/testing/test_db.h"

namespace brivel::cache {
namespace {

TEST(OrderNumberTest, ComposeKeepsTheLastSixOfTheSeries) {
  struct {
    std::string ret;
    int random;
    std::string expected;
  } cases[] = {
      {"42", 7, "NO20240115000042007"},
      {"1234567", 999, "NO20240115234567999"},  // longer than six digits: its last six
      {"", 1, "NO20240115000000001"},           // empty: zeros
      {"abc", 100, "NO20240115000abc100"},      // not a number: kept as text, as the database gave it
  };
  for (const auto& c : cases) EXPECT_EQ(ComposeOrderNumber("NO20240115", c.ret, c.random), c.expected) << c.ret;
}

class OrderNumberDbTest : public ::testing::Test {
 protected:
  // clock_ is declared before scoped_, so it is built first and outlives the ScopedClock that
  // makes Clock() return it.
  ManualClock clock_{DateTime::Encode(2024, 1, 15, 11, 30)};
  ScopedClock scoped_{clock_};
  testing::TestDatabase db_;
};

TEST_F(OrderNumberDbTest, EachKindDrawsItsOwnDailySeries) {
  Tt_s_order_actives orders;
  Tt_s_order_details details;
  Tt_s_order_pays pays;
  // A braced list is evaluated left to right, so the two orders.GetNewSN calls are drawn in that
  // order and must give 000001 and then 000002, while "ND" and "PI" start their own series at
  // 000001.
  struct {
    std::string number;
    std::string head;
  } cases[] = {
      {orders.GetNewSN(), "NO20240115000001"},
      {orders.GetNewSN(), "NO20240115000002"},
      {details.GetNewSN(), "ND20240115000001"},
      {pays.GetNewPayID(), "PI20240115000001"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.number.size(), 19u) << c.number;
    EXPECT_EQ(c.number.substr(0, 16), c.head);
    // The last three characters are the random tail, which must lie in 1..999.
    const int tail = std::stoi(c.number.substr(16));
    EXPECT_GE(tail, 1);
    EXPECT_LE(tail, 999);
  }
  // One second into the next day the key takes the new date and its series starts again at 000001.
  clock_.Set(DateTime::Encode(2024, 1, 16, 0, 0, 1));
  EXPECT_EQ(orders.GetNewSN().substr(0, 16), "NO20240116000001");
}

TEST_F(OrderNumberDbTest, FailureGivesEmptyTextAndTheErrorLine) {
  std::vector<std::string> lines;
  // Only error-level lines are kept, so other log traffic does not disturb the exact comparison
  // below.
  GPlatLog().SetObserver([&lines](int level, std::string_view msg) {
    if (level == llError) lines.emplace_back(msg);
  });
  db_.GoDown();
  Tt_s_order_actives orders;
  Tt_s_order_details details;
  Tt_s_order_pays pays;
  EXPECT_EQ(orders.GetNewSN(), "");
  EXPECT_EQ(details.GetNewSN(), "");
  EXPECT_EQ(pays.GetNewPayID(), "");
  // Removed before the check and before lines goes out of scope, since the observer holds a
  // reference to it.
  GPlatLog().SetObserver(nullptr);
  EXPECT_EQ(lines, (std::vector<std::string>{"Tt_s_order_actives.GetNewSN 获取失败 sKey : [NO20240115]",
                                             "Tt_s_order_details.GetNewSN 获取失败 sKey : [ND20240115]",
                                             "Tt_s_order_pays.GetNewPayID 获取失败 - sKey : [PI20240115]"}));
}

TEST_F(OrderNumberDbTest, ConcurrentCallersNeverShareANumber) {
  // Two caches (two locks) so that only the database orders the callers.
  Tt_s_order_actives a, b;
  std::mutex mu;
  std::set<std::string> numbers;
  std::vector<std::string> all;  // every number drawn, for the failure message
  size_t drawn = 0;
  std::string failures;  // what the database said when a draw failed
  GSQLPoolLog().SetObserver([&](int, std::string_view m) {
    std::lock_guard lock(mu);
    failures += std::string(m) + "\n";
  });
  std::vector<std::thread> threads;
  // 16 threads draw two numbers each, 32 draws in all; even threads use a and odd ones b.
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      Tt_s_order_actives& orders = t % 2 == 0 ? a : b;
      for (int i = 0; i < 2; ++i) {
        std::string n = orders.GetNewSN();
        std::lock_guard lock(mu);
        ++drawn;
        all.push_back(n);
        if (!n.empty()) numbers.insert(n.substr(0, 16));  // the random tail cannot hide a repeat
      }
    });
  }
  for (auto& th : threads) th.join();
  GSQLPoolLog().SetObserver(nullptr);
  EXPECT_EQ(drawn, 32u);
  std::string drawn_text;
  for (const auto& n : all) drawn_text += "[" + n + "] ";
  // An empty draw is counted in drawn but not inserted, so a failed draw, like a repeat, leaves
  // fewer than 32 entries; the message lists every draw and what the pool logged.
  EXPECT_EQ(numbers.size(), 32u) << drawn_text << "\n" << failures;
}

}  // namespace
}  // namespace brivel::cache
