#include "cache/dishes.h"

#include <boost/json.hpp>
#include <exception>

#include "cache/json_text.h"
#include "cache/sql_values.h"

namespace brivel::cache {

TDishes::TDishes()
    : by_id_([](const TDishItem& i) { return i.fDishID; }), by_guid_([](const TDishItem& i) { return i.fGuid; }) {
  items_.Attach(&by_id_);
  items_.Attach(&by_guid_);
}

bool TDishes::LoadFromDB() {
  return LoadItems("SELECT * FROM T_B_Dish ORDER BY fDishID", {}, GSysLog(), "查询失败", "TDishes.LoadFromDB",
                   [](const db::DataSet& ds, size_t r, TDishItem& d) {
                     d.FKeyID = ds.AsInteger(r, "fKeyID");
                     d.fDishID = ds.AsString(r, "fDishID");
                     d.fDishName = ds.AsString(r, "fDishName");
                     d.fDishUnit = ds.AsString(r, "fDishUnit");
                     d.fDishPrice = ds.AsCurrency(r, "fDishPrice");
                     d.fBarCode = ds.AsString(r, "fBarCode");
                     d.fSimpleCode = ds.AsString(r, "fSimpleCode");
                     d.fFClassID = ds.AsString(r, "ffclassID");
                     d.fCClassID = ds.AsString(r, "fcclassID");
                     d.fFClassName = ds.AsString(r, "ffclassName");
                     d.fCClassName = ds.AsString(r, "fcclassName");
                     d.fRemark = ds.AsString(r, "fRemark");
                     d.fPicture = ds.AsString(r, "fpicture");
                     d.fGuid = ds.AsString(r, "fGuid");
                   });
}

std::optional<TDishItem> TDishes::LocateByID(std::string_view ADishID) const {
  try {
    Guard g = Lock();
    return items_.CopyAt(by_id_.Find(std::string(ADishID)));
  } catch (const std::exception& e) {
    GSysLog().AddLog(llDebug, std::string("TDishes.LocateByID Err - ") + e.what());
    return std::nullopt;
  }
}

std::optional<TDishItem> TDishes::LocateByUUID(std::string_view AUUID) const {
  try {
    Guard g = Lock();
    return items_.CopyAt(by_guid_.Find(std::string(AUUID)));
  } catch (const std::exception& e) {
    GSysLog().AddLog(llDebug, std::string("TDishes.LocateByUUID Err - ") + e.what());
    return std::nullopt;
  }
}

bool TDishes::InsertItemToDB(const TDishItem& AItem) {
  Guard g = Lock();
  items_.Append(AItem);
  return Exec(
      "INSERT INTO [T_B_Dish]([fDishID], [fDishName], [fDishUnit], [fDishPrice], [fBarCode], [fSimpleCode], "
      "[fFClassID], [fCClassID], [fFClassName], [fCClassName], [fRemark], [fguid], [fpicture], [fLocal]) "
      "VALUES(?, ?, ?, ?, ?, ?,  ?, ?, ?, ?, ?,?,?, 0)",
      {AItem.fDishID, AItem.fDishName, AItem.fDishUnit, Money2(AItem.fDishPrice), AItem.fBarCode, AItem.fSimpleCode,
       AItem.fFClassID, AItem.fCClassID, AItem.fFClassName, AItem.fCClassName, AItem.fRemark, AItem.fGuid,
       AItem.fPicture});
}

bool TDishes::DeleteAll() {
  Guard g = Lock();
  return Exec(" TRUNCATE TABLE T_B_Dish ", {});
}

TClassDishs::TClassDishs() : by_code_([](const TClassDishItem& i) { return i.fclassCode; }) {
  items_.Attach(&by_code_);
}

bool TClassDishs::LoadFRomDishs(const TDishes& dishs) {
  try {
    const std::vector<TDishItem> dishes = dishs.Snapshot();
    Guard g = Lock();
    DeleteAll();
    // The table was just emptied: classes kept in memory would never be
    // written again, so the container starts afresh with it.
    items_.Clear();
    for (const auto& d : dishes) {
      if (d.fFClassID.empty()) continue;
      const bool first_known = by_code_.Find(d.fFClassID).has_value();
      const bool second_known = by_code_.Find(d.fCClassID).has_value();
      if (!first_known) insertItemToDB({d.fFClassID, d.fFClassName, 0, {}});
      if (!d.fCClassID.empty() && !second_known) insertItemToDB({d.fCClassID, d.fCClassName, 1, d.fFClassID});
    }
    return true;
  } catch (const std::exception& e) {
    GPlatLog().AddLog(llDebug, std::string("TClassDishs.LoadFRomDishs Err - ") + e.what());
    return false;
  }
}

bool TClassDishs::GetDishsList(const TDishes& dishs, std::string& sOut) {
  Guard g = Lock();
  LoadFRomDishs(dishs);
  const std::vector<TDishItem> dishes = dishs.Snapshot();

  boost::json::object classes;
  boost::json::object subclasses;
  for (const auto& c : items_.items()) {
    if (c.flevel == 0) {
      boost::json::object e;
      e["dishclasscode"] = c.fclassCode;
      e["dishclassname"] = c.fclassName;
      classes[std::to_string(classes.size())] = std::move(e);
    } else if (c.flevel == 1) {
      boost::json::object e;
      e["dishsubclasscode"] = c.fclassCode;
      e["dishsubclassname"] = c.fclassName;
      e["dishclasscode"] = c.ffaCode;
      subclasses[std::to_string(subclasses.size())] = std::move(e);
    }
  }
  boost::json::object list;
  for (const auto& d : dishes) {
    boost::json::object e;
    e["dishcode"] = d.fDishID;
    e["dishname"] = d.fDishName;
    e["dishsubclasscode"] = d.fCClassID;
    e["dishclasscode"] = d.fFClassID;
    e["dishprice"] = d.fDishPrice.Format2();
    e["simplecode"] = d.fSimpleCode;
    e["dishmark"] = d.fDishID;
    list[std::to_string(list.size())] = std::move(e);
  }
  const auto or_null = [](boost::json::object o) -> boost::json::value {
    if (o.empty()) return nullptr;
    return o;
  };
  boost::json::object root;
  const size_t nclass = classes.size();
  const size_t nsub = subclasses.size();
  const size_t ndish = list.size();
  root["dishclasslist"] = or_null(std::move(classes));
  root["dishsubclasslist"] = or_null(std::move(subclasses));
  root["dishlist"] = or_null(std::move(list));
  root["dishclasscount"] = std::to_string(nclass);
  root["dishsubclasscount"] = std::to_string(nsub);
  root["dishcount"] = std::to_string(ndish);
  sOut = WriteCompactJson(root);
  return true;
}

bool TClassDishs::insertItemToDB(const TClassDishItem& AItem) {
  Guard g = Lock();
  items_.Append(AItem);
  return Exec("INSERT INTO [T_B_DISH_CLASS]([fclassID],[fclassname],[fclasslevel],[ffaCode]) values(?,?,?,?)",
              {AItem.fclassCode, AItem.fclassName, AItem.flevel, AItem.ffaCode});
}

bool TClassDishs::DeleteAll() {
  Guard g = Lock();
  return Exec("TRUNCATE TABLE T_B_Dish_CLASS", {});
}

std::optional<TClassDishItem> TClassDishs::LocateByID(std::string_view ADishID) const {
  Guard g = Lock();
  return items_.CopyAt(by_code_.Find(std::string(ADishID)));
}

}  // namespace brivel::cache
