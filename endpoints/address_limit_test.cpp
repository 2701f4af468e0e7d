/*
 * Drives AddressLimit with a manual clock and collects every log line through the log observer.
 * The tests check per-address counting, release, the unlimited mode, the once-a-minute refusal
 * lines and the key for mapped IPv4 addresses.
 */
#include "endpoints/address_limit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/clock.h"
#include "base/log.h"

namespace brivel::endpoints {
namespace {

class AddressLimitTest : public ::testing::Test {
 protected:
  AddressLimitTest() {
    // Lines are kept in order, so the tests can compare the exact sequence written.
    log_.SetObserver([this](int, std::string_view msg) { lines_.emplace_back(msg); });
  }

  // The clock starts at 0 and is installed for the test's lifetime; the window checks rely on
  // Refuse's Clock() reading it, so Advance moves time exactly.
  ManualClock clock_{DateTime::FromMs(0)};
  ScopedClock scoped_{clock_};
  THSLog log_;
  std::vector<std::string> lines_;
};

TEST_F(AddressLimitTest, EachAddressHoldsAtMostItsLimit) {
  AddressLimit limit("TcpSVR", 2, log_);
  EXPECT_TRUE(limit.TryAcquire("10.0.0.1"));
  EXPECT_TRUE(limit.TryAcquire("10.0.0.1"));
  EXPECT_FALSE(limit.TryAcquire("10.0.0.1"));
  EXPECT_TRUE(limit.TryAcquire("10.0.0.2"));  // another address is not affected
  EXPECT_EQ(limit.Held("10.0.0.1"), 2u);
  limit.Release("10.0.0.1");
  EXPECT_TRUE(limit.TryAcquire("10.0.0.1"));
  EXPECT_EQ(limit.Refused(), 1u);
  // Releasing an address that was never admitted leaves no entry behind.
  limit.Release("10.0.0.9");  // never admitted: nothing happens
  EXPECT_EQ(limit.Held("10.0.0.9"), 0u);

  AddressLimit none("TcpSVR", 0, log_);
  // With limit 0 any number of acquisitions from one address succeeds.
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(none.TryAcquire("10.0.0.1"));
}

TEST_F(AddressLimitTest, RefusalsAreLoggedOnceAMinutePerAddress) {
  AddressLimit limit("HttpSVR", 1, log_);
  ASSERT_TRUE(limit.TryAcquire("10.0.0.1"));
  ASSERT_TRUE(limit.TryAcquire("10.0.0.2"));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(limit.TryAcquire("10.0.0.1"));
  EXPECT_FALSE(limit.TryAcquire("10.0.0.2"));
  const std::string line1 = "HttpSVR: connection from 10.0.0.1 refused: 1 connections from that address are open";
  const std::string line2 = "HttpSVR: connection from 10.0.0.2 refused: 1 connections from that address are open";
  EXPECT_EQ(lines_, (std::vector<std::string>{line1, line2}));

  // At 59999 ms the window is still open, so this fourth refusal is held back too, making 3.
  clock_.Advance(AddressLimit::kLogWindowMs - 1);
  EXPECT_FALSE(limit.TryAcquire("10.0.0.1"));
  EXPECT_EQ(lines_.size(), 2u);
  clock_.Advance(1);
  // At 60000 ms the window has ended, so 3 held back plus this one gives "repeated 4 times".
  // line_ms resets, so the next refusal is held back again. The refusal total is 3 + 1 + 1 + 1 + 1
  // = 7.
  EXPECT_FALSE(limit.TryAcquire("10.0.0.1"));  // the minute is over: the count of the held-back ones
  EXPECT_FALSE(limit.TryAcquire("10.0.0.1"));
  ASSERT_EQ(lines_.size(), 3u);
  EXPECT_EQ(lines_[2], line1 + " (repeated 4 times)");
  EXPECT_EQ(limit.Refused(), 7u);
}

TEST(AddressKeyTest, AMappedIPv4AddressCountsAsIPv4) {
  namespace ip = boost::asio::ip;
  EXPECT_EQ(AddressKey(ip::make_address("::ffff:10.1.2.3")), "10.1.2.3");
  EXPECT_EQ(AddressKey(ip::make_address("10.1.2.3")), "10.1.2.3");
  EXPECT_EQ(AddressKey(ip::make_address("fe80::1")), "fe80::1");
}

}  // namespace
}  // namespace brivel::endpoints
