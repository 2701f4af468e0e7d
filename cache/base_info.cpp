/*
 * Answers JSON queries over the dish tables. The four LoadJson_ methods pass a fixed SELECT, a
 * page size and a page index to the pool, which returns JSON text. LoadJson_Tags sorts RFID tag
 * uids into data01 for priced tags, data02 for valid but unpriced tags, and data03 for the invalid
 * list. A tag is priced first by its link row, then by the class preset for the current meal.
 * EndTagsDish calls SP_SetRFIDLink for each uid and splits them by the result. Both answers carry
 * a record count per array.
 */
#include "cache/base_info.h"

#include <algorithm>
#include <boost/json.hpp>
#include <exception>

#include "base/currency.h"
#include "base/json_text.h"
#include "base/log.h"
#include "base/text.h"
#include "db/pool.h"

namespace brivel::cache {
namespace {

constexpr std::string_view kEmptyList = "传入的标签为空";
constexpr std::string_view kNoContext = "内部对象错误";
constexpr std::string_view kLoadError = "数据载入错误";

// Empty JSON text counts as failure and leaves AJson untouched; an exception is logged under the
// operation's name.
bool LoadJson(std::string_view op, std::string_view sql, int page_size, int page_index, std::string& AJson) {
  try {
    std::string json = db::GSQLConnPool().SQLQuery(sql, {}, false, page_size, page_index);
    if (json.empty()) return false;
    AJson = std::move(json);
    return true;
  } catch (const std::exception& e) {
    GPlatLog().AddLog(llDebug, "TDBBaseInfo." + std::string(op) + " Err - " + e.what());
    return false;
  }
}

// " ? , ? , ? ": one marker per tag, where each tag stood quoted in the list.
std::string Markers(size_t n) {
  // Markers(3) gives " ? , ? , ? ", one marker for each parameter bound after it.
  std::string s;
  for (size_t i = 0; i < n; ++i) s += i == 0 ? " ? " : ", ? ";
  return s;
}

// Mark 2 is a valid tag with no price and mark 3 an invalid one; both carry empty dish fields and
// zero amounts.
boost::json::object Unpriced(int mark, const std::string& uid) {
  return {{"mark", mark},   {"uid", uid},   {"dishid", ""},   {"dishname", ""},
          {"unitprice", 0}, {"measure", 0}, {"totalprice", 0}};
}

boost::json::object Priced(const db::DataSet& ds, size_t r) {
  return {{"mark", 1},
          {"uid", ds.AsString(r, "fUID")},
          {"dishid", ds.AsString(r, "fDishID")},
          {"dishname", JsonAsRead(ds.AsString(r, "fDishName"))},
          {"unitprice", JsonAsRead(ds.AsString(r, "fUnitPrice"))},
          {"measure", JsonAsRead(ds.AsString(r, "fMeasure"))},
          {"totalprice", JsonAsRead(ds.AsString(r, "fTotalPrice"))}};
}

// Removes one occurrence only. If valid holds "U1" twice and one link row comes back, one "U1"
// stays to be priced by class.
void RemoveFirst(std::vector<std::string>& list, const std::string& uid) {
  const auto it = std::find(list.begin(), list.end(), uid);
  if (it != list.end()) list.erase(it);
}

}  // namespace

bool TDBBaseInfo::LoadJson_Dish(std::string& AJson, int APageSize, int APageIndex) const {
  return LoadJson("LoadJson_Dish", "SELECT * FROM T_B_Dish ORDER BY fDishID", APageSize, APageIndex, AJson);
}

bool TDBBaseInfo::LoadJson_DishArrange(std::string& AJson, int APageSize, int APageIndex) const {
  return LoadJson("LoadJson_DishArrange", "SELECT * FROM [T_B_Dish_AR] order by [fDefRank]", APageSize, APageIndex,
                  AJson);
}

bool TDBBaseInfo::LoadJson_DishDefault(std::string& AJson, int APageSize, int APageIndex) const {
  return LoadJson("LoadJson_DishDefault",
                  " SELECT [fCode] ,[fMealCode] ,[fWaresCode] ,[fNo] FROM [T_B_DefaultWares]  order by fNo", APageSize,
                  APageIndex, AJson);
}

bool TDBBaseInfo::LoadJson_MealSet(std::string& AJson) const {
  return LoadJson("LoadJson_MealSet",
                  " SELECT [fMeal_Id] ,[fMeal_Name] ,[fBegin_Time] ,[fEnd_Time] FROM [T_B_MealSet]  order by fMeal_Id",
                  0, 0, AJson);
}

bool TDBBaseInfo::LoadJson_Tags(const std::vector<std::string>& AList_Valid,
                                const std::vector<std::string>& AList_InValid, std::string& AJson,
                                std::string& AErr) const {
  return LogFailure(GPlatLog(), llDebug, "TDBBaseInfo.LoadJson_Tags Err - ", [&] {
    if (AList_Valid.empty() && AList_InValid.empty()) {
      AErr = kEmptyList;
      return false;
    }
    // current_meal_id_ must be set here; it is called later and may return no meal, in which case
    // class pricing is skipped.
    if (!current_meal_id_) {
      AErr = kNoContext;
      return false;
    }
    boost::json::array data01, data02, data03;
    // Invalid uids are trimmed and blanks dropped; valid uids are used as given.
    for (const auto& uid : AList_InValid) {
      std::string t = Trim(uid);
      if (!t.empty()) data03.push_back(Unpriced(3, t));
    }

    // `left` starts as every valid uid, and each priced row takes its uid out.
    std::vector<std::string> left = AList_Valid;
    if (!AList_Valid.empty()) {
      const db::Params uids(AList_Valid.begin(), AList_Valid.end());
      db::DataSet ds;
      if (!db::GSQLConnPool().SQLQuery(
              " SELECT TBR.*, ISNULL(TBD.fDishName,'') as [fDishName] FROM    (SELECT fUID, fDishID, fUnitPrice, "
              "fMeasure, fTotalPrice  FROM T_B_RfidLink WITH(NOLOCK) WHERE fUID in (" +
                  Markers(uids.size()) +
                  ") ) TBR    LEFT JOIN (select fDishID, fDishName from T_B_Dish with (NOLOCK)) TBD on TBR.fDishID = "
                  "TBD.fDishID ",
              uids, ds, false)) {
        AErr = kLoadError;
        return false;
      }
      for (size_t r = 0; r < ds.RecordCount(); ++r) {
        data01.push_back(Priced(ds, r));
        RemoveFirst(left, ds.AsString(r, "fUID"));
      }
    }

    // Tags priced by their link leave nothing to price by class; an empty
    // "in ()" would only make the statement fail.
    const std::optional<std::string> meal = current_meal_id_();
    // Only tags with a nonzero fClassCode are looked up. The meal id is appended last to match the
    // "fMealID = ?" marker after the uid markers.
    if (meal && !left.empty()) {
      db::Params params(left.begin(), left.end());
      const std::string markers = Markers(left.size());
      params.emplace_back(*meal);
      db::DataSet ds;
      if (!db::GSQLConnPool().SQLQuery(
              " SELECT Tag.fUID as fUID,         ClassPre.fDishID as fDishID,         TBD.fDishName,         "
              "TBD.fDishPrice as fUnitPrice,         1.00 as fMeasure,         TBD.fDishPrice as fTotalPrice  FROM  "
              "(SELECT fUID,fClassCode FROM T_B_RfidTag with (NOLOCK) where fClassCode <> 0 and ( fUID in (" +
                  markers +
                  "))) Tag  Left join (SELECT fClassCode,fDishID FROM T_B_RfidTagClassPre with (NOLOCK) WHERE "
                  "fMealID = ?) ClassPre on Tag.fClassCode = ClassPre.fClassCode  Left join (select "
                  "fDishID,fDishName,fDishPrice from T_B_Dish with (NOLOCK)) TBD ON ClassPre.fDishID = TBD.fDishID ",
              params, ds, false)) {
        AErr = kLoadError;
        return false;
      }
      for (size_t r = 0; r < ds.RecordCount(); ++r) {
        data01.push_back(Priced(ds, r));
        RemoveFirst(left, ds.AsString(r, "fUID"));
      }
    }
    // Whatever neither query priced goes to data02.
    for (const auto& uid : left) data02.push_back(Unpriced(2, uid));

    boost::json::object answer;
    // Counts are taken before the arrays are moved into the answer, which would leave them empty.
    const auto n1 = static_cast<int64_t>(data01.size());
    const auto n2 = static_cast<int64_t>(data02.size());
    const auto n3 = static_cast<int64_t>(data03.size());
    answer["data01"] = std::move(data01);
    answer["data02"] = std::move(data02);
    answer["data03"] = std::move(data03);
    answer["recordcount01"] = n1;
    answer["recordcount02"] = n2;
    answer["recordcount03"] = n3;
    AJson = WriteCompactJson(answer);
    return true;
  });
}

bool TDBBaseInfo::EndTagsDish(const std::vector<std::string>& AList, std::string& AJson, std::string& AErr) const {
  return LogFailure(GPlatLog(), llDebug, "TDBBaseInfo.EndTagsDish Err - ", [&] {
    if (AList.empty()) {
      AErr = kEmptyList;
      return false;
    }
    if (!current_meal_id_) {
      AErr = kNoContext;
      return false;
    }
    boost::json::array data01, data02;
    for (const auto& raw : AList) {
      // Uids are trimmed and blanks skipped; each one is linked to dish "000000" with zero prices,
      // measure 1 and type 1.
      const std::string uid = Trim(raw);
      if (uid.empty()) continue;
      std::string ret;
      if (!db::GSQLConnPool().SQLExecPro("SP_SetRFIDLink",
                                         {{"@POSID", "0"},
                                          {"@UID", uid},
                                          {"@DishID", "000000"},
                                          {"@UnitPrice", Currency()},
                                          {"@Measure", Currency::FromInt(1)},
                                          {"@TotalPrice", Currency()},
                                          {"@Type", 1}},
                                         ret, true, false)) {
        // A failing call ends the request with no JSON and no AErr. Uids before it have already
        // been passed to the procedure.
        return false;
      }
      // Procedure results "0" and "1" go to data01 with mark 1; any other text goes to data02 with
      // mark 2.
      if (ret == "0" || ret == "1") {
        data01.push_back(boost::json::object{{"uid", uid}, {"mark", 1}});
      } else {
        data02.push_back(boost::json::object{{"uid", uid}, {"mark", 2}});
      }
    }
    boost::json::object answer;
    const auto n1 = static_cast<int64_t>(data01.size());
    const auto n2 = static_cast<int64_t>(data02.size());
    answer["data01"] = std::move(data01);
    answer["data02"] = std::move(data02);
    answer["recordcount01"] = n1;
    answer["recordcount02"] = n2;
    AJson = WriteCompactJson(answer);
    return true;
  });
}

}  // namespace brivel::cache
