/*
 * Keeps an in-memory copy of the dish-arrangement table, indexed by device code and meal code, and
 * mirrors changes in the database. Meal codes are "<weekday>_<meal id>": their first character
 * selects the weekday that the weekday deletes and replacements work on. Device code "0" separates
 * shared rows from single-device rows. Three HTTP sources parse their JSON answers into rows. The
 * POST source replaces the whole table, while the per-day sources each replace one weekday and
 * kind in a transaction and then update the cache under the lock. An empty answer never wipes rows
 * already held.
 */
#include "cache/arrange_dishs.h"

#include <algorithm>
#include <boost/json/value.hpp>
#include <functional>
#include <unordered_map>

#include "base/clock.h"
#include "base/helpers.h"
#include "base/json_text.h"
#include "base/run_para.h"
#include "base/syncing.h"
#include "base/text.h"
#include "cache/dishes.h"
#include "cache/meals.h"
#include "cache/sql_values.h"
#include "cache/upstream_fetch.h"
#include "cache/upstream_helpers.h"
#include "platform/conn_link.h"

namespace brivel::cache {
namespace {

// Parameter order is dish id, meal code, show flag, rank, device code; ArrangeParams must produce
// them in exactly this order.
constexpr const char* kInsertArrange =
    "INSERT INTO [T_B_Dish_AR]([fDishID], [fMealCode],[fDishShow], [fDefRank],[fDeviceCode]) VALUES(?, ? ,? ,?,? )";

// The device code is bound through NumberText so that it reaches the numeric column as a number.
db::Params ArrangeParams(const TArrangeDishItem& a) {
  return {a.fDishID, a.fMealCode, a.fDishShow, a.fDefRank, NumberText(a.fPosID)};
}

// For weekday 3 and meal id "12" this gives "3_12"; WeekDayOf and the SQL LEFT(fMealCode,1) read
// the weekday back from the first character, so it must stay a single digit.
std::string DayMealCode(int week_day, const std::string& meal_id) {
  return TrimAndCut(std::to_string(week_day) + "_" + meal_id, 20);
}

// kSkipped lets ForEachDay go on to the next day without counting that day as stored.
enum class DayOutcome { kStored, kSkipped, kEnd };

// Runs `day` for today, or for today and the next two days; stops at the
// first kEnd. True when a day was stored.
bool ForEachDay(bool bOnlyToday, const std::function<DayOutcome(DateTime moment, int week_day)>& day) {
  const DateTime now = Clock().Now();
  bool stored = false;
  for (int d = 0; d < (bOnlyToday ? 1 : 3); ++d) {
    // Each step is a whole 24 hours from now, and the ISO weekday runs from 1 for Monday to 7 for
    // Sunday, the same 1..7 range the POST source uses.
    const DateTime moment = now.AddHours(24 * d);
    const DayOutcome outcome = day(moment, moment.DayOfWeekIso());
    // A stored day keeps the result true even when a later day ends the loop.
    if (outcome == DayOutcome::kStored) stored = true;
    if (outcome == DayOutcome::kEnd) break;
  }
  return stored;
}

// The rows of a buffet-arrangement answer (prepose and inside API alike):
// {"itemFileId": dish identity, "dininerId": meal id, "buffetId": device
// code}; the rank runs per meal id. False (with `why`) for an element that
// is not an object.
bool BuffetRows(const boost::json::array& data, int week_day, const TDishes& dishes,
                std::vector<TArrangeDishItem>& rows, std::string& why) {
  // Ranks count per meal id in answer order: rows for meals "1", "2", "1" get ranks 1, 1 and 2.
  std::unordered_map<std::string, int> rank;
  for (const auto& e : data) {
    // One malformed element discards the whole day, rows gathered so far included. Unknown dishes,
    // empty meal ids and bad device codes below only skip their own element.
    if (!e.is_object()) {
      why = "element is not an object: " + JsonValueText(e);
      return false;
    }
    const std::string guid = JsonMemberText(e, "itemFileId");
    const auto dish = dishes.LocateByUUID(guid);
    if (!dish) {
      GPlatLog().AddLog(llDebug, "菜品[" + guid + "]不存在");
      continue;
    }
    const std::string meal = Trim(JsonMemberText(e, "dininerId"));
    if (meal.empty()) continue;
    const std::string device = Trim(JsonMemberText(e, "buffetId"));
    if (!IsIntegerText(device)) {
      // The device code goes to a numeric column.
      GPlatLog().AddLog(llWarning, "排菜设备编号无效，未同步 - buffetId[" + device + "] 菜品[" + dish->fDishID + "]");
      continue;
    }
    rows.push_back({0, dish->fDishID, DayMealCode(week_day, meal), device, 0, ++rank[meal]});
  }
  return true;
}

// The meal ids in id order: numerically when every id is a number.
std::vector<std::string> MealIdsInOrder(const std::vector<TMealItem>& meals) {
  std::vector<std::string> ids;
  for (const auto& m : meals) ids.push_back(m.fCode);
  // Sorted numerically only when every id is an integer, so "10", "2", "1" become "1", "2", "10";
  // a single non-numeric id leaves the snapshot order unchanged.
  const bool numeric = std::all_of(ids.begin(), ids.end(), [](const std::string& id) { return IsIntegerText(id); });
  if (numeric) {
    std::stable_sort(ids.begin(), ids.end(),
                     [](const std::string& a, const std::string& b) { return std::stoll(a) < std::stoll(b); });
  }
  return ids;
}

// The weekday of a meal code: its first character as a digit, 0 otherwise.
int WeekDayOf(const std::string& meal_code) {
  // For "3_12" this yields 3; an empty or non-digit code gives 0, which InWeekDay treats as
  // belonging to no weekday.
  if (meal_code.empty() || meal_code[0] < '0' || meal_code[0] > '9') return 0;
  return meal_code[0] - '0';
}

// A numeric column read as text: "12", not "12.0000", whatever numeric type
// the backend hands back.
std::string IntegerText(const db::Value& v) {
  // Normalizing matters because InWeekDay compares fPosID with the text "0" and LocateByID keys on
  // it: a decimal column read back as "0.0000" would match neither. A value with a fraction, such
  // as 12.5, keeps the backend's own text.
  switch (v.type()) {
    case db::FieldType::kFloat:
    case db::FieldType::kDecimal: {
      const Currency c = v.AsCurrency();
      if (c.raw() % Currency::kScale == 0) return std::to_string(c.raw() / Currency::kScale);
      return v.AsString();
    }
    default:
      return v.AsString();
  }
}

// One day of a buffet arrangement from `url` (the prepose server or the
// stand-alone platform answer alike): the day's rows, or nullopt after the
// failure was logged under `op` and `label`.
std::optional<std::vector<TArrangeDishItem>> BuffetDay(TConnLink& link, const std::string& url, std::string_view op,
                                                       const std::string& send_line, std::string_view label,
                                                       int week_day, const TDishes& dishes) {
  GPlatLog().AddLog(llDebug, std::string(op) + " Send - " + send_line);
  std::string reply, err, data;
  // Every failure returns nullopt, which the callers turn into the end of their day loop. Of these
  // failures, only a malformed element is logged here as an error.
  if (!link.SendInfo_Get(url, reply, err)) {
    GPlatLog().AddLog(llDebug, std::string(op) + " Http_Get - " + err);
    return std::nullopt;
  }
  GPlatLog().AddLog(llDebug, std::string(op) + " Receive - " + reply);
  // UnwrapPreposeReply leaves the payload text in `data`; an empty payload counts as a failed
  // decode.
  if (!UnwrapPreposeReply(reply, data)) return std::nullopt;
  if (data.empty()) {
    GPlatLog().AddLog(llDebug, "解码失败");
    return std::nullopt;
  }
  const auto elements = ParseJson(data);
  if (!elements || !elements->is_array()) return std::nullopt;
  std::vector<TArrangeDishItem> rows;
  std::string why;
  if (!BuffetRows(elements->get_array(), week_day, dishes, rows, why)) {
    GPlatLog().AddLog(llError, std::string(label) + " Err - " + why);
    return std::nullopt;
  }
  return rows;
}

}  // namespace

// The index derives its key from each item's device code and meal code, and is attached to items_
// so that LocateByID can search it.
TArrangeDishs::TArrangeDishs() : by_pos_meal_([](const TArrangeDishItem& i) { return Key(i.fPosID, i.fMealCode); }) {
  items_.Attach(&by_pos_meal_);
}

bool TArrangeDishs::LoadFromDB() {
  // Ordered by fDefRank, so after a load the cache holds rows in rank order.
  return LoadItems("SELECT * FROM [T_B_Dish_AR] order by [fDefRank]", {}, GPlatLog(), "查询失败",
                   "TArrangeDishs.LoadFromDB", [](const db::DataSet& ds, size_t r, TArrangeDishItem& a) {
                     a.fKeyID = ds.AsInteger(r, "fKeyID");
                     a.fDishID = ds.AsString(r, "fDishID");
                     a.fMealCode = ds.AsString(r, "fMealCode");
                     a.fPosID = IntegerText(ds.Get(r, "fDeviceCode"));
                     a.fDishShow = static_cast<int32_t>(ds.AsInteger(r, "fDishShow"));
                     a.fDefRank = static_cast<int32_t>(ds.AsInteger(r, "fDefRank"));
                   });
}

std::optional<TArrangeDishItem> TArrangeDishs::LocateByID(std::string_view Aposid, std::string_view Amealcode) const {
  // An empty device or meal code returns nothing without taking the lock.
  if (Aposid.empty() || Amealcode.empty()) return std::nullopt;
  Guard g = Lock();
  return items_.CopyAt(by_pos_meal_.FindFirst(Key(Aposid, Amealcode)));
}

bool TArrangeDishs::InsertItemToDB(const TArrangeDishItem& Aitem) {
  Guard g = Lock();
  items_.Append(Aitem);
  // Written unquoted into a numeric column, anything but an integer was never a valid statement.
  if (NumberText(Aitem.fPosID).type() != db::FieldType::kInteger) return false;
  return Exec(kInsertArrange, ArrangeParams(Aitem));
}

bool TArrangeDishs::DeleteAll() {
  Guard g = Lock();
  // The cache is cleared only after the truncate succeeds, so a failure leaves the cache and the
  // table in step.
  if (!Exec("TRUNCATE TABLE T_B_Dish_AR", {})) return false;
  items_.Clear();
  return true;
}

// kAll covers every row of the weekday, kShared the rows with device code 0, and kSingle the rest.
bool TArrangeDishs::DeleteAllByWeekDay(int iWeek) { return DeleteWeekDay(iWeek, Kind::kAll); }
bool TArrangeDishs::DeleteAllByWeekDayMulti(int iWeek) { return DeleteWeekDay(iWeek, Kind::kShared); }
bool TArrangeDishs::DeleteAllByWeekDaySingle(int iWeek) { return DeleteWeekDay(iWeek, Kind::kSingle); }

namespace {

// `kind` is the Kind cast to int. Its 0, 1 and other cases must match the three statements of
// kDeleteWeekDay in the same order, so that the cache removes exactly what the database deleted.
bool InWeekDay(const TArrangeDishItem& a, int iWeek, int kind) {
  const int day = WeekDayOf(a.fMealCode);
  if (day == 0 || day != iWeek) return false;
  switch (kind) {
    case 0:
      return true;
    case 1:
      return a.fPosID == "0";
    default:
      return a.fPosID != "0";
  }
}

// The weekday is bound as text and compared with the first character of the meal code. fDeviceCode
// is compared numerically here, while the cache side compares the text "0".
constexpr const char* kDeleteWeekDay[] = {
    "delete from T_B_Dish_AR where LEFT(fMealCode,1) = ? ",
    "delete from T_B_Dish_AR where LEFT(fMealCode,1) = ? and fDeviceCode = 0 ",
    "delete from T_B_Dish_AR where LEFT(fMealCode,1) = ? and fDeviceCode <> 0 ",
};

}  // namespace

bool TArrangeDishs::DeleteWeekDay(int iWeek, Kind kind) {
  Guard g = Lock();
  // The database goes first; the cache is pruned only when the delete succeeded.
  if (!Exec(kDeleteWeekDay[static_cast<int>(kind)], {std::to_string(iWeek)})) return false;
  items_.RemoveIf([&](const TArrangeDishItem& a) { return InWeekDay(a, iWeek, static_cast<int>(kind)); });
  return true;
}

bool TArrangeDishs::ReplaceAll(std::vector<TArrangeDishItem> rows) {
  // An empty answer while rows are held is logged and refused with false; an empty answer on an
  // empty cache still runs the replacement.
  if (rows.empty()) {
    if (const size_t held = Count(); held > 0) {
      LogEmptyAnswerKept("同步排菜信息", held);
      return false;
    }
  }
  std::vector<db::BatchStatement> batch;
  batch.reserve(rows.size() + 1);
  // Deleting every row and inserting the new ones run as one batch, and the cache is reassigned
  // only after ReplaceInTransaction succeeds. The lock is taken after the database work, so
  // readers see the old rows while the table is written.
  batch.push_back({"DELETE FROM [T_B_Dish_AR]", {}});
  for (const auto& a : rows) batch.push_back({kInsertArrange, ArrangeParams(a)});
  SyncingScope syncing;
  if (!ReplaceInTransaction(batch)) return false;
  Guard g = Lock();
  items_.Assign(std::move(rows));
  return true;
}

TArrangeDishs::Replaced TArrangeDishs::ReplaceWeekDay(int iWeek, Kind kind, std::vector<TArrangeDishItem> rows,
                                                      std::string_view what) {
  // The emptiness check counts only rows of this weekday and kind. An empty answer for Tuesday's
  // shared rows is therefore kept whenever Tuesday still has shared rows, whatever other days
  // hold.
  const int k = static_cast<int>(kind);
  if (rows.empty()) {
    size_t held = 0;
    {
      Guard g = Lock();
      for (const auto& a : items_.items()) held += InWeekDay(a, iWeek, k) ? 1 : 0;
    }
    if (held > 0) {
      LogEmptyAnswerKept(std::string(what) + " 星期" + std::to_string(iWeek), held);
      return Replaced::kKept;
    }
  }
  std::vector<db::BatchStatement> batch;
  batch.reserve(rows.size() + 1);
  batch.push_back({kDeleteWeekDay[k], {std::to_string(iWeek)}});
  for (const auto& a : rows) batch.push_back({kInsertArrange, ArrangeParams(a)});
  SyncingScope syncing;
  // kFailed leaves the cache untouched.
  if (!ReplaceInTransaction(batch)) return Replaced::kFailed;
  Guard g = Lock();
  items_.RemoveIf([&](const TArrangeDishItem& a) { return InWeekDay(a, iWeek, k); });
  // New rows are appended after the surviving rows, not merged in rank order, so the cache order
  // differs from a fresh load until the next LoadFromDB.
  for (auto& a : rows) items_.Append(std::move(a));
  return Replaced::kDone;
}

bool TArrangeDishs::GetFromHttpPost(TConnLink& link, const TRunPara& para, TMeals& meals) {
  bool ok = false;
  try {
    // Only page 1 of the catalogue is requested.
    const std::string url = para.url_dishs + "goods/getGoodsArrange";
    GPlatLog().AddLog(llDebug, "同步排菜信息 Page[1] - " + url);
    std::string reply, content, err;
    const bool answered = PostCatalogue(link, para, url, 1, reply, content, err);
    if (!answered && !err.empty()) GPlatLog().AddLog(llDebug, "排菜更新：Http_post异常 - " + err);
    if (answered && content.empty()) GPlatLog().AddLog(llDebug, "解码失败");
    if (answered && !content.empty()) GPlatLog().AddLog(llDebug, "排菜更新:" + content);
    const auto parsed = answered && !content.empty() ? ParseJson(content) : std::nullopt;
    // Meals are reloaded only when the answer parsed. A failure in either leaves ok false and the
    // table untouched.
    if (parsed && meals.LoadFromDB()) {
      const std::vector<std::string> ids = MealIdsInOrder(meals.Snapshot());
      bool positions_are_ids = true;
      // Checks whether the n-th id in order is simply n; for ids "2", "5", "9" it is not, and the
      // warning lists them.
      for (size_t n = 0; n < ids.size(); ++n) positions_are_ids &= ids[n] == std::to_string(n + 1);
      if (!positions_are_ids) {
        std::string list;
        for (const auto& id : ids) list += (list.empty() ? "" : ",") + id;
        GPlatLog().AddLog(llWarning, "同步排菜信息 - 餐段编号不是1.." + std::to_string(ids.size()) +
                                         "，第n个餐段按编号顺序换算为其编号: " + list);
      }
      std::vector<TArrangeDishItem> rows;
      for (int w = 1; w <= 7; ++w) {
        for (size_t n = 1; n <= ids.size(); ++n) {
          // Member "w_n" holds weekday w's n-th meal, mapped to the n-th id in order: with ids
          // "2", "5", "9", member "1_2" becomes meal code "1_5". Positions past the number of
          // meals are never read.
          const auto* member = JsonMember(*parsed, std::to_string(w) + "_" + std::to_string(n));
          if (member == nullptr || !member->is_array()) continue;
          for (const auto& row : member->get_array()) {
            const std::string dish = Trim(JsonMemberText(row, "goodscode"));
            const std::string device = Trim(JsonMemberText(row, "warmStageId"));
            if (dish.empty() || device.empty()) continue;
            if (!IsIntegerText(device)) {
              GPlatLog().AddLog(llWarning, "排菜设备编号无效，未同步 - warmStageId[" + device + "] 菜品[" + dish + "]");
              continue;
            }
            // Dish codes are cut to 50 characters, and every row gets rank 0.
            rows.push_back({0, TrimAndCut(dish, 50), DayMealCode(w, ids[n - 1]), device, 0, 0});
          }
        }
      }
      // The whole table is replaced in one transaction: all seven weekdays and both kinds.
      ok = ReplaceAll(std::move(rows));
    }
  } catch (const std::exception& e) {
    GPlatLog().AddLog(llError, std::string("同步排菜信息 Err - ") + e.what());
    ok = false;
  }
  GPlatLog().AddLog(llDebug, std::string("同步排菜信息 - ") + (ok ? "Succ" : "Fail"));
  return ok;
}

bool TArrangeDishs::GetFromHttpPrepose(TConnLink& link, const TRunPara& para, const TDishes& dishes, bool bOnlyToday) {
  // Each day replaces all rows of its weekday, shared and single alike.
  return ForEachDay(bOnlyToday, [&](DateTime moment, int w) {
    try {
      const std::string query = "?time=" + UrlEncodeText(moment.Format("yyyy-mm-dd"));
      auto rows = BuffetDay(link, para.Url_Prepose + "/prepose/api/getBuffetArrange" + query,
                            "TArrangeDishs.GetFromHttpPrepose", "getBuffetArrange" + query, "同步排菜信息", w, dishes);
      if (!rows) return DayOutcome::kEnd;
      const Replaced r = ReplaceWeekDay(w, Kind::kAll, std::move(*rows), "TArrangeDishs.GetFromHttpPrepose");
      // A kept answer skips to the next day; a failed write ends the loop.
      if (r != Replaced::kDone) return r == Replaced::kKept ? DayOutcome::kSkipped : DayOutcome::kEnd;
      GPlatLog().AddLog(llDebug, "TArrangeDishs.GetFromHttpPrepose 同步排菜信息 Succ");
      return DayOutcome::kStored;
    } catch (const std::exception& e) {
      GPlatLog().AddLog(llError, std::string("同步排菜信息 Err - ") + e.what());
      return DayOutcome::kEnd;
    }
  });
}

bool TArrangeDishs::GetFromHttpAloneSystem(TConnLink& link, const TRunPara& para, const TDishes& dishes,
                                           bool bOnlyToday) {
  return ForEachDay(bOnlyToday, [&](DateTime moment, int w) {
    try {
      const std::string query =
          "?date=" + UrlEncodeText(moment.Format("yyyy-mm-dd")) + "&merchId=" + UrlEncodeText(para.sMerchId);
      GPlatLog().AddLog(llDebug, "TArrangeDishs.GetFromHttpAloneSystem Send - queryDishForCt" + query);
      std::string reply, err;
      if (!link.SendInfo_Get(para.Url_ZorelPlat + "/order-service/cardApi/queryDishForCt" + query, reply, err)) {
        GPlatLog().AddLog(llDebug, "TArrangeDishs.GetFromHttpAloneSystem Http_Get - " + err);
        return DayOutcome::kEnd;
      }
      GPlatLog().AddLog(llDebug, "TArrangeDishs.GetFromHttpAloneSystem Receive - " + reply);
      const auto answer = ParseJson(reply);
      if (!answer) return DayOutcome::kEnd;
      // A missing code reads as "9999". Any code but "200" skips this day and goes on to the next,
      // unlike a transport or parse failure, which ends the loop.
      if (JsonMemberText(*answer, "code", "9999") != "200") return DayOutcome::kSkipped;
      const auto* data = JsonMember(*answer, "data");
      if (data == nullptr || !data->is_array()) return DayOutcome::kEnd;
      std::vector<TArrangeDishItem> rows;
      std::unordered_map<std::string, int> rank;
      // The answer nests meals, each with `datas` parts, each with a `list` of rows; meals without
      // an id and parts without a list are skipped.
      for (const auto& meal : data->get_array()) {
        const std::string meal_id = Trim(JsonMemberText(meal, "dininerId"));
        const auto* datas = JsonMember(meal, "datas");
        if (meal_id.empty() || datas == nullptr || !datas->is_array()) continue;
        for (const auto& part : datas->get_array()) {
          const auto* list = JsonMember(part, "list");
          if (list == nullptr || !list->is_array()) continue;
          for (const auto& row : list->get_array()) {
            if (!row.is_object()) {
              GPlatLog().AddLog(llError, "同步排菜信息 Err - row is not an object: " + JsonValueText(row));
              return DayOutcome::kEnd;
            }
            const std::string guid = JsonMemberText(row, "uuidKey");
            const auto dish = dishes.LocateByUUID(guid);
            if (!dish) {
              GPlatLog().AddLog(llDebug, "菜品[" + guid + "]不存在");
              continue;
            }
            // An explicit sort must be a number within int32, or the whole day fails. Without it,
            // the rank is a running count per meal id that advances only on rows lacking sort:
            // rows with sort 5, none and none get ranks 5, 1 and 2.
            const auto* sort = JsonMember(row, "sort");
            const auto sort_value = sort == nullptr ? std::nullopt : JsonNumber(*sort);
            if (sort != nullptr && (!sort_value || *sort_value < INT32_MIN || *sort_value > INT32_MAX)) {
              GPlatLog().AddLog(llError, "同步排菜信息 Err - sort: " + JsonValueText(*sort));
              return DayOutcome::kEnd;
            }
            const int32_t r = sort_value ? static_cast<int32_t>(*sort_value) : ++rank[meal_id];
            // These rows always carry device code "0", and kShared replaces only the weekday's
            // device-0 rows, leaving single-device rows in place.
            rows.push_back({0, dish->fDishID, DayMealCode(w, meal_id), "0", 0, r});
          }
        }
      }
      const Replaced r = ReplaceWeekDay(w, Kind::kShared, std::move(rows), "TArrangeDishs.GetFromHttpAloneSystem");
      if (r != Replaced::kDone) return r == Replaced::kKept ? DayOutcome::kSkipped : DayOutcome::kEnd;
      GPlatLog().AddLog(llDebug, "TArrangeDishs.GetFromHttpAloneSystem 同步排菜信息 Succ");
      return DayOutcome::kStored;
    } catch (const std::exception& e) {
      GPlatLog().AddLog(llError, std::string("TArrangeDishs.GetFromHttpAloneSystem Err - ") + e.what());
      return DayOutcome::kEnd;
    }
  });
}

bool TArrangeDishs::GetFromHttpAloneSystemSingle(TConnLink& link, const TRunPara& para, const TDishes& dishes,
                                                 bool bOnlyToday) {
  return ForEachDay(bOnlyToday, [&](DateTime moment, int w) {
    try {
      // Unlike the prepose source, merchId comes first in the query, and the logged send line is
      // the whole URL.
      const std::string url = para.Url_ZorelPlat +
                              "/insideApi/api/getBuffetArrange?merchId=" + UrlEncodeText(para.sMerchId) +
                              "&time=" + UrlEncodeText(moment.Format("yyyy-mm-dd"));
      auto rows = BuffetDay(link, url, "TArrangeDishs.GetFromHttpAloneSystenSingle", "getBuffetArrange " + url,
                            "同步排菜(单品)信息", w, dishes);
      if (!rows) return DayOutcome::kEnd;
      const Replaced r =
          ReplaceWeekDay(w, Kind::kSingle, std::move(*rows), "TArrangeDishs.GetFromHttpAloneSystenSingle");
      if (r != Replaced::kDone) return r == Replaced::kKept ? DayOutcome::kSkipped : DayOutcome::kEnd;
      GPlatLog().AddLog(llDebug, "TArrangeDishs.GetFromHttpAloneSystenSingle 同步排菜(单品)信息 Succ");
      return DayOutcome::kStored;
    } catch (const std::exception& e) {
      GPlatLog().AddLog(llError, std::string("TArrangeDishs.GetFromHttpAloneSystenSingle Err - ") + e.what());
      return DayOutcome::kEnd;
    }
  });
}

}  // namespace brivel::cache
