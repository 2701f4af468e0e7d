/*
 * Tests the Prometheus text writer and the metric primitives: escaping and number formatting of
 * exposition lines, cumulative histogram buckets, labelled counters under concurrent increments
 * and past their slot limit, and the day-tagged counter's reset. Each test builds its own object,
 * so none touches the shared ServiceMetrics.
 */
#include "base/metrics.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

#include "base/prom_text.h"

namespace brivel {
namespace {

TEST(PromTextTest, FamiliesSamplesAndEscapes) {
  PromText t;
  // Help text escapes the backslash and line feed, but a double quote would stay as is.
  t.Family("x_total", "Help with \\ and\nnewline.", "counter");
  // The first label value holds a quote, a backslash and a line feed, each escaped; the non-ASCII
  // value passes through byte for byte.
  t.Sample("x_total", {{"a", "q\"uo\\te\nz"}, {"b", "设备"}}, uint64_t{7});
  t.Sample("y", -3.5);
  EXPECT_EQ(t.Text(),
            "# HELP x_total Help with \\\\ and\\nnewline.\n# TYPE x_total counter\n"
            "x_total{a=\"q\\\"uo\\\\te\\nz\",b=\"设备\"} 7\ny -3.5\n");
}

TEST(PromTextTest, ValuesReadBackExactly) {
  struct {
    double v;
    const char* text;
  } cases[] = {{0, "0"},
               {1, "1"},
               {0.0005, "0.0005"},
               {2.5, "2.5"},
               {1e21, "1e+21"},
               {1.0 / 0.0, "+Inf"},
               {-1.0 / 0.0, "-Inf"},
               {0.0 / 0.0, "NaN"}};
  // The text must match exactly, with the infinities and NaN spelt the way the format requires.
  for (const auto& c : cases) EXPECT_EQ(PromText::FormatValue(c.v), c.text) << c.v;
}

TEST(PromTextTest, HistogramHasBucketsSumAndCount) {
  PromText t;
  // Three cumulative counts for two bounds: the third becomes le="+Inf" and also the _count.
  t.Histogram("h_seconds", {{"route", "device"}}, {0.1, 1}, {2, 3, 4}, 1.25);
  EXPECT_EQ(t.Text(),
            "h_seconds_bucket{route=\"device\",le=\"0.1\"} 2\nh_seconds_bucket{route=\"device\",le=\"1\"} 3\n"
            "h_seconds_bucket{route=\"device\",le=\"+Inf\"} 4\nh_seconds_sum{route=\"device\"} 1.25\n"
            "h_seconds_count{route=\"device\"} 4\n");
}

TEST(MetricsTest, HistogramBucketsAreCumulative) {
  metrics::Histogram h;
  h.ObserveMicros(100);      // 0.0001 s: first bucket
  // 1000 us is exactly 0.001 s, the second bound, so it counts there and not in the next bucket.
  h.ObserveMicros(1000);     // exactly 0.001: its own bound
  h.ObserveMicros(9000000);  // above every bound
  const auto s = h.Read();
  EXPECT_EQ(s.cumulative[0], 1u);
  EXPECT_EQ(s.cumulative[1], 2u);
  // The last finite bound, 2.5 s, still holds 2: the 9 s observation lands only in +Inf.
  EXPECT_EQ(s.cumulative[metrics::Histogram::kBounds.size() - 1], 2u);
  EXPECT_EQ(s.cumulative.back(), 3u);
  EXPECT_EQ(s.count, 3u);
  // 100 + 1000 + 9000000 us = 9001100 us = 9.0011 s.
  EXPECT_DOUBLE_EQ(s.sum_seconds, 9.0011);
}

TEST(MetricsTest, LabeledCountersCountFromManyThreads) {
  metrics::LabeledCounters c;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&c] {
      // Four threads of 10000 increments, split between two keys, give 20000 per key.
      for (int i = 0; i < 10000; ++i) c.Inc(i % 2 == 0 ? "even" : "odd");
    });
  }
  for (auto& t : threads) t.join();
  std::map<std::string, uint64_t> seen;
  c.ForEach([&](std::string_view k, uint64_t v) { seen[std::string(k)] = v; });
  EXPECT_EQ(seen, (std::map<std::string, uint64_t>{{"even", 20000}, {"odd", 20000}}));
}

TEST(MetricsTest, LabeledCountersOverflowInsteadOfGrowing) {
  metrics::LabeledCounters c;
  // 522 distinct keys: the first 512 fill every slot and the last 10 go to overflow.
  for (size_t i = 0; i < metrics::LabeledCounters::kSlots + 10; ++i) c.Inc("k" + std::to_string(i));
  // One byte over kKeyMax also counts under overflow, making 11.
  c.Inc(std::string(metrics::LabeledCounters::kKeyMax + 1, 'x'));
  size_t keys = 0;
  uint64_t overflow = 0;
  c.ForEach([&](std::string_view k, uint64_t v) {
    if (k == metrics::LabeledCounters::kOverflowKey) {
      overflow = v;
    } else {
      ++keys;
    }
  });
  EXPECT_EQ(keys, metrics::LabeledCounters::kSlots);
  EXPECT_EQ(overflow, 11u);
}

TEST(MetricsTest, DailyCounterStartsAgainOnANewDay) {
  metrics::DailyCounter d;
  d.Inc(100);
  d.Inc(100);
  EXPECT_EQ(d.Value(100), 2u);
  // A day other than the stored one reads 0.
  EXPECT_EQ(d.Value(101), 0u);
  d.Inc(101);
  EXPECT_EQ(d.Value(101), 1u);
  // Counting day 101 replaced day 100's count.
  EXPECT_EQ(d.Value(100), 0u);
}

}  // namespace
}  // namespace brivel
