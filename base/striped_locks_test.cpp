/*
 * Tests StripedLocks for exclusion without deadlock on overlapping key sets, for a key named
 * twice, and for order claims.
 */
#include "base/striped_locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace brivel {
namespace {

TEST(StripedLocks, OverlappingSetsInAnyOrderDoNotDeadlock) {
  StripedLocks locks;
  std::atomic<int> inside{0};
  int max_inside = 0;
  std::mutex m;
  auto work = [&](const char* a, const char* b) {
    for (int i = 0; i < 2000; ++i) {
      // The threads name the keys in opposite orders. Lock takes the stripes sorted, so both wait
      // on the same first stripe rather than each holding one.
      auto held = locks.Lock({a, b});
      const int n = ++inside;
      {
        std::lock_guard<std::mutex> g(m);
        max_inside = std::max(max_inside, n);
      }
      --inside;
    }
  };
  std::thread t1(work, "tag:A", "cid:1");
  std::thread t2(work, "cid:1", "tag:A");
  t1.join();
  t2.join();
  EXPECT_EQ(max_inside, 1);
}

TEST(StripedLocks, AKeyNamedTwiceIsLockedOnce) {
  StripedLocks locks;
  // Locking one std::mutex twice on a thread would hang or worse. Getting past this line shows the
  // duplicate was taken once, and LockOrder after Unlock shows it was freed.
  auto held = locks.Lock({"order:NO1", "order:NO1"});
  held.Unlock();
  auto again = locks.LockOrder("NO1");
  SUCCEED();
}

TEST(StripedLocks, ClaimIsExclusiveUntilReleased) {
  StripedLocks locks;
  EXPECT_TRUE(locks.Claim("NO1"));
  EXPECT_FALSE(locks.Claim("NO1"));
  EXPECT_TRUE(locks.Claimed("NO1"));
  locks.Unclaim("NO1");
  EXPECT_FALSE(locks.Claimed("NO1"));
}

}  // namespace
}  // namespace brivel
