#include "cache/auth.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "base/clock.h"
#include "cache/testing/test_db.h"

namespace brivel::cache {
namespace {

constexpr const char* kInsert =
    "insert into T_B_Client (FClientID, FClientCode, FClientName, FCharger, FYXQ, FToken, FYXQ2, FCreate, FGroupID)"
    " values (?, ?, ?, ?, ?, ?, ?, ?, ?)";

db::Value Stamp(const char* text) { return text == nullptr ? db::Value() : db::Value(text); }

// Wednesday 2026-12-09 11:30.
const DateTime kNow = DateTime::Encode(2026, 12, 9, 11, 30);

class AuthTest : public ::testing::Test {
 protected:
  AuthTest() : clock_(kNow), scoped_(clock_) {}

  void AddClient(int id, const char* code, const char* yxq, const char* token, const char* yxq2, const char* create,
                 const char* groups = "[1]") {
    ASSERT_TRUE(db_.Exec(kInsert, {id, code, "后台", "李工", Stamp(yxq), token, Stamp(yxq2), Stamp(create), groups}));
  }
  // The demo client: valid until 2099, created at the start of 2024, no token yet.
  void AddFreshClient() { AddClient(1, "C-1", "2099-12-31 23:59:59.000", "", nullptr, "2024-01-01 00:00:00.000"); }

  int Issue(const std::string& code, std::string& token, DateTime& time) {
    return auth_.GetAUThToKen(code, token, time, kAuthIssue);
  }
  int Refresh(const std::string& code, const std::string& token, DateTime& time) {
    std::string t = token;
    return auth_.GetAUThToKen(code, t, time, kAuthRefresh);
  }

  testing::TestDatabase db_;
  ManualClock clock_;
  ScopedClock scoped_;
  TAuTh auth_;
};

TEST_F(AuthTest, LoadReadsEveryRowAndLookupsMatchExactly) {
  AddClient(7, "C-7", "2099-12-31 00:00:00.000", "TOKEN-A", "2027-01-01 00:00:00.000", "2024-01-01 00:00:00.000");
  AddClient(8, "C-8", "2099-12-31 00:00:00.000", "", nullptr, "2024-01-01 00:00:00.000");
  AddClient(9, "C-7", "2099-12-31 00:00:00.000", "TOKEN-A", "2027-01-01 00:00:00.000", "2024-01-01 00:00:00.000");
  ASSERT_TRUE(auth_.LoadFromDB());
  ASSERT_EQ(auth_.Count(), 3u);

  const auto c = auth_.LocateByCode("C-7");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->FClientID, 7);  // the first in container order
  EXPECT_EQ(c->FClientName, "后台");
  EXPECT_EQ(c->FYXQ2, DateTime::Encode(2027, 1, 1));
  EXPECT_EQ(auth_.LocateByCode("c-7"), std::nullopt);
  EXPECT_EQ(auth_.LocateByToken("TOKEN-A")->FClientID, 7);
  EXPECT_EQ(auth_.LocateByToken("token-a"), std::nullopt);
  // Client 8 has no token: an empty token finds nobody.
  EXPECT_EQ(auth_.LocateByToken(""), std::nullopt);
  EXPECT_EQ(auth_.LocateByCode("C-8")->FYXQ2, DateTime());  // NULL reads as the zero date-time

  // A failing query keeps the registry as it was.
  db_.GoDown();
  EXPECT_FALSE(auth_.LoadFromDB());
  EXPECT_EQ(auth_.Count(), 3u);
}

TEST_F(AuthTest, TokenValidRefusesAnUnknownOrExpiredToken) {
  AddClient(1, "C-1", "2099-12-31 00:00:00.000", "T-OK", "2026-12-09 11:30:00.000", "2024-01-01 00:00:00.000");
  AddClient(2, "C-2", "2099-12-31 00:00:00.000", "T-OLD", "2026-12-09 11:29:59.999", "2024-01-01 00:00:00.000");
  ASSERT_TRUE(auth_.LoadFromDB());
  EXPECT_TRUE(auth_.TokenValid("T-OK", kNow));  // up to and including its expiry
  EXPECT_FALSE(auth_.TokenValid("T-OLD", kNow));
  EXPECT_TRUE(auth_.LocateByToken("T-OLD"));  // still held, only expired
  EXPECT_FALSE(auth_.TokenValid("T-NONE", kNow));
  EXPECT_FALSE(auth_.TokenValid("", kNow));
}

TEST_F(AuthTest, IssueGivesOneGuidTokenPerCodeCreationAndWritesRowAndLog) {
  AddFreshClient();
  ASSERT_TRUE(auth_.LoadFromDB());

  std::string token;
  DateTime time;
  ASSERT_EQ(Issue("C-1", token, time), kAuthOk);
  EXPECT_TRUE(
      std::regex_match(token, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
      << token;
  EXPECT_EQ(time, DateTime::Encode(2027, 12, 9, 11, 30));
  EXPECT_EQ(auth_.LocateByToken(token)->FClientCode, "C-1");

  const db::DataSet row = db_.Query("select FToken, FYXQ2 from T_B_Client where FClientID = 1");
  ASSERT_EQ(row.RecordCount(), 1u);
  EXPECT_EQ(row.AsString(0, "FToken"), token);
  EXPECT_EQ(row.AsDateTime(0, "FYXQ2"), time);
  const db::DataSet log = db_.Query("select FEvent, Ftype, FMOdule, Fdatetime from T_B_LOG");
  ASSERT_EQ(log.RecordCount(), 1u);
  EXPECT_EQ(log.AsString(0, "FEvent"), "GetNewToken- Code: C-1 Token : " + token.substr(0, 2) + "***(len 36) ");
  EXPECT_EQ(log.AsString(0, "Ftype"), "3");
  EXPECT_EQ(log.AsString(0, "FMOdule"), "httpPost");
  EXPECT_EQ(log.AsDateTime(0, "Fdatetime"), kNow);

  // The code has been exchanged: a second issue is refused and changes nothing.
  clock_.Advance(60000);
  std::string again;
  DateTime again_time;
  EXPECT_EQ(Issue("C-1", again, again_time), kAuthInvalid);
  EXPECT_EQ(again, "");
  EXPECT_EQ(again_time, DateTime());
  EXPECT_EQ(auth_.LocateByCode("C-1")->FToken, token);

  // The administrator re-creates the code: a new token, and the old one can
  // no longer be refreshed.
  ASSERT_TRUE(db_.Exec("update T_B_Client set FCreate = ? where FClientID = 1", {"2026-12-09 11:31:00.000"}));
  ASSERT_TRUE(auth_.LoadFromDB());
  ASSERT_EQ(Issue("C-1", again, again_time), kAuthOk);
  EXPECT_NE(again, token);
  EXPECT_EQ(auth_.LocateByToken(token), std::nullopt);
  DateTime refreshed;
  EXPECT_EQ(Refresh("C-1", token, refreshed), kAuthInvalid);
}

TEST_F(AuthTest, RefreshExtendsAnUnexpiredCurrentTokenOnly) {
  // Issued 2026-06-01 (expiry 2027-06-01); the client's own validity ended in 2025.
  AddClient(1, "C-1", "2025-12-31 00:00:00.000", "T-1", "2027-06-01 08:00:00.000", "2024-01-01 00:00:00.000");
  ASSERT_TRUE(auth_.LoadFromDB());
  struct {
    const char* name;
    std::string code;
    std::string token;
    DateTime now;
    int result;
  } cases[] = {
      {"unknown code", "C-9", "T-1", kNow, kAuthInvalid},
      {"empty token", "C-1", "", kNow, kAuthInvalid},
      {"another token", "C-1", "T-2", kNow, kAuthInvalid},
      {"token case differs", "C-1", "t-1", kNow, kAuthInvalid},
      {"one second after expiry", "C-1", "T-1", DateTime::Encode(2027, 6, 1, 8, 0, 1), kAuthExpired},
      // FYXQ has passed, but refresh does not look at it.
      {"unexpired", "C-1", "T-1", kNow, kAuthOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock_.Set(c.now);
    DateTime time;
    EXPECT_EQ(Refresh(c.code, c.token, time), c.result);
    if (c.result == kAuthOk) {
      EXPECT_EQ(time, DateTime::Encode(2027, 12, 9, 11, 30));
      EXPECT_EQ(auth_.LocateByCode("C-1")->FToken, "T-1");  // the token itself stays
    } else {
      EXPECT_EQ(time, DateTime());
    }
  }
  const db::DataSet log = db_.Query("select FEvent, Ftype from T_B_LOG");
  ASSERT_EQ(log.RecordCount(), 1u);
  EXPECT_EQ(log.AsString(0, "FEvent"), "UpdateToken- Code: C-1 Token : T-***(len 3) ");
  EXPECT_EQ(log.AsString(0, "Ftype"), "4");
  EXPECT_EQ(db_.Query("select FYXQ2 from T_B_Client").AsDateTime(0, "FYXQ2"), DateTime::Encode(2027, 12, 9, 11, 30));

  // A client past its validity gets no new token.
  ASSERT_TRUE(db_.Exec("update T_B_Client set FToken = '', FYXQ2 = NULL"));
  ASSERT_TRUE(auth_.LoadFromDB());
  std::string token;
  DateTime time;
  EXPECT_EQ(Issue("C-1", token, time), kAuthExpired);
  EXPECT_EQ(token, "");
}

TEST_F(AuthTest, TwelveMonthsCutBackToTheMonthEnd) {
  struct {
    DateTime now;
    DateTime expiry;
  } cases[] = {
      {DateTime::Encode(2024, 2, 29, 9, 15), DateTime::Encode(2025, 2, 28, 9, 15)},
      {DateTime::Encode(2025, 1, 31, 23, 59, 59, 999), DateTime::Encode(2026, 1, 31, 23, 59, 59, 999)},
      {DateTime::Encode(2026, 12, 31), DateTime::Encode(2027, 12, 31)},
  };
  AddFreshClient();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now.Format("yyyy-mm-dd hh:nn:ss.zzz"));
    ASSERT_TRUE(db_.Exec("update T_B_Client set FToken = '', FYXQ2 = NULL"));
    ASSERT_TRUE(auth_.LoadFromDB());
    clock_.Set(c.now);
    std::string token;
    DateTime time;
    ASSERT_EQ(Issue("C-1", token, time), kAuthOk);
    EXPECT_EQ(time, c.expiry);
    DateTime refreshed;
    ASSERT_EQ(Refresh("C-1", token, refreshed), kAuthOk);
    EXPECT_EQ(refreshed, c.expiry);
  }
}

// Mended: a token whose row could not be written is not kept in memory
// either (the client is told "invalid" and never receives it, and must be
// able to ask again).
TEST_F(AuthTest, AFailedWriteLeavesTheClientAsItWas) {
  AddClient(1, "C-1", "2099-12-31 00:00:00.000", "T-1", "2027-06-01 08:00:00.000", "2024-01-01 00:00:00.000");
  AddClient(2, "C-2", "2099-12-31 00:00:00.000", "", nullptr, "2024-01-01 00:00:00.000");
  ASSERT_TRUE(auth_.LoadFromDB());
  db_.GoDown();
  DateTime time;
  EXPECT_EQ(Refresh("C-1", "T-1", time), kAuthInvalid);
  EXPECT_EQ(auth_.LocateByCode("C-1")->FYXQ2, DateTime::Encode(2027, 6, 1, 8));
  std::string token;
  EXPECT_EQ(Issue("C-2", token, time), kAuthInvalid);
  EXPECT_EQ(token, "");
  EXPECT_EQ(auth_.LocateByCode("C-2")->FToken, "");

  db_.ComeBack();
  EXPECT_EQ(Issue("C-2", token, time), kAuthOk);
  EXPECT_EQ(auth_.LocateByToken(token)->FClientID, 2);
}

TEST_F(AuthTest, GroupListTakesTheTextsBetweenBrackets) {
  struct {
    const char* groups;
    std::vector<std::string> list;
  } cases[] = {
      {"[A][B]", {"A", "B"}},
      {"[1][2]", {"1", "2"}},
      {"[12]x[3]", {"12", "3"}},
      {"[一楼][2]", {"一楼", "2"}},
      {"[A]", {"A"}},
      {"[]", {}},
      {"AB", {}},
      {"", {}},
      {"[A][]B]", {"A"}},  // "[]" stops the scan
      {"][A]", {}},        // "]" before "[" stops it too
      {"[A", {}},
  };
  int id = 0;
  for (const auto& c : cases) {
    ++id;
    AddClient(id, "C", "2099-12-31 00:00:00.000", ("T" + std::to_string(id)).c_str(), "2099-01-01 00:00:00.000",
              "2024-01-01 00:00:00.000", c.groups);
  }
  ASSERT_TRUE(auth_.LoadFromDB());
  id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.groups);
    std::vector<std::string> list;
    EXPECT_EQ(auth_.GetGroupList("T" + std::to_string(++id), list), !c.list.empty());
    EXPECT_EQ(list, c.list);
  }
  std::vector<std::string> list;
  EXPECT_FALSE(auth_.GetGroupList("nobody", list));
  EXPECT_TRUE(list.empty());
}

// Lookups during reloads see the old list or the new one, never a list in
// between: the table alternates between one and three clients while readers
// look them up.
TEST_F(AuthTest, ReadersNeverSeeAHalfBuiltList) {
  AddClient(1, "C-1", "2099-12-31 00:00:00.000", "T-1", "2099-01-01 00:00:00.000", "2024-01-01 00:00:00.000");
  ASSERT_TRUE(auth_.LoadFromDB());
  std::atomic<bool> stop{false};
  std::atomic<int> odd{0};
  std::vector<std::jthread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const auto all = auth_.Snapshot();
        if (all.size() != 1 && all.size() != 3) ++odd;
        if (!auth_.LocateByToken("T-1")) ++odd;  // client 1 is in both lists
      }
    });
  }
  // No ASSERT while the readers run: they must be stopped before returning.
  for (int round = 0; round < 40; ++round) {
    if (round % 2 == 0) {
      EXPECT_TRUE(db_.Exec(kInsert, {2, "C-2", "", "", "2099-12-31", "T-2", "2099-01-01", "2024-01-01", "[1]"}));
      EXPECT_TRUE(db_.Exec(kInsert, {3, "C-3", "", "", "2099-12-31", "T-3", "2099-01-01", "2024-01-01", "[1]"}));
    } else {
      EXPECT_TRUE(db_.Exec("delete from T_B_Client where FClientID > 1"));
    }
    EXPECT_TRUE(auth_.LoadFromDB());
  }
  stop = true;
  readers.clear();
  EXPECT_EQ(odd.load(), 0);
}

}  // namespace
}  // namespace brivel::cache
