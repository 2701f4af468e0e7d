#include "cache/arrange_dishs.h"

#include "cache/sql_values.h"

namespace brivel::cache {
namespace {

// The weekday of a meal code: its first character as a digit, 0 otherwise.
int WeekDayOf(const std::string& meal_code) {
  if (meal_code.empty() || meal_code[0] < '0' || meal_code[0] > '9') return 0;
  return meal_code[0] - '0';
}

// A numeric column read as text: "12", not "12.0000", whatever numeric type
// the backend hands back.
std::string IntegerText(const db::Value& v) {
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

}  // namespace

TArrangeDishs::TArrangeDishs() : by_pos_meal_([](const TArrangeDishItem& i) { return Key(i.fPosID, i.fMealCode); }) {
  items_.Attach(&by_pos_meal_);
}

bool TArrangeDishs::LoadFromDB() {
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
  if (Aposid.empty() || Amealcode.empty()) return std::nullopt;
  Guard g = Lock();
  return items_.CopyAt(by_pos_meal_.FindFirst(Key(Aposid, Amealcode)));
}

bool TArrangeDishs::InsertItemToDB(const TArrangeDishItem& Aitem) {
  Guard g = Lock();
  items_.Append(Aitem);
  db::Value device = NumberText(Aitem.fPosID);
  // Written unquoted into a numeric column, anything but an integer was never a valid statement.
  if (device.type() != db::FieldType::kInteger) return false;
  return Exec(
      "INSERT INTO [T_B_Dish_AR]([fDishID], [fMealCode],[fDishShow], [fDefRank],[fDeviceCode]) VALUES(?, ? ,? ,?,? )",
      {Aitem.fDishID, Aitem.fMealCode, Aitem.fDishShow, Aitem.fDefRank, std::move(device)});
}

bool TArrangeDishs::DeleteAll() {
  Guard g = Lock();
  if (!Exec("TRUNCATE TABLE T_B_Dish_AR", {})) return false;
  items_.Clear();
  return true;
}

bool TArrangeDishs::DeleteAllByWeekDay(int iWeek) { return DeleteWeekDay(iWeek, Kind::kAll); }
bool TArrangeDishs::DeleteAllByWeekDayMulti(int iWeek) { return DeleteWeekDay(iWeek, Kind::kShared); }
bool TArrangeDishs::DeleteAllByWeekDaySingle(int iWeek) { return DeleteWeekDay(iWeek, Kind::kSingle); }

bool TArrangeDishs::DeleteWeekDay(int iWeek, Kind kind) {
  static constexpr const char* kSql[] = {
      "delete from T_B_Dish_AR where LEFT(fMealCode,1) = ? ",
      "delete from T_B_Dish_AR where LEFT(fMealCode,1) = ? and fDeviceCode = 0 ",
      "delete from T_B_Dish_AR where LEFT(fMealCode,1) = ? and fDeviceCode <> 0 ",
  };
  Guard g = Lock();
  if (!Exec(kSql[static_cast<int>(kind)], {std::to_string(iWeek)})) return false;
  items_.RemoveIf([&](const TArrangeDishItem& a) {
    const int day = WeekDayOf(a.fMealCode);
    if (day == 0 || day != iWeek) return false;
    switch (kind) {
      case Kind::kAll:
        return true;
      case Kind::kShared:
        return a.fPosID == "0";
      case Kind::kSingle:
        return a.fPosID != "0";
    }
    return false;
  });
  return true;
}

}  // namespace brivel::cache
