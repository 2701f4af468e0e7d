#include "cache/nu_dishs.h"

#include <exception>

#include "cache/json_fields.h"
#include "cache/sql_values.h"

namespace brivel::cache {

Currency DietaryFibreOf(std::string_view json) {
  const auto v = ParseJson(json);
  if (!v || !v->is_array()) return Currency();
  for (const auto& e : v->get_array()) {
    if (JsonMemberText(e, "name") != "膳食纤维") continue;
    const auto* num = JsonMember(e, "num");
    const auto d = num == nullptr ? std::nullopt : JsonNumber(*num);
    return d ? Currency::FromDouble(*d) : Currency();
  }
  return Currency();
}

TNuDishs::TNuDishs() : by_dish_([](const TNuDishItem& i) { return i.fDishID; }) { items_.Attach(&by_dish_); }

bool TNuDishs::LoadFromDB() {
  static constexpr const char* kSql = "select * from T_B_DISH_Nut";
  Guard g = Lock();
  GPlatLog().AddLog(llDebug, kSql);
  return LoadItems(kSql, {}, GPlatLog(), "查询失败", "TNuDishs.LoadFromDB",
                   [](const db::DataSet& ds, size_t r, TNuDishItem& n) {
                     try {
                       n.FKeyID = ds.AsInteger(r, "fKeyID");
                       n.fDishID = ds.AsString(r, "fDishID");
                       n.fClairol = ds.AsCurrency(r, "fClairol");
                       n.fProtein = ds.AsCurrency(r, "fProtein");
                       n.fCarbohydrate = ds.AsCurrency(r, "fCarbohydrate");
                       n.fFat = ds.AsCurrency(r, "fFat");
                       n.fna = ds.AsCurrency(r, "fna");
                       n.fca = ds.AsCurrency(r, "fca");
                       if (ds.HasField("fJson")) {
                         n.fJson = ds.AsString(r, "fJson");
                         n.fdf = DietaryFibreOf(n.fJson);
                       }
                     } catch (const std::exception&) {
                       // The row stays as far as it was read; the load goes on.
                     }
                   });
}

std::optional<TNuDishItem> TNuDishs::LocateByID(std::string_view ADishID) const {
  Guard g = Lock();
  return items_.CopyAt(by_dish_.Find(std::string(ADishID)));
}

bool TNuDishs::InsertItemToDB(const TNuDishItem& Aitem) {
  Guard g = Lock();
  items_.Append(Aitem);
  return Exec(
      "INSERT INTO [T_B_DISH_Nut]([fDishID],[fType],[fClairol],[fProtein],[fCarbohydrate],[fFat],[fna],[fca],"
      "[fJson]) values(?,?,?,?,?,?,?,?,?)",
      {Aitem.fDishID, 0, Money2(Aitem.fClairol), Money2(Aitem.fProtein), Money2(Aitem.fCarbohydrate),
       Money2(Aitem.fFat), Money2(Aitem.fna), Money2(Aitem.fca), Aitem.fJson});
}

bool TNuDishs::DeleteALL() {
  Guard g = Lock();
  return Exec("TRUNCATE TABLE T_B_DISH_Nut", {});
}

}  // namespace brivel::cache
