/*
 * Keeps the canteen's meal periods in a locked container indexed by meal id, and mirrors changes
 * in the T_B_MealSet table. LoadFromDB fills the container from the table in meal-id order, and
 * lookups copy items out under the lock by id, name or time of day. InsertItemToDB and
 * UpdateItemToDB change the container first and then run one statement. Both upstream fetches pass
 * each element of a JSON array through MergeMeal, which joins elements of one id into a single
 * window. Only an answer whose elements all pass reaches ReplaceAll, which rewrites the table and
 * then the container.
 */
#include "cache/meals.h"

#include <boost/json/value.hpp>
#include <exception>

#include "base/helpers.h"
#include "base/run_para.h"
#include "base/syncing.h"
#include "base/text.h"
#include "base/json_text.h"
#include "cache/upstream_fetch.h"
#include "cache/upstream_helpers.h"
#include "platform/conn_link.h"

namespace brivel::cache {
namespace {

// Pattern for DateTime::Format when times are bound as statement parameters; the inserts and the
// update all use it.
constexpr const char* kDbTime = "yyyy-mm-dd hh:nn:ss";
// Five markers; MealParams fills them in this order, with fLimitBc always 0.
constexpr const char* kInsertMeal =
    " insert into [T_B_MealSet] (fMeal_Id, fMeal_Name, fBegin_Time, fEnd_Time, fLimitBc) values (?, ?, ?, ?, ?) ";

db::Params MealParams(const TMealItem& m) {
  return {m.fCode, m.fName, m.fBegin.Format(kDbTime), m.fEnd.Format(kDbTime), 0};
}

// The member names of one upstream's meal elements.
struct MealKeys {
  const char* id;
  const char* name;
  const char* begin;
  const char* end;
};

// Adds one answer element to `meals`; an id already there widens that meal.
// False (with `why`) for an element without an id or with a time that is not
// a date-time or a bare time of day.
bool MergeMeal(const boost::json::value& e, const MealKeys& keys, std::vector<TMealItem>& meals, std::string& why) {
  // Only the member's presence is checked here; an id that is present but yields an empty code is
  // rejected below, together with unreadable times.
  if (JsonMember(e, keys.id) == nullptr) {
    why = std::string("element without ") + keys.id + ": " + JsonValueText(e);
    return false;
  }
  TMealItem m;
  m.fCode = TrimAndCut(JsonMemberText(e, keys.id), 20);
  const std::string begin = JsonMemberText(e, keys.begin);
  const std::string end = JsonMemberText(e, keys.end);
  const auto b = ParseMealTime(begin);
  const auto t = ParseMealTime(end);
  if (m.fCode.empty() || !b || !t) {
    why = "meal [" + m.fCode + "] " + begin + " - " + end;
    return false;
  }
  m.fBegin = *b;
  m.fEnd = *t;
  // Merging compares whole DateTime values, so a dated time and a bare time of one id are ordered
  // by their full value. Example: id 1 at 06:00–08:00 and then 07:30–09:00 becomes 06:00–09:00.
  for (auto& have : meals) {
    if (have.fCode != m.fCode) continue;
    have.fBegin = std::min(have.fBegin, m.fBegin);
    have.fEnd = std::max(have.fEnd, m.fEnd);
    return true;
  }
  // The name is read only for a new id, so a merged meal keeps its first element's name.
  m.fName = TrimAndCut(JsonMemberText(e, keys.name), 50);
  meals.push_back(std::move(m));
  return true;
}

}  // namespace

// Sunday with meal "1" gives "7_1".
std::string MealCode(DateTime day, std::string_view meal_id) {
  return std::to_string(day.DayOfWeekIso()) + "_" + std::string(meal_id);
}

// The index keys on fCode and is attached to items_, so lookups through by_id_ follow the
// container's contents.
TMeals::TMeals() : by_id_([](const TMealItem& i) { return i.fCode; }) { items_.Attach(&by_id_); }

bool TMeals::LoadFromDB(std::string_view AWhereSQL, const db::Params& params) {
  // A clause of only blanks counts as none, and then params are dropped as well.
  const bool has_where = !Trim(AWhereSQL).empty();
  const std::string sql = " SELECT [fMeal_Id] ,[fMeal_Name] ,[fBegin_Time] ,[fEnd_Time] FROM [T_B_MealSet] " +
                          (has_where ? std::string(AWhereSQL) : std::string()) + " order by fMeal_Id";
  GPlatLog().AddLog(llDebug, sql);
  return LoadItems(sql, has_where ? params : db::Params{}, GPlatLog(), "查询失败", "TMeals.LoadFromDB",
                   [](const db::DataSet& ds, size_t r, TMealItem& m) {
                     m.fCode = ds.AsString(r, "fMeal_Id");
                     m.fName = ds.AsString(r, "fMeal_Name");
                     m.fBegin = ds.AsDateTime(r, "fBegin_Time");
                     m.fEnd = ds.AsDateTime(r, "fEnd_Time");
                   });
}

std::optional<TMealItem> TMeals::LocateByREQ(std::string_view AField, int AClass) const {
  Guard g = Lock();
  // Class 0 goes through the id index; class 1 scans for an exact name match.
  if (AClass == 0) return items_.CopyAt(by_id_.FindFirst(std::string(AField)));
  if (AClass != 1) return std::nullopt;
  for (const auto& m : items_.items()) {
    if (m.fName == AField) return m;
  }
  return std::nullopt;
}

std::optional<TMealItem> TMeals::LocateByTime(DateTime ATime, bool ANeedDefault) const {
  // Only milliseconds since midnight are compared, so the dates carried by stored and given times
  // never matter; the value is taken before locking.
  const int64_t t = ATime.TimeOfDayMs();
  Guard g = Lock();
  for (const auto& m : items_.items()) {
    // A window whose begin is after its end, such as 22:00–02:00, holds no time: 23:00 fails the
    // upper bound and 01:00 the lower one.
    if (m.fBegin.TimeOfDayMs() <= t && t <= m.fEnd.TimeOfDayMs()) return m;
  }
  if (ANeedDefault && !items_.empty()) return items_[0];
  return std::nullopt;
}

std::string TMeals::LocateCurrenctCode(DateTime date, int AType) const {
  // No default is asked for, so a time between meals gives an empty code rather than the first
  // meal's.
  const auto meal = LocateByTime(date, false);
  if (!meal) return {};
  if (AType == 0) return meal->fCode;
  if (AType == 1) return MealCode(date, meal->fCode);
  return {};
}

bool TMeals::InsertItemToDB(const TMealItem& AItem) {
  return LogFailure(GPlatLog(), llDebug, "TMeals.InsertItemToDB Err - ", [&] {
    Guard g = Lock();
    // The copy is appended before the INSERT runs and stays in the container when the INSERT
    // fails.
    items_.Append(AItem);
    return Exec(kInsertMeal, MealParams(AItem));
  });
}

bool TMeals::UpdateItemToDB(const TMealItem& AItem) {
  return LogFailure(GPlatLog(), llDebug, "TMeals.UpdateItemToDB Err - ", [&] {
    Guard g = Lock();
    const auto pos = by_id_.FindFirst(AItem.fCode);
    // An id missing from the cache returns false before anything is written.
    if (!pos) return false;
    items_.Replace(*pos, AItem);
    const TMealItem& m = items_[*pos];
    // Parameters come from the stored copy and follow the markers: name, begin, end, limit 0, then
    // the id.
    return Exec(" update T_B_MealSet set fMeal_Name=?,  fBegin_Time=?, fEnd_Time=?, fLimitBc=? where  fMeal_Id=? ",
                {m.fName, m.fBegin.Format(kDbTime), m.fEnd.Format(kDbTime), 0, m.fCode});
  });
}

bool TMeals::DeleteAll() {
  Guard g = Lock();
  return Exec("TRUNCATE TABLE T_B_MealSet", {});
}

bool TMeals::ReplaceAll(std::vector<TMealItem> meals, std::string_view what) {
  // An empty answer keeps a non-empty cache and reports false; only when the cache is empty too
  // does the empty list go on and clear the table.
  if (meals.empty()) {
    if (const size_t held = Count(); held > 0) {
      LogEmptyAnswerKept(what, held);
      return false;
    }
  }
  std::vector<db::BatchStatement> batch;
  // One slot more for the DELETE, which runs ahead of the inserts in the same batch.
  batch.reserve(meals.size() + 1);
  batch.push_back({"DELETE FROM [T_B_MealSet]", {}});
  for (const auto& m : meals) batch.push_back({kInsertMeal, MealParams(m)});
  SyncingScope syncing;
  // The container is assigned only after the transaction succeeds, so a failed write leaves the
  // cached meals as they were.
  if (!ReplaceInTransaction(batch)) return false;
  Guard g = Lock();
  items_.Assign(std::move(meals));
  return true;
}

bool TMeals::GetMealsFromHttpPost(TConnLink& link, const TRunPara& para) {
  bool ok = false;
  try {
    const std::string url = para.url_dishs + "phases/getPhases";
    GPlatLog().AddLog(llDebug, "同步营业时间信息 - " + url);
    std::string reply, content, err;
    // Page 0: the catalogue is asked once, without paging.
    const bool answered = PostCatalogue(link, para, url, 0, reply, content, err);
    if (!answered && !err.empty()) GPlatLog().AddLog(llDebug, "营业时间更新：Http_post异常 - " + err);
    if (err.empty()) GPlatLog().AddLog(llDebug, "收到数据 - " + reply);
    if (answered && content.empty()) GPlatLog().AddLog(llDebug, "解码失败");
    // Parsing happens only for an answered, non-empty content; otherwise elements stays empty and
    // ok stays false.
    const auto elements = answered && !content.empty() ? ParseJson(content) : std::nullopt;
    if (elements && elements->is_array()) {
      GPlatLog().AddLog(llDebug, "营业时间更新：" + content);
      std::vector<TMealItem> meals;
      ok = true;
      for (const auto& e : elements->get_array()) {
        std::string why;
        // The first bad element stops the loop, and ok being false then skips ReplaceAll through
        // the short-circuit below.
        if (!MergeMeal(e, {"sectionid", "sectionname", "begin", "end"}, meals, why)) {
          GPlatLog().AddLog(llError, "同步营业时间信息 Err - " + why);
          ok = false;
          break;
        }
      }
      ok = ok && ReplaceAll(std::move(meals), "同步营业时间信息");
    }
  } catch (const std::exception& e) {
    GPlatLog().AddLog(llError, std::string("同步营业时间信息 Err - ") + e.what());
    ok = false;
  }
  GPlatLog().AddLog(llDebug, std::string("同步营业时间信息 - ") + (ok ? "Succ" : "Fail"));
  return ok;
}

bool TMeals::GetFromHttpPrepose(TConnLink& link, const TRunPara& para) {
  try {
    const std::string url = PreposeStyleUrl(para, "getDininer");
    GPlatLog().AddLog(llDebug, "TMeals.GetFromHttpPrepose send - " + url);
    std::string reply, err, data;
    if (!link.SendInfo_Get(url, reply, err)) {
      GPlatLog().AddLog(llDebug, "TMeals.GetFromHttpPrepose Http_post Err - " + err);
      return false;
    }
    GPlatLog().AddLog(llDebug, "TMeals.GetFromHttpPrepose Receive - " + reply);
    if (!UnwrapPreposeReply(reply, data)) return false;
    if (data.empty()) {
      GPlatLog().AddLog(llDebug, "TMeals.GetFromHttpPrepose 解码失败");
      return false;
    }
    const auto elements = ParseJson(data);
    if (!elements || !elements->is_array()) return false;
    std::vector<TMealItem> meals;
    for (const auto& e : elements->get_array()) {
      const auto* shown = JsonMember(e, "showSj");
      // A missing showSj counts as 0; when JsonNumber yields no value the element is kept.
      const auto show = shown == nullptr ? std::optional<double>(0) : JsonNumber(*shown);
      // Only elements with an id are skipped as hidden; one without an id goes on to MergeMeal and
      // fails the fetch.
      if (JsonMember(e, "id") != nullptr && show && *show >= 2) continue;
      std::string why;
      if (!MergeMeal(e, {"id", "name", "startTime", "endTime"}, meals, why)) {
        GPlatLog().AddLog(llError, "同步营业时间信息 Err - " + why);
        return false;
      }
    }
    if (!ReplaceAll(std::move(meals), "TMeals.GetFromHttpPrepose")) return false;
    GPlatLog().AddLog(llDebug, "TMeals.GetFromHttpPrepose 同步餐段 Succ");
    return true;
  } catch (const std::exception& e) {
    GPlatLog().AddLog(llError, std::string("同步营业时间信息 Err - ") + e.what());
    return false;
  }
}

}  // namespace brivel::cache
