/*
 * Drives NoticeList with a ManualClock, installed by ScopedClock, so the elapsed times that decide
 * whether a notice is due are exact. The tests cover announce, acknowledge and remove; the 3 s and
 * 15 s resend rhythm; and removal of an entry whose send fails.
 */
#include "terminal/notice_list.h"

#include <gtest/gtest.h>

#include "base/clock.h"

namespace brivel::link {
namespace {

// The empty id is ignored. "5" is announced twice, but it stays a single entry, so the list holds
// "5" and "6". Removing "5" leaves "6".
TEST(NoticeListTest, AnnounceAcknowledgeAndFetch) {
  ManualClock clock(DateTime::Encode(2026, 12, 9, 11, 0));
  ScopedClock scope(clock);
  NoticeList list;
  list.UpdateNotif(0, "");
  list.UpdateNotif(0, "5");
  list.UpdateNotif(0, "6");
  list.UpdateNotif(0, "5");  // a repeat resets, never duplicates
  EXPECT_EQ(list.Snapshot().size(), 2u);
  EXPECT_TRUE(list.NotifPending("5"));
  list.UpdateNotif(1, "5");
  EXPECT_FALSE(list.NotifPending("5"));
  list.UpdateNotif(1, "7");  // unknown: nothing
  list.UpdateNotif(2, "5");
  const auto left = list.Snapshot();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].sPosid, "6");
}

// The trace runs as follows. At +3001 ms the first send happens and is re-stamped. Another 3001 ms
// gives the second send. The acknowledgement then re-stamps the entry. After 14000 ms more, 14000
// is not greater than 15000, so nothing is sent. After 1001 ms more, 15001 is greater than 15000,
// so the third send happens.
TEST(NoticeListTest, ResentEvery3sUntilAcknowledgedThenEvery15s) {
  ManualClock clock(DateTime::Encode(2026, 12, 9, 11, 0));
  ScopedClock scope(clock);
  NoticeList list;
  std::vector<std::string> sent;
  auto send = [&](uint8_t kind, const std::string& pos) {
    EXPECT_EQ(kind, 1);
    sent.push_back(pos);
    return true;
  };
  int index = 0;
  EXPECT_FALSE(list.CheckNotifList(index, send));  // empty
  list.UpdateNotif(0, "5");
  // The cursor is now 1, which equals the list size.
  EXPECT_TRUE(list.CheckNotifList(index, send));   // not due yet, index moves on
  EXPECT_FALSE(list.CheckNotifList(index, send));  // past the end: back to 0
  EXPECT_EQ(index, 0);
  clock.Advance(3001);
  EXPECT_TRUE(list.CheckNotifList(index, send));
  EXPECT_EQ(sent.size(), 1u);
  index = 0;
  clock.Advance(3001);
  list.CheckNotifList(index, send);
  EXPECT_EQ(sent.size(), 2u);
  list.UpdateNotif(1, "5");
  index = 0;
  clock.Advance(14000);
  list.CheckNotifList(index, send);
  EXPECT_EQ(sent.size(), 2u);  // acknowledged: 15 s rhythm
  index = 0;
  clock.Advance(1001);
  list.CheckNotifList(index, send);
  EXPECT_EQ(sent.size(), 3u);
}

TEST(NoticeListTest, EntryOfATerminalThatIsNotLiveIsDropped) {
  ManualClock clock(DateTime::Encode(2026, 12, 9, 11, 0));
  ScopedClock scope(clock);
  NoticeList list;
  list.UpdateNotif(0, "5");
  list.UpdateNotif(0, "6");
  clock.Advance(3001);
  int index = 0;
  // The send fails, so "5" is removed and "6" moves into place 0. The call still returns true.
  EXPECT_TRUE(list.CheckNotifList(index, [](uint8_t, const std::string&) { return false; }));
  EXPECT_EQ(index, 0);  // the removed entry's place is taken by the last one
  ASSERT_EQ(list.Snapshot().size(), 1u);
  EXPECT_EQ(list.Snapshot()[0].sPosid, "6");
}

}  // namespace
}  // namespace brivel::link
