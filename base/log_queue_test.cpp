#include "base/log_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace brivel {
namespace {

// A line of `producer`, numbered n; every tenth is longer than a slot holds.
size_t Push(LogQueue& q, int producer, int n) {
  std::string text = std::to_string(n);
  if (n % 10 == 9) text += std::string(LogQueue::kInlineText, '+');
  return q.Push(n, static_cast<uint8_t>(producer), text);
}
std::string Expected(int64_t n) {
  std::string text = std::to_string(n);
  if (n % 10 == 9) text += std::string(LogQueue::kInlineText, '+');
  return text;
}

TEST(LogQueueTest, AFullQueueDropsTheOldestAndSaysSo) {
  LogQueue q(3);  // rounded up to 4
  EXPECT_EQ(q.Capacity(), 4u);
  for (int i = 6; i < 10; ++i) EXPECT_EQ(Push(q, 0, i), 0u);
  EXPECT_EQ(Push(q, 0, 10), 1u);
  EXPECT_EQ(Push(q, 0, 11), 1u);
  std::vector<std::string> out;
  for (LogEntry e; q.Pop(e);) out.push_back(e.text);
  EXPECT_EQ(out, (std::vector<std::string>{"8", Expected(9), "10", "11"}));
  EXPECT_EQ(q.SizeApprox(), 0u);
}

// Producers race each other and a consumer: every line arrives once, in the
// order its producer posted it, or is counted as dropped.
TEST(LogQueueTest, ConcurrentProducersLoseNothingUncounted) {
  constexpr int kProducers = 4;
  constexpr int kLines = 50000;
  LogQueue q(256);  // small, so that it overflows now and then
  std::atomic<int> dropped{0};
  std::atomic<int> running{kProducers};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kLines; ++i) {
        dropped.fetch_add(static_cast<int>(Push(q, p, i)));
      }
      running.fetch_sub(1);
    });
  }
  std::vector<int> last(kProducers, -1);
  int received = 0;
  bool ordered = true;
  LogEntry e;
  while (running.load() > 0 || q.SizeApprox() > 0) {
    while (q.Pop(e)) {
      ++received;
      ordered = ordered && e.unix_ns > last[e.level];
      last[e.level] = static_cast<int>(e.unix_ns);
      ordered = ordered && e.text == Expected(e.unix_ns);
    }
  }
  for (auto& t : producers) t.join();
  while (q.Pop(e)) ++received;
  EXPECT_TRUE(ordered);
  EXPECT_EQ(received + dropped.load(), kProducers * kLines);
}

}  // namespace
}  // namespace brivel
