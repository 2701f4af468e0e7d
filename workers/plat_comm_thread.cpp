/*
 * Each turn is dispatched by iPlat to a heartbeat gate, a change poll and batch uploads, all
 * reached through PlatCommHooks. CheckPlatformOnline counts beat streaks and flips GPlatOffline,
 * and under iPlat 1..3 an offline result ends the turn before polling or uploading. PollStep calls
 * one of the three GetChange_ readers, which Mark kinds in pending_ and hand them to FetchPending,
 * which loads them in a fixed order and refreshes base information after each success. UploadStep
 * keeps a due time and a "more" flag per slot in uploads_. Every period is measured on Clock(), so
 * advancing a ManualClock and calling Turn() drives the whole flow.
 */
#include "workers/plat_comm_thread.h"

#include <fmt/format.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <exception>
#include <system_error>

#include "base/clock.h"
#include "base/helpers.h"
#include "base/log.h"
#include "base/syncing.h"
#include "base/text.h"
#include "cache/upstream_helpers.h"
#include "platform/plat_offline.h"

namespace brivel::workers {
namespace {

namespace json = boost::json;

// All timestamps are taken from Clock(), which the tests drive with a ManualClock.
int64_t NowMs() { return Clock().Now().ms(); }

// The distance is absolute, so a clock stepped backwards still counts as elapsed: then 10000 and
// now 4000 gives 6000.
int64_t Since(int64_t then_ms) {
  const int64_t d = NowMs() - then_ms;
  return d < 0 ? -d : d;
}

// An empty std::function yields false, which is how an empty fetch hook counts as a failed fetch.
bool Call(const std::function<bool()>& f) { return f && f(); }

// Sets GSyncing for a catalogue synchronisation and always clears it again,
// also when a fetch throws: a flag left set would keep the terminal link
// from serving dishes until the next restart.
class CatalogueSync {
 public:
  explicit CatalogueSync(bool start) : started_(start) {
    if (!started_) return;
    GSyncing.store(true);
    GPlatLog().AddLog(llAlert, "信息同步 - 开始 ......");
  }
  // The end is logged only if the flag was still set when it is cleared.
  ~CatalogueSync() {
    if (started_ && GSyncing.exchange(false)) GPlatLog().AddLog(llAlert, "信息同步 - 结束 ......");
  }
  CatalogueSync(const CatalogueSync&) = delete;
  CatalogueSync& operator=(const CatalogueSync&) = delete;

 private:
  bool started_;
};

// A change flag: the member exists and is true.
bool Flag(const json::object& o, const char* name) {
  // A missing member, a non-bool or false all read as unflagged, so "ctItems": 1 does not count.
  const json::value* v = o.if_contains(name);
  return v != nullptr && v->is_bool() && v->get_bool();
}

// kArrange and kArrangeSingle fall to the default and refresh kDishslists.
PlatRefresh RefreshOf(TPlatCommThread::Kind k) {
  switch (k) {
    case TPlatCommThread::kMeals:
      return PlatRefresh::kMeals;
    case TPlatCommThread::kDishes:
      return PlatRefresh::kDishs;
    case TPlatCommThread::kNutrition:
      return PlatRefresh::kNutrition;
    case TPlatCommThread::kDevices:
      return PlatRefresh::kDevices;
    default:
      return PlatRefresh::kDishslists;
  }
}

}  // namespace

// last_heart_ms_ starts at now, so the first beat comes a full kHeartTime after construction.
TPlatCommThread::TPlatCommThread(bool ASub, PlatCommHooks hooks)
    : TBaseThread(ASub), hooks_(std::move(hooks)), last_heart_ms_(NowMs()) {
  GPlatOffline.store(false);
  if (hooks_.current_meal_code) seen_meal_code_ = hooks_.current_meal_code();
}

// Paused or without a run context, a turn only sleeps; a std::exception from RunTurn is logged and
// RecordLoop is skipped for that turn.
int TPlatCommThread::Turn() {
  if (Paused()) return kPausedSleepMs;
  if (hooks_.has_run_context && !hooks_.has_run_context()) return kPausedSleepMs;
  try {
    RunTurn();
  } catch (const std::exception& e) {
    GSysLog().AddLog(llAlert, fmt::format("TPlatCommThread - Err {}", e.what()));
    return kTurnSleepMs;
  }
  RecordLoop();
  return kTurnSleepMs;
}

// Under iPlat 1..3 an offline check returns before polling and uploads, which is why nothing is
// charged while offline; iPlat 0 never sends a beat.
void TPlatCommThread::RunTurn() {
  const TRunPara& p = *hooks_.para;
  const bool mode2 = p.iWorkMode == 2;
  switch (p.iPlat) {
    case 0:
      PollStep(&TPlatCommThread::GetChange_Catalogue);
      break;
    case 1:
      if (!CheckPlatformOnline()) return;
      PollStep(&TPlatCommThread::GetChange_Prepose);
      if (mode2) {
        UploadStep(kFlow);
        UploadStep(kDetail);
      }
      if (p.iEnableUpLoadNormalPayDetail == 1) UploadStep(kDetailOld);
      break;
    case 2:
      if (!CheckPlatformOnline()) return;
      PollStep(&TPlatCommThread::GetChange_Prepose);
      if (mode2) UploadStep(kFlow);
      break;
    case 3:
      if (!CheckPlatformOnline()) return;
      PollStep(&TPlatCommThread::GetChange_Alone);
      if (mode2) UploadStep(kFlow);
      if (p.iEnableUpLoadNormalPayDetail == 1) UploadStep(kDetailAlone);
      break;
    default:
      break;
  }
}

// A beat is sent only when 5000 ms have passed; each result extends its own streak and zeroes the
// other. With kMax 3 the state changes on the fourth agreeing beat, so four 5 s turns of failed
// beats take the platform offline. An empty hook leaves result at -1, a failed beat.
bool TPlatCommThread::CheckPlatformOnline() {
  try {
    if (Since(last_heart_ms_) >= kHeartTime * 1000) {
      std::string out;
      int result = -1;
      try {
        if (hooks_.heart_beat) result = hooks_.heart_beat(out);
      } catch (...) {
        // The rethrown std::exception reaches the outer handler, so the turn skips work without
        // counting a failed beat.
        last_heart_ms_ = NowMs();  // a throwing beat is not repeated on every turn
        throw;
      }
      last_heart_ms_ = NowMs();
      if (result == 0) {
        ++heart_right_;
        heart_error_ = 0;
      } else {
        ++heart_error_;
        heart_right_ = 0;
      }
    }
    // Counters are zeroed after a change and exchange() logs only real transitions, so four more
    // good beats while already online log nothing.
    if (heart_right_ > kMax) {
      if (GPlatOffline.exchange(false)) GPlatLog().AddLog(llHint, "与平台连接状态 - 联机");
      heart_right_ = 0;
    } else if (heart_error_ > kMax) {
      if (!GPlatOffline.exchange(true)) GPlatLog().AddLog(llHint, "与平台连接状态 - 脱机");
      heart_error_ = 0;
    }
    return !GPlatOffline.load();
  } catch (const std::exception& e) {
    GPlatLog().AddLog(llError, std::string("[Heart_Beat] 异常: ") + e.what());
    return false;
  }
}

// The poll runs only once more than 5000 ms have passed since the last one, whatever its outcome.
// A new meal code forces a full reload, and for iPlat 3 a tag class update as well.
void TPlatCommThread::PollStep(bool (TPlatCommThread::*poll)(bool force)) {
  if (Since(last_poll_ms_) <= kPollPeriodMs) return;
  const std::string code = hooks_.current_meal_code ? hooks_.current_meal_code() : std::string();
  if (code != seen_meal_code_) {
    force_ = true;
    if (hooks_.para->iPlat == 3) tag_category_ = true;
    seen_meal_code_ = code;
  }
  // force_ stays set until a reader reports success, so a failed forced poll is retried as full.
  if ((this->*poll)(force_)) force_ = false;
  if (hooks_.para->iPlat == 3 && !Stopping()) TagCategorySteps();
  last_poll_ms_ = NowMs();
}

void TPlatCommThread::TagCategorySteps() {
  // A failed update is retried at the next poll; relations wait for it and then succeed at most
  // once every 300000 ms.
  if (tag_category_ && Call(hooks_.tag_category_update)) tag_category_ = false;
  // Relations are fetched only once the platform holds our tag classes.
  if (!tag_category_ && Since(last_relations_ms_) > kRelationsPeriodMs && Call(hooks_.tag_category_relations)) {
    last_relations_ms_ = NowMs();
  }
}

// Force overrides any state with kFull; a flag only lifts kNone to kChanged, so a pending full
// reload is never reduced. Only a successful fetch clears the entry.
void TPlatCommThread::Mark(Kind k, bool flagged, bool force) {
  if (force) {
    pending_[k] = Pending::kFull;
  } else if (flagged && pending_[k] == Pending::kNone) {
    pending_[k] = Pending::kChanged;
  }
}

// Only a full reload passes only_today false to the arrange fetches; a kChanged kArrange calls
// arrange_alone(true).
bool TPlatCommThread::FetchOne(Kind k, bool full) {
  const PlatFetches& f = hooks_.fetch;
  const bool only_today = !full;
  switch (hooks_.para->iPlat) {
    case 0:
      switch (k) {
        case kMeals:
          return Call(f.meals_catalogue);
        case kDishes:
          return Call(f.dishes_catalogue);
        case kNutrition:
          return Call(f.nutrition_catalogue);
        case kArrange:
          return Call(f.arrange_catalogue);
        default:
          return false;
      }
    case 1:
    case 2:
    case 3:
      switch (k) {
        case kMeals:
          return Call(f.meals_prepose);
        case kDishes:
          return Call(f.dishes_prepose);
        case kNutrition:
          return Call(f.nutrition_plat);
        case kDevices:
          if (hooks_.para->iPlat != 3) return Call(f.machines_prepose);
          // Machines name their group: groups first.
          return Call(f.groups_alone) && Call(f.machines_alone);
        case kArrange:
          if (hooks_.para->iPlat != 3) return f.arrange_prepose && f.arrange_prepose(only_today);
          return f.arrange_alone && f.arrange_alone(only_today);
        case kArrangeSingle:
          return f.arrange_alone_single && f.arrange_alone_single(only_today);
        default:
          return false;
      }
    default:
      return false;
  }
}

// A failed kind stays pending while later kinds are still tried; a stop request returns at once.
bool TPlatCommThread::FetchPending(const std::vector<Kind>& order) {
  bool all = true;
  for (Kind k : order) {
    if (pending_[k] == Pending::kNone) continue;
    if (Stopping()) return false;  // what is still pending waits for the next run
    if (!FetchOne(k, pending_[k] == Pending::kFull)) {
      all = false;
      continue;
    }
    pending_[k] = Pending::kNone;
    if (hooks_.update_base_info) hooks_.update_base_info(RefreshOf(k));
  }
  return all;
}

bool TPlatCommThread::GetChange_Catalogue(bool force) {
  const TRunPara& p = *hooks_.para;
  const std::string url = p.url_dishs + "order/getChangePort";
  std::string flags;
  // A forced poll sends no request; ten '1's mark every kind and pass the length check.
  if (force) {
    flags = "1111111111";
  } else {
    std::vector<std::string> form;
    cache::BuildPlatformParams(p, form, cache::kPlatformPageSize, 0);
    GPlatLog().AddLog(llDebug, "心跳请求 - " + url);
    std::string reply, err;
    if (!hooks_.post_form || !hooks_.post_form(url, form, reply, err)) {
      GPlatLog().AddLog(llError, "检查更新：Http_post异常 - " + err);
      return false;
    }
    std::string content;
    if (!cache::DecodePlatformReply(reply, p.signkey, content)) {
      GPlatLog().AddLog(llDebug, "据验证未通过 - " + reply);
      return false;
    }
    GPlatLog().AddLog(llDebug, "心跳响应 - " + content);
    std::error_code ec;
    const json::value v = json::parse(content, ec);
    const json::value* member = !ec && v.is_object() ? v.as_object().if_contains("PORTCHANGEGATHER") : nullptr;
    if (member == nullptr) return false;
    if (member->is_string()) {
      flags = std::string(member->get_string());
    } else if (member->is_int64() || member->is_uint64()) {
      // A numeric member is turned into its decimal text.
      flags = member->is_int64() ? std::to_string(member->get_int64()) : std::to_string(member->get_uint64());
    } else {
      return false;
    }
  }
  // At least ten UTF-16 units are needed, otherwise the poll fails and force_ is kept.
  if (Utf16Length(flags) <= 9) return false;
  // Positions are 1-based: "0101000000" marks kDishes (2) and kArrange (4).
  const auto at = [&](size_t pos) { return flags.size() >= pos && flags[pos - 1] == '1'; };
  Mark(kMeals, at(1), force);
  Mark(kDishes, at(2), force);
  Mark(kNutrition, at(3), force);
  Mark(kArrange, at(4), force);
  bool any = false;
  for (Kind k : {kMeals, kDishes, kNutrition, kArrange}) any = any || pending_[k] != Pending::kNone;
  // GSyncing stays set while the fetches run and is cleared on return, including by a throw.
  CatalogueSync sync(any);
  return FetchPending({kMeals, kDishes, kArrange, kNutrition});
}

bool TPlatCommThread::ReadChangeFlags(const std::string& url, std::string& data) {
  GPlatLog().AddLog(llDebug, "TCheckDishsThread.GetChange_Prepose Send - " + url);
  std::string reply, err;
  if (!hooks_.http_get || !hooks_.http_get(url, reply, err)) {
    GPlatLog().AddLog(llDebug, "TCheckDishsThread.GetChange_Prepose Http_get Err - " + err);
    return false;
  }
  GPlatLog().AddLog(llDebug, "TCheckDishsThread.GetChange_Prepose Receive - " + reply);
  return cache::UnwrapPreposeReply(reply, data);
}

bool TPlatCommThread::GetChange_Prepose(bool force) {
  try {
    std::string data;
    if (!ReadChangeFlags(hooks_.para->Url_Prepose + "/prepose/api/getChange", data)) return false;
    std::error_code ec;
    const json::value v = json::parse(data, ec);
    if (ec || !v.is_object()) return false;
    const json::object& o = v.as_object();
    GPlatLog().AddLog(llDebug, "TCheckDishsThread.GetChange_Prepose - 获取信息变动情况 完成");
    // ctItems marks both kDishes and kNutrition.
    Mark(kDevices, Flag(o, "ctBuffer"), force);
    Mark(kMeals, Flag(o, "ctDininer"), force);
    Mark(kDishes, Flag(o, "ctItems"), force);
    Mark(kArrange, Flag(o, "ctBuffetArrange"), force);
    Mark(kNutrition, Flag(o, "ctItems"), force);
    FetchPending({kDevices, kMeals, kDishes, kArrange, kNutrition});
    // True once the flags were read, even if fetches failed; the failed kinds keep their kFull or
    // kChanged state, so they are retried anyway.
    return true;
  } catch (const std::exception& e) {
    GPlatLog().AddLog(llError, std::string("[GetChange_Prepose] 异常: ") + e.what());
    return false;
  }
}

bool TPlatCommThread::GetChange_Alone(bool force) {
  try {
    const TRunPara& p = *hooks_.para;
    std::string data;
    if (!ReadChangeFlags(p.Url_ZorelPlat + "/insideApi/api/getChange?merchId=" + UrlEncodeText(p.sMerchId), data)) {
      return false;
    }
    std::error_code ec;
    const json::value v = json::parse(data, ec);
    if (ec || !v.is_object()) return false;
    const json::object& o = v.as_object();
    GPlatLog().AddLog(llDebug, "TCheckDishsThread.GetChange_Prepose - 获取信息变动情况 完成");
    Mark(kDishes, Flag(o, "ctItems"), force);
    Mark(kMeals, Flag(o, "ctDininer"), force);
    // Nutrition reloads on either ctItems or nutriVersion.
    Mark(kNutrition, Flag(o, "ctItems") || Flag(o, "nutriVersion"), force);
    Mark(kDevices, Flag(o, "ctBuffer"), force);
    Mark(kArrange, Flag(o, "ctArrangeBuffer"), force);
    Mark(kArrangeSingle, Flag(o, "ctBuffetArrange"), force);
    FetchPending({kDishes, kMeals, kNutrition, kDevices, kArrange, kArrangeSingle});
    return true;
  } catch (const std::exception& e) {
    GPlatLog().AddLog(llError, std::string("[GetChange_Alone] 异常: ") + e.what());
    return false;
  }
}

void TPlatCommThread::UploadStep(UploadSlot slot) {
  if (Stopping()) return;
  UploadState& u = uploads_[slot];
  const int64_t since = Since(u.last_ms);
  // A slot is due after more than 12000 ms, or more than 1000 ms while the last batch reported
  // more. A slot skipped while offline is long overdue, so the flow uploads on the very turn the
  // platform comes back online.
  if (!(since > kUploadPeriodMs || (u.more && since > kUploadMorePeriodMs))) return;
  static const char* const kErrPrefix[kUploadCount] = {"", " TPlatCommThread.UploadDetail - ",
                                                       " TPlatCommThread.UploadDetail_OLD - ",
                                                       " TPlatCommThread.UploadDetail_Alone - "};
  const PlatCommHooks::Upload* hook[kUploadCount] = {&hooks_.upload_flow, &hooks_.upload_detail,
                                                     &hooks_.upload_detail_old, &hooks_.upload_detail_alone};
  bool more = false, ok = false;
  try {
    const PlatCommHooks::StopCheck stop = [this] { return Stopping(); };
    ok = *hook[slot] && (*hook[slot])(more, stop);
  } catch (const std::exception& e) {
    GPlatLog().AddLog(llDebug, std::string(kErrPrefix[slot]) + e.what());
    ok = false;
  }
  // more survives only a successful batch; a failure falls back to the 12 s period.
  u.more = ok && more;
  u.last_ms = NowMs();
}

}  // namespace brivel::workers
