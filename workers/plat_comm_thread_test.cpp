/*
 * Drives TPlatCommThread one Turn at a time against a ManualClock, with every network, fetch,
 * refresh and upload hook replaced by a lambda that appends a label to `calls`. Each test sets the
 * platform kind (iPlat) and work mode in `para`, builds a thread, advances the clock and calls
 * Turn. It then compares the recorded labels with Take(), which also empties the list. LogLines
 * watches one log so a test can check how many times a state change was logged. The globals
 * GPlatOffline and GSyncing are shared with the thread and read back after turns. The last test
 * runs the thread on its own thread through Start and StopAndJoin.
 */
#include "workers/plat_comm_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "base/syncing.h"
#include "platform/plat_offline.h"
#include "tests/fakes/fake_catalogue.h"

namespace brivel::workers {
namespace {

// Collects the log lines of one log while alive.
class LogLines {
 public:
  // Installs an observer that copies every message of the log; the mutex keeps lines_ consistent
  // if messages arrive on another thread while Count or CountPrefix reads them.
  explicit LogLines(THSLog& log) : log_(log) {
    log_.SetObserver([this](int, std::string_view m) {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.emplace_back(m);
    });
  }
  // Clearing the observer keeps the log from calling into this object once it is destroyed, so a
  // LogLines must be scoped inside the test that reads it.
  ~LogLines() { log_.SetObserver(nullptr); }
  // Counts only messages equal to the whole text; CountPrefix below is for lines that carry a
  // variable tail.
  int Count(std::string_view text) {
    std::lock_guard<std::mutex> lock(mu_);
    int n = 0;
    for (const auto& l : lines_) n += l == text ? 1 : 0;
    return n;
  }
  int CountPrefix(std::string_view text) {
    std::lock_guard<std::mutex> lock(mu_);
    int n = 0;
    for (const auto& l : lines_) n += l.starts_with(text) ? 1 : 0;
    return n;
  }

 private:
  THSLog& log_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

class PlatCommThreadTest : public ::testing::Test {
 protected:
  // Url_Prepose and Url_ZorelPlat have no trailing slash while url_dishs has one; the expected
  // URLs below depend on that. The merchant id contains a space so the stand-alone poll can be
  // seen sending it form-encoded as "M+1".
  PlatCommThreadTest() {
    para.url_dishs = "http://cat/";
    para.Url_Prepose = "http://pre";
    para.Url_ZorelPlat = "http://zp";
    para.sMerchId = "M 1";
    para.signkey = "sk";
    para.deskey = "123456789012345678901234";
    para.applyid = "A1";
    para.comid = "C1";
  }

  // Hooks that record every call in `calls`; fetches succeed unless listed in `fail`.
  PlatCommHooks Hooks() {
    PlatCommHooks h;
    h.para = &para;
    h.current_meal_code = [this] { return meal_code; };
    // A good beat returns 0 and a bad one -1; the heartbeat tests flip beat_ok between turns to
    // script each beat.
    h.heart_beat = [this](std::string&) { return beat_ok ? 0 : -1; };
    // Serves the change poll of the prepose and stand-alone platforms: with upstream_up false it
    // fails in transport, otherwise it answers change_reply as given.
    h.http_get = [this](const std::string& url, std::string& reply, std::string& err) {
      calls.push_back("get " + url);
      if (!upstream_up) {
        err = "refused";
        return false;
      }
      reply = change_reply;
      return true;
    };
    // Serves the catalogue poll, which must send exactly three form fields; the reply wraps
    // catalogue_content and is built with para.signkey, so the thread's check of the reply uses
    // the same key.
    h.post_form = [this](const std::string& url, const std::vector<std::string>& form, std::string& reply,
                         std::string& err) {
      calls.push_back("post " + url);
      EXPECT_EQ(form.size(), 3u);
      if (!upstream_up) {
        err = "refused";
        return false;
      }
      reply = fakes::BuildCatalogueReply(catalogue_content, para.signkey);
      return true;
    };
    // Makes a fetch hook that records its name and fails only when that name is in `fail`.
    // Catalogue and prepose fetches share names such as "meals" and "dishes", so one entry in
    // `fail` covers both sources.
    auto fetch = [this](std::string name) {
      return [this, name] {
        calls.push_back(name);
        return fail.count(name) == 0;
      };
    };
    // Same as fetch, but the label shows which range was asked for: "(today)" or "(all)".
    auto fetch_day = [this](std::string name) {
      return [this, name](bool only_today) {
        calls.push_back(name + (only_today ? "(today)" : "(all)"));
        return fail.count(name) == 0;
      };
    };
    h.fetch.meals_catalogue = fetch("meals");
    h.fetch.dishes_catalogue = fetch("dishes");
    h.fetch.nutrition_catalogue = fetch("nutrition");
    h.fetch.arrange_catalogue = fetch("arrange");
    h.fetch.machines_prepose = fetch("machines");
    h.fetch.meals_prepose = fetch("meals");
    h.fetch.dishes_prepose = fetch("dishes");
    h.fetch.arrange_prepose = fetch_day("arrange");
    h.fetch.nutrition_plat = fetch("nutrition");
    h.fetch.groups_alone = fetch("groups");
    h.fetch.machines_alone = fetch("machines");
    h.fetch.arrange_alone = fetch_day("arrange_alone");
    h.fetch.arrange_alone_single = fetch_day("arrange_single");
    // The refresh label carries the PlatRefresh value as a number; the expectations pair refresh 0
    // with meals, 1 with arrange, 2 with dishes, 3 with nutrition and 4 with machines.
    h.update_base_info = [this](PlatRefresh k) { calls.push_back("refresh " + std::to_string(static_cast<int>(k))); };
    // Upload hooks always succeed, ignore the stop check and report more_waiting through `more`,
    // which sets the upload rhythm tested below.
    auto upload = [this](std::string name) {
      return [this, name](bool& more, const PlatCommHooks::StopCheck&) {
        calls.push_back(name);
        more = more_waiting;
        return true;
      };
    };
    h.upload_flow = upload("flow");
    h.upload_detail = upload("detail");
    h.upload_detail_old = upload("detail_old");
    h.upload_detail_alone = upload("detail_alone");
    h.tag_category_update = [this] {
      calls.push_back("tag_update");
      return fail.count("tag_update") == 0;
    };
    h.tag_category_relations = [this] {
      calls.push_back("tag_relations");
      return fail.count("tag_relations") == 0;
    };
    return h;
  }

  // Calls since the last Take().
  std::vector<std::string> Take() { return std::exchange(calls, {}); }

  // While `scope` lives the thread reads time from `clock`, so every interval in these tests is
  // crossed only by an explicit Advance.
  ManualClock clock{DateTime::Encode(2026, 12, 9, 11, 0, 0)};
  ScopedClock scope{clock};
  TRunPara para;
  // Changing meal_code between turns forces a full reload, as the meal-code tests show.
  std::string meal_code = "3_1";
  bool beat_ok = true;
  bool upstream_up = true;
  bool more_waiting = false;
  // An empty data object flags nothing, so a poll with this reply fetches nothing new.
  std::string change_reply = R"({"code":"200","data":{}})";
  std::string catalogue_content;
  std::set<std::string> fail;
  std::vector<std::string> calls;
};

using Calls = std::vector<std::string>;

// Each case scripts beats five seconds apart and the offline flag expected after each. In
// "bbbbgggg" the fourth bad beat (index 3) turns it offline, and the fourth good beat (index 7)
// turns it online again. In "bbbgbbb" the good beat restarts the count, so the three bad beats
// after it never reach four.
TEST_F(PlatCommThreadTest, HeartbeatStateChangesAfterFourBeatsInARowEachLoggedOnce) {
  struct Case {
    const char* name;
    const char* beats;    // 'g' good, 'b' bad, one every 5 s
    const char* offline;  // GPlatOffline after each beat
    int offline_logs, online_logs;
  } cases[] = {
      {"four bad beats", "bbbb", "0001", 1, 0},
      {"three bad then good", "bbbgbbb", "0000000", 0, 0},
      {"offline stays, logged once", "bbbbbbbbbbbb", "000111111111", 1, 0},
      {"back online after four good", "bbbbgggg", "00011110", 1, 1},
      {"good beats while online log nothing", "gggggggg", "00000000", 0, 0},
  };
  para.iPlat = 1;
  para.iWorkMode = 1;
  for (const Case& c : cases) {
    LogLines plat(GPlatLog());
    // Set to true before construction to show that a new thread starts online whatever the flag
    // held.
    GPlatOffline.store(true);
    TPlatCommThread t(false, Hooks());
    EXPECT_FALSE(GPlatOffline.load()) << c.name;  // online at creation
    // 4999 ms is one short of the beat interval, so this Turn sends no beat even though beat_ok is
    // now false.
    clock.Advance(4999);
    beat_ok = false;
    t.Turn();  // not yet 5 s: no beat, so still online
    EXPECT_FALSE(GPlatOffline.load()) << c.name;
    // At exactly 5000 ms the next Turn beats, unlike the change poll, which needs more than 5000
    // ms.
    clock.Advance(1);
    for (size_t i = 0; c.beats[i] != 0; ++i) {
      beat_ok = c.beats[i] == 'g';
      t.Turn();
      EXPECT_EQ(GPlatOffline.load(), c.offline[i] == '1') << c.name << " beat " << i;
      clock.Advance(5000);
    }
    EXPECT_EQ(plat.Count("与平台连接状态 - 脱机"), c.offline_logs) << c.name;
    EXPECT_EQ(plat.Count("与平台连接状态 - 联机"), c.online_logs) << c.name;
  }
  // The flag is global, so it is reset for the tests that follow.
  GPlatOffline.store(false);
}

// Work mode 2 makes the flow and detail uploads due, so the test can see them stop while offline
// and resume together once online.
TEST_F(PlatCommThreadTest, OfflineStopsPollsAndUploadsUntilFourGoodBeats) {
  para.iPlat = 1;
  para.iWorkMode = 2;
  beat_ok = false;
  TPlatCommThread t(false, Hooks());
  for (int i = 0; i < 4; ++i) {
    clock.Advance(5000);
    t.Turn();
  }
  EXPECT_TRUE(GPlatOffline.load());
  Take();
  // A whole minute makes the poll and both uploads due, yet an offline thread runs none of them.
  clock.Advance(60000);
  t.Turn();
  EXPECT_EQ(Take(), Calls{});  // offline: no poll, no upload
  beat_ok = true;
  for (int i = 0; i < 3; ++i) {
    clock.Advance(5000);
    t.Turn();
  }
  EXPECT_EQ(Take(), Calls{});
  clock.Advance(5000);
  t.Turn();  // the fourth good beat: online again, and everything due runs
  EXPECT_FALSE(GPlatOffline.load());
  // The fourth good beat restores the online state within the same Turn, and the poll and both
  // uploads, all overdue, run in that Turn.
  EXPECT_EQ(Take(), (Calls{"get http://pre/prepose/api/getChange", "flow", "detail"}));
}

// PORTCHANGEGATHER is a ten-character flag string. Position 1 alone selects dishes, and
// "1111111111" selects all four catalogues in the order meals, dishes, arrange, nutrition. A
// string without a set flag in its first four positions, a string of nine characters, a missing
// member or a reply that is not JSON fetches nothing and logs no sync lines.
TEST_F(PlatCommThreadTest, CatalogueFlagsChooseTheFetches) {
  struct Case {
    const char* name;
    std::string content;
    Calls fetched;
    bool sync_logged;
  } cases[] = {
      {"dishes only", R"({"PORTCHANGEGATHER":"0100000000"})", {"dishes", "refresh 2"}, true},
      {"all four in their order",
       R"({"PORTCHANGEGATHER":"1111111111"})",
       {"meals", "refresh 0", "dishes", "refresh 2", "arrange", "refresh 1", "nutrition", "refresh 3"},
       true},
      {"positions beyond four unused", R"({"PORTCHANGEGATHER":"0000111111"})", {}, false},
      {"nine characters", R"({"PORTCHANGEGATHER":"010000000"})", {}, false},
      {"no member", R"({"OTHER":"0100000000"})", {}, false},
      {"not JSON", "0100000000", {}, false},
  };
  para.iPlat = 0;
  for (const Case& c : cases) {
    TPlatCommThread t(false, Hooks());
    t.Turn();  // the first poll of a run is a full reload, without a request
    EXPECT_EQ(Take(),
              (Calls{"meals", "refresh 0", "dishes", "refresh 2", "arrange", "refresh 1", "nutrition", "refresh 3"}))
        << c.name;
    // Created after the first reload so that its sync lines are not counted against the case.
    LogLines plat(GPlatLog());
    catalogue_content = c.content;
    // 5000 ms is not more than the poll interval; the extra millisecond below makes the poll due.
    clock.Advance(5000);
    t.Turn();
    EXPECT_EQ(Take(), Calls{}) << c.name;  // not more than 5 s yet
    clock.Advance(1);
    t.Turn();
    Calls want{"post http://cat/order/getChangePort"};
    want.insert(want.end(), c.fetched.begin(), c.fetched.end());
    EXPECT_EQ(Take(), want) << c.name;
    // The sync start and end lines appear only when at least one catalogue is fetched.
    EXPECT_EQ(plat.Count("信息同步 - 开始 ......"), c.sync_logged ? 1 : 0) << c.name;
    EXPECT_EQ(plat.Count("信息同步 - 结束 ......"), c.sync_logged ? 1 : 0) << c.name;
    // The sync flag is cleared again once the poll ends, whether or not anything was fetched.
    EXPECT_FALSE(GSyncing.load());
  }
}

// A failed fetch stays pending: dishes fails at the flagged poll, gets no refresh 2, and is
// fetched again at the next poll even though upstream no longer flags it. Only when it succeeds
// does refresh 2 follow, and after that it is not fetched again.
TEST_F(PlatCommThreadTest, AFailedFetchIsRetriedAtEveryPollUntilItSucceeds) {
  para.iPlat = 1;
  para.iWorkMode = 1;
  TPlatCommThread t(false, Hooks());
  t.Turn();
  Take();
  change_reply = R"({"code":"200","data":{"ctItems":true}})";
  fail = {"dishes"};
  clock.Advance(5001);
  t.Turn();
  EXPECT_EQ(Take(), (Calls{"get http://pre/prepose/api/getChange", "dishes", "nutrition", "refresh 3"}));
  change_reply = R"({"code":"200","data":{"ctItems":false}})";  // upstream no longer flags it
  clock.Advance(5001);
  t.Turn();
  EXPECT_EQ(Take(), (Calls{"get http://pre/prepose/api/getChange", "dishes"}));
  fail.clear();
  clock.Advance(5001);
  t.Turn();
  EXPECT_EQ(Take(), (Calls{"get http://pre/prepose/api/getChange", "dishes", "refresh 2"}));
  clock.Advance(5001);
  t.Turn();
  EXPECT_EQ(Take(), (Calls{"get http://pre/prepose/api/getChange"}));
  upstream_up = false;  // a poll that cannot be read fetches nothing
  fail = {"meals"};
  clock.Advance(5001);
  t.Turn();
  EXPECT_EQ(Take(), (Calls{"get http://pre/prepose/api/getChange"}));
}

// Under iPlat 2 a full reload starts with machines and fetches the whole arrangement ("all"). The
// ctBuffetArrange flag later fetches only today's arrangement.
TEST_F(PlatCommThreadTest, ANewMealCodeForcesAFullReloadAndAFailedForcedPollIsRetried) {
  para.iPlat = 2;
  para.iWorkMode = 1;
  const Calls full{"get http://pre/prepose/api/getChange",
                   "machines",
                   "refresh 4",
                   "meals",
                   "refresh 0",
                   "dishes",
                   "refresh 2",
                   "arrange(all)",
                   "refresh 1",
                   "nutrition",
                   "refresh 3"};
  // The first poll of a run is forced; a transport failure keeps it forced, so the next poll five
  // seconds later does the full reload.
  upstream_up = false;
  TPlatCommThread t(false, Hooks());
  t.Turn();  // the first, forced poll fails in transport: still forced 5 s later
  EXPECT_EQ(Take(), Calls{"get http://pre/prepose/api/getChange"});
  upstream_up = true;
  clock.Advance(5001);
  t.Turn();
  EXPECT_EQ(Take(), full);
  change_reply = R"({"code":"200","data":{"ctBuffetArrange":true}})";
  clock.Advance(5001);
  t.Turn();
  EXPECT_EQ(Take(), (Calls{"get http://pre/prepose/api/getChange", "arrange(today)", "refresh 1"}));
  change_reply = R"({"code":"200","data":{}})";
  // A new meal code alone, with nothing flagged, repeats the full reload once; the poll after it
  // is plain again.
  meal_code = "3_2";
  clock.Advance(5001);
  t.Turn();
  EXPECT_EQ(Take(), full);
  clock.Advance(5001);
  t.Turn();
  EXPECT_EQ(Take(), Calls{"get http://pre/prepose/api/getChange"});
}

// Under iPlat 3 the poll goes to the stand-alone URL with the merchant id as a query parameter. A
// full reload fetches groups before machines and ends with the tag-class upload and the relations
// fetch.
TEST_F(PlatCommThreadTest, StandAloneFetchesGroupsBeforeMachinesAndExchangesTagClasses) {
  para.iPlat = 3;
  para.iWorkMode = 1;
  fail = {"tag_relations"};
  TPlatCommThread t(false, Hooks());
  t.Turn();
  EXPECT_EQ(Take(),
            (Calls{"get http://zp/insideApi/api/getChange?merchId=M+1", "dishes", "refresh 2", "meals", "refresh 0",
                   "nutrition", "refresh 3", "groups", "machines", "refresh 4", "arrange_alone(all)", "refresh 1",
                   "arrange_single(all)", "refresh 1", "tag_update", "tag_relations"}));
  // Machines failing: no terminal refresh, and groups and machines again at the next poll.
  change_reply = R"({"code":"200","data":{"ctBuffer":true,"nutriVersion":true}})";
  // Machines failing leaves out refresh 4, and both groups and machines are fetched again at the
  // next poll, where they succeed and refresh 4 follows.
  fail = {"machines"};
  clock.Advance(5001);
  t.Turn();
  EXPECT_EQ(Take(), (Calls{"get http://zp/insideApi/api/getChange?merchId=M+1", "nutrition", "refresh 3", "groups",
                           "machines", "tag_relations"}));  // the failed relations fetch is retried
  fail.clear();
  change_reply = R"({"code":"200","data":{}})";
  clock.Advance(5001);
  t.Turn();  // relations fetched at the last poll: next in 300 s
  EXPECT_EQ(Take(), (Calls{"get http://zp/insideApi/api/getChange?merchId=M+1", "groups", "machines", "refresh 4"}));
  // The relations were fetched at the poll 5001 ms ago, so 5001 + 295000 = 300001 ms have passed,
  // just over the 300 s interval.
  clock.Advance(300000 - 5000);  // just over 300 s since they were fetched
  t.Turn();
  EXPECT_EQ(Take(), (Calls{"get http://zp/insideApi/api/getChange?merchId=M+1", "tag_relations"}));
  meal_code = "3_2";  // a new meal: the tag classes go up again
  clock.Advance(5001);
  t.Turn();
  const Calls got = Take();
  // Only the count is checked: the new meal code must upload the tag classes exactly once.
  EXPECT_EQ(std::count(got.begin(), got.end(), "tag_update"), 1);
}

// Uploads depend on iPlat, iWorkMode and iEnableUpLoadNormalPayDetail. Prepose in mode 1 uploads
// only the old-style details, and only when they are enabled. iPlat 2 uploads flows in mode 2 but
// nothing in mode 3. The catalogue platform uploads nothing.
TEST_F(PlatCommThreadTest, UploadsByPlatformAndWorkMode) {
  struct Case {
    const char* name;
    int plat, mode, enable_old;
    Calls uploads;
  } cases[] = {
      {"prepose, mode 2", 1, 2, 0, {"flow", "detail"}},
      {"prepose, mode 2, old details", 1, 2, 1, {"flow", "detail", "detail_old"}},
      {"prepose, mode 1, old details", 1, 1, 1, {"detail_old"}},
      // Settlement charges under iPlat 2 and 3 as well: their offline flows are collected too.
      {"prepose without details, mode 2", 2, 2, 1, {"flow"}},
      {"prepose without details, mode 3", 2, 3, 1, {}},
      {"stand-alone, mode 2", 3, 2, 1, {"flow", "detail_alone"}},
      {"stand-alone, mode 1", 3, 1, 0, {}},
      {"catalogue", 0, 2, 1, {}},
  };
  for (const Case& c : cases) {
    para.iPlat = c.plat;
    para.iWorkMode = static_cast<uint8_t>(c.mode);
    para.iEnableUpLoadNormalPayDetail = static_cast<uint8_t>(c.enable_old);
    // A new thread for each case, so each starts with its first uploads due.
    TPlatCommThread t(false, Hooks());
    clock.Advance(5001);  // the first poll is done by now; keep only the uploads
    t.Turn();
    Calls got;
    // Poll and fetch labels are dropped; only labels of the four upload hooks are kept.
    for (const auto& s : Take()) {
      if (s == "flow" || s.starts_with("detail")) got.push_back(s);
    }
    EXPECT_EQ(got, c.uploads) << c.name;
  }
}

// Flows upload when more than 12 s have passed since the last batch. A batch that reports more
// waiting shortens this to more than 1 s; one that reports nothing more restores 12 s.
TEST_F(PlatCommThreadTest, UploadsEvery12sOrEverySecondWhileMoreWait) {
  para.iPlat = 2;
  para.iWorkMode = 2;
  TPlatCommThread t(false, Hooks());
  auto flows = [&] {
    int n = 0;
    for (const auto& s : Take()) n += s == "flow" ? 1 : 0;
    return n;
  };
  t.Turn();
  EXPECT_EQ(flows(), 1);  // due on the first turn
  clock.Advance(12000);
  t.Turn();
  // Exactly 12000 ms is not more than the interval, so nothing uploads.
  EXPECT_EQ(flows(), 0);
  clock.Advance(1);
  more_waiting = true;
  t.Turn();
  EXPECT_EQ(flows(), 1);
  clock.Advance(1000);
  t.Turn();
  // more_waiting was true at the last batch, so 1000 ms is still short and 1001 below is due.
  EXPECT_EQ(flows(), 0);
  clock.Advance(1);
  more_waiting = false;
  t.Turn();
  EXPECT_EQ(flows(), 1);  // the batch said nothing more waits: back to 12 s
  clock.Advance(1001);
  t.Turn();
  EXPECT_EQ(flows(), 0);
}

// The detail hook always reports more waiting, which would keep the 1 s rhythm; its second call
// throws instead.
TEST_F(PlatCommThreadTest, AFailedOrThrowingUploadEndsTheQuickRhythm) {
  para.iPlat = 1;
  para.iWorkMode = 2;
  PlatCommHooks h = Hooks();
  int detail_calls = 0;
  h.upload_detail = [&](bool& more, const PlatCommHooks::StopCheck&) -> bool {
    ++detail_calls;
    more = true;
    if (detail_calls == 2) throw std::runtime_error("boom");
    return true;
  };
  LogLines plat(GPlatLog());
  TPlatCommThread t(false, h);
  t.Turn();
  clock.Advance(1001);
  t.Turn();
  EXPECT_EQ(detail_calls, 2);
  // The upload's exception is caught inside the upload step and logged on the platform log with
  // this text, leading space included.
  EXPECT_EQ(plat.Count(" TPlatCommThread.UploadDetail - boom"), 1);
  clock.Advance(1001);
  t.Turn();
  EXPECT_EQ(detail_calls, 2);  // the exception counted as false: 12 s again
  // Three turns, three loops: an exception inside an upload does not abort the turn, unlike the
  // fetch exception in the next test.
  EXPECT_EQ(t.LoopCount(), 3u);
}

// The first dishes fetch throws out of the poll, so the whole Turn is cut short.
TEST_F(PlatCommThreadTest, AnExceptionInATurnIsLoggedAndNotCountedAsALoop) {
  para.iPlat = 0;
  PlatCommHooks h = Hooks();
  bool throw_once = true;
  h.fetch.dishes_catalogue = [&]() -> bool {
    if (std::exchange(throw_once, false)) throw std::runtime_error("disk full");
    return true;
  };
  LogLines sys(GSysLog());
  TPlatCommThread t(false, h);
  // An aborted Turn still sleeps the normal interval rather than a longer back-off.
  EXPECT_EQ(t.Turn(), TPlatCommThread::kTurnSleepMs);
  EXPECT_EQ(sys.Count("TPlatCommThread - Err disk full"), 1);
  EXPECT_EQ(t.LoopCount(), 0u);
  EXPECT_FALSE(GSyncing.load());  // the sync flag never outlives the poll
  clock.Advance(5001);
  // The next poll comes 5001 ms later; the fetch no longer throws and the turn counts.
  t.Turn();
  EXPECT_EQ(t.LoopCount(), 1u);
}

// With the first constructor argument true the thread starts paused. Goon lifts the pause, yet
// while has_run_context answers false the Turn still returns kPausedSleepMs and calls no hook.
TEST_F(PlatCommThreadTest, WithoutRunContextOrPausedTheTurnOnlySleeps) {
  para.iPlat = 0;
  PlatCommHooks h = Hooks();
  bool ctx = false;
  h.has_run_context = [&] { return ctx; };
  TPlatCommThread t(true, h);
  EXPECT_EQ(t.Turn(), TBaseThread::kPausedSleepMs);
  t.Goon();
  EXPECT_EQ(t.Turn(), TBaseThread::kPausedSleepMs);
  EXPECT_EQ(Take(), Calls{});
  ctx = true;
  EXPECT_EQ(t.Turn(), TPlatCommThread::kTurnSleepMs);
  EXPECT_EQ(t.LoopCount(), 1u);
}

}  // namespace
}  // namespace brivel::workers

namespace brivel::workers {
namespace {

// A stop request during an upload batch ends it after the item under way.
TEST(PlatCommThreadStopTest, StopEndsABatchAfterTheItemUnderWay) {
  // Only para and upload_flow are set; iPlat 2 in work mode 2 makes the flow upload due on the
  // first turn, which the worker thread runs.
  TRunPara para;
  para.iPlat = 2;
  para.iWorkMode = 2;
  std::mutex mu;
  std::condition_variable cv;
  bool started = false;
  int finished_items = 0;
  PlatCommHooks h;
  h.para = &para;
  // The first item signals that it has started and then waits, at most 10 s, until the stop check
  // turns true; it still completes, so finished_items becomes 1. The next item sees the stop and
  // ends the batch, reporting more waiting.
  h.upload_flow = [&](bool& more, const PlatCommHooks::StopCheck& stop) {
    for (int i = 0; i < 20; ++i) {
      if (stop()) {
        more = true;
        return true;
      }
      if (i == 0) {
        {
          std::lock_guard<std::mutex> lock(mu);
          started = true;
        }
        cv.notify_all();
        // The item under way (a charge and its record) runs to its end
        // whatever is asked meanwhile.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!stop() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      }
      ++finished_items;
    }
    return true;
  };
  TPlatCommThread t(false, h);
  // Start runs the turns on the thread's own worker, so the upload runs concurrently with the
  // waits below.
  t.Start();
  {
    std::unique_lock<std::mutex> lock(mu);
    // Waits for the first item to begin, so that the stop below is asked while that item is under
    // way.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return started; }));
  }
  // The stop request makes stop() true inside the upload; joining waits for the batch to return,
  // after which finished_items can be read without a lock.
  t.StopAndJoin();
  EXPECT_EQ(finished_items, 1);
  // The global is restored for later tests, since this thread ran its turns with the process-wide
  // flag.
  GPlatOffline.store(false);
}

}  // namespace
}  // namespace brivel::workers
